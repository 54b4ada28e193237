// Compares the working tree with the staging index: raw lines by default,
// or any diff format; unmerged paths by stage (--base, --ours, --theirs)
// or as combined diffs; -q says nothing about removed files.
#pragma once

int index_worktree_diff_command(int argc, const char **argv, const char *prefix);
