// The configuration command.
//
// Reads and changes configuration files from the command line: prints one
// value, all values of a key or the values of the keys that match a
// pattern; lists every entry; sets, adds, replaces and removes values;
// renames and removes sections; and answers colour questions for scripts.
// The command chooses the file (the per-user, system or repository file, a
// named file, or the file named by config_file_variable), the value type
// (boolean, integer, boolean or integer, path) and the output separators,
// and leaves the reading and writing to the configuration module. The
// callbacks below work on the command's program-wide state, which
// config_command sets up before it reads anything.
//
// Requires the configuration reader, writers and typed parsers, the colour
// module, the option parser, repository set-up and the platform's regular
// expressions.
#pragma once

// The environment variable naming the one configuration file to use.
extern const char config_file_variable[];

// The command: (argument count, argument vector, prefix) -> exit status.
int config_command(int argc, const char **argv, const char *prefix);

// count when minimum <= count <= maximum; otherwise an error saying that
// the number of arguments is wrong, then the usage (exit 129).
int config_check_arg_count(int count, int minimum, int maximum);

// The value that set, add and replace write for the chosen type, as a new
// text (null stays null): integers as decimal numbers, booleans as "true"
// or "false", a boolean-or-integer as the word or the number; otherwise a
// copy (paths are stored unexpanded). A malformed value is fatal.
char *config_normalise_value(const char *key, const char *value);

// Prints the values of key (a pattern of keys in key-pattern mode) whose
// values match value_pattern (null for any; a leading '!' negates it).
// All values: 0 when anything was found, else 1. One value: 0 for exactly
// one, 1 for none, 2 for several (the first is printed). -1 after an error
// report for a pattern that does not compile.
int config_get_values(const char *key, const char *value_pattern);

// config_fn callbacks of the get and list actions.
int config_show_entry(const char *key, const char *value, void *data);
int config_list_entry(const char *key, const char *value, void *data);

// config_fn callbacks of the colour and colour-switch queries.
int config_colour_handler(const char *key, const char *value, void *data);
int config_colour_switch_handler(const char *key, const char *value, void *data);
