// The tar-tree command, kept for old scripts: runs the archive command in
// the tar format with the tree-ish and, when a base is given, a prefix of
// that base and '/', after showing on standard error the command line that
// does the same. A leading --remote=<repo> is passed on. Requires the
// archive command (exchange/commands/archive.h) and shell quoting.
#pragma once

int tar_tree_command(int argc, const char **argv, const char *prefix);
