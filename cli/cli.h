// The front door of vok.
//
// cli_main receives the argument vector from the runtime, runs a built-in
// under its dashed program name, settles the global options that stand
// before the command word and dispatches the command. The global options
// set the pager choice, the repository and work-tree variables, the bare
// switch, the replacement switch and configuration parameters.
// Requires the command table and the runtime services of base/.
#pragma once

// -1 undecided, 0 no pager, 1 pager.
extern int pager_choice;

int cli_main(int argc, const char **argv, char **envp);
struct command_entry;
// The entry of a helper program of the exec directory that is one command
// (the row's): the program's start-up, then the command with the set-up of
// a built-in.
int cli_helper_main(int argc, const char **argv, const command_entry *row);
// Consumes the global options at the front of *argv; returns the number of
// words consumed. env_changed, when given, is set when an option changed the
// environment.
int cli_parse_global_options(const char ***argv, int *argc, int *env_changed);
// Acts on pager_choice: 0 turns paging off for this process and children,
// 1 starts the pager.
void cli_apply_pager_choice();
// The boolean of the command's pager key, or -1 when the configuration has
// none.
int cli_read_command_pager_setting(const char *command);
// Ends a successful run: standard output is flushed, checked and closed,
// and a failed write of the answer is fatal. A pipe is left to the exit
// (a closed pipe ends the program quietly); a closed descriptor is an error
// only when something was written to it.
[[noreturn]] void cli_finish_standard_output();
