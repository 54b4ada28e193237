// The merge-program-per-path command: runs a program for each unmerged
// path of the staging index, handing it the ids of the three stages, the
// path and the stages' modes. Exits 0 when every run succeeded, 1 when a
// run failed and the quiet option was given, 128 on errors (a failed run
// without quiet is one). Requires the staging index and base/process/run_command.h.
#pragma once

int merge_per_path_command(int argc, const char **argv, const char *prefix);
