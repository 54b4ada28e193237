// The built-in command table and dispatch.
//
// vok carries 107 built-in commands. Each row has a command word, a handler
// taking (argument count, argument vector, prefix) and flag bits that say
// what dispatch sets up before the handler runs. cli_run_builtin finds a
// row by exact word, sets up the repository, pager and working tree as the
// row asks, calls the handler and turns its result into the exit status.
// Requires repository set-up, the pager and trace output.
#pragma once

#include <cstddef>

// A command handler: the vector's first word is the command word; prefix is
// the starting directory below the top of the working tree, or null.
using command_fn = int (*)(int argc, const char **argv, const char *prefix);

// Flag bits of a row.
constexpr unsigned cmd_setup_strict = 1; // a repository must be found
constexpr unsigned cmd_setup_gentle = 2; // a repository is optional
constexpr unsigned cmd_use_pager = 4;    // output is paged by default
constexpr unsigned cmd_work_tree = 8;    // enter the working tree first

struct command_entry {
    const char *name;
    command_fn handler;
    unsigned flags;
};

extern const command_entry command_table[];
extern const size_t command_table_size;

// The handler of rows whose command has not been built yet: says so and
// fails.
int cli_command_pending(int argc, const char **argv, const char *prefix);

// Finds the row of a command word, or null.
const command_entry *cli_find_command(const char *word);

// Runs the built-in command named by argv[0]; never returns when one is
// found, returns when none matches.
void cli_run_builtin(int argc, const char **argv);
// Runs the command of the row with the set-up it asks for; never returns.
[[noreturn]] void cli_run_row(const command_entry *row, int argc, const char **argv);
