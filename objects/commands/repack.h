// Repacking: runs pack-objects over everything the references, their logs
// and the staging index reach (or, without -a, over the loose objects that
// are reached), and with -d removes what the new pack makes redundant: the
// older local packs without a keep marker (with -a or -A) and the loose
// copies of packed objects. With -A the unreachable objects of the packs
// it removes are first written out loose, so that pruning can let them age.
// Not a built-in command: it is the helper program "vok-repack" in the exec
// directory, which the housekeeping command runs. Requires the child
// processes, the pack list and the staging index.
#pragma once

int repack_command(int argc, const char **argv, const char *prefix);
