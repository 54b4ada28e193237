// The status command: the branch, the staged, unmerged and unstaged
// changes and the untracked (and ignored) files, in the long, short or
// machine format; the index's stat data is refreshed and written back
// when its lock is free.
#pragma once

int status_command(int argc, const char **argv, const char *prefix);
