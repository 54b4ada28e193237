// The staging command: copies working-tree files into the staging index,
// files named by path patterns (new ones included), every change of the
// tracked files (-u), or both (-A); also refresh only, placeholders (-N),
// dry runs, and the hand-over to the interactive staging program (-i, -p)
// or to a patch the user edits (-e). The commit, switch and reset commands
// share three of its operations, declared here.
#pragma once

// Bits of the staging flag word.
constexpr int stage_flag_verbose = 1;
constexpr int stage_flag_dry_run = 2;
constexpr int stage_flag_ignore_errors = 4;
constexpr int stage_flag_plain = 8;       // removed files stay, unmerged paths are staged
constexpr int stage_flag_placeholder = 0x10;

int stage_command(int argc, const char **argv, const char *prefix);
// Stages the changes of the tracked files within the patterns (null: all):
// 1 when some path failed under stage_flag_ignore_errors, else 0.
int stage_tracked_changes(const char *prefix, const char **patterns, int flags);
// Runs the interactive staging program on the path arguments: its exit
// status, or -1 when a pattern is refused.
int stage_interactive(int argc, const char **argv, const char *prefix);
// Runs the interactive staging program in a mode (null: none) against a
// revision (null: none) on the patterns: its exit status.
int stage_run_interactive_program(const char *revision, const char *mode,
                                  const char **patterns);
