// Compares a tree with the staging index (--cached) or, through the index,
// with the working tree: raw lines by default, or any diff format.
#pragma once

int index_tree_diff_command(int argc, const char **argv, const char *prefix);
