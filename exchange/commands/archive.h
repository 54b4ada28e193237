// The archive command: writes the tree of a commit or tree-ish as a tar or
// zip archive on standard output or into the file named by -o (a name
// ending in ".zip", in any letter case, chooses zip unless a format is
// given). Asking a remote repository for the archive says that it is not
// available yet and fails. Requires the archive modules
// (exchange/archive/) and the option parser.
#pragma once

int archive_command(int argc, const char **argv, const char *prefix);
