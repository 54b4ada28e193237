// The remove command: removes the index entries that its path patterns
// match and, unless --cached, their working-tree files, pruning the
// directories left empty. Before anything changes it refuses paths whose
// content would be lost (a file that differs from its entry, an entry that
// differs from the head commit) unless forced, and directories without -r.
// Nothing is removed through a symbolic link in a leading directory; a
// file that cannot be removed is warned about, the index is still written
// for every path, and the exit status is 1. Requires the staging index and
// its lock, the entry checks and refresh, the path patterns, tree lookups
// and the working-tree operations.
#pragma once

int remove_command(int argc, const char **argv, const char *prefix);
