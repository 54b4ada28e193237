// Names a repository copy derives from its source.
//
// repocopy_guess_dir_name turns a source (a path, a bundle file or a URL)
// into the name of the directory a copy goes into when none is given: the
// last component of the source, without trailing separators, a trailing
// "/.vok" or a ".vok" (".bundle" for a bundle) suffix; ".vok" is put back
// for a bare copy; control characters and runs of white space become one
// blank. repocopy_drop_password gives the URL without the password of its
// user information (the user name stays), so that a copy never records a
// secret in its configuration. Requires base/report/memory.h only.
#pragma once

// A new text; empty when nothing usable remains.
char *repocopy_guess_dir_name(const char *source, int is_bundle, int is_bare);
// A new text; *dropped set to 1 when a password was removed.
char *repocopy_drop_password(const char *url, int *dropped);
