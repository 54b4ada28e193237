// The read-trees command: reads one to eight trees into the staging index.
// Without merge options the index is replaced by the trees' contents (later
// trees win where paths coincide); with them the one-tree, bind, two-tree
// or three-way rule runs over the current index and, on request, updates
// the working tree. Requires the tree unpacking (index/unpack), the staging
// index and its lock, revision names and the option parser.
#pragma once

int read_trees_command(int argc, const char **argv, const char *prefix);
