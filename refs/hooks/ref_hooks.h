// The services of the reference layer that the object store reaches
// through a hook, since it may not call upward: the replacement references
// that object reads follow, and the head commit that a nested repository in
// the working tree hashes to (objects/store/object_store.h). The program's
// start-up installs them before any command runs; tests that need them
// install them too. Requires the reference store.
#pragma once

void ref_install_hooks();
