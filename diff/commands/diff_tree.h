// Compares two trees, or one commit with its parents, or each line of ids
// read from standard input (--stdin): raw lines by default, the patch for
// dense combined diffs.
#pragma once

struct walk_state;

int tree_tree_diff_command(int argc, const char **argv, const char *prefix);
// The set-up callback: the default output format of the command.
void diff_tree_format_default(walk_state *walk);
