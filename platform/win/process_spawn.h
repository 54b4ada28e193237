// The steps of starting a child process on Windows, for the platform layer's
// own use and its tests.
//
// Program lookup on the search path, the interpreter named by a script's
// first line, the quoting of one argument into a command line by the C
// runtime's splitting rules, and the guard that keeps an argument from
// being read as command-interpreter syntax when the target is a batch file.
// Requires windows.h only in the implementation.
#pragma once

#include <string>

// The search path split at ';', empty entries dropped; null when there is
// none. Freed with win_search_dirs_free.
char **win_search_dirs_from_path();
void win_search_dirs_free(char **dirs);
// dir/name with the executable suffix, then (unless the suffix is required
// and name lacks it) dir/name; the first plain file found, new, or null.
char *win_probe_program(const char *dir, const char *name, int has_suffix, int suffix_required);
// name itself when it holds a separator, else the first hit of
// win_probe_program over dirs. New text or null.
char *win_find_program(const char *name, char **dirs, int suffix_required);
// The interpreter's name from a script's "#!" line (after the last
// separator, cut at the first blank), new; null for an executable or a file
// without such a line.
char *win_script_interpreter(const char *path);
// The argument as one word of a command line that the C runtime splits back
// into the same argument.
std::string win_quote_command_arg(const char *arg);
// The argument as one word of a batch file's command line, split back by
// the command interpreter: between double quotes, backslashes unchanged,
// when it is empty or holds a blank, tab, ',', ';' or '='.
std::string win_quote_batch_arg(const char *arg);
// 1 when path names a batch file (.bat or .cmd, any case, trailing dots and
// blanks aside).
int win_is_batch_file(const char *path);
// 0 when program_path is a batch file and it or an argument holds a
// character the command interpreter would act on (& | < > ^ % ! " or a line
// end); 1 otherwise.
int win_batch_line_is_safe(const char *program_path, const char *const *argv);
// Starts program_path with the vector quoted into one command line (the
// quoted program path first when prepend is set), the environment array
// sorted into a block (null: the current environment), the directory (null:
// the current one) and the three descriptors as standard handles. The
// process handle as an int, or -1 with errno set (EINVAL for a batch line
// refused by win_batch_line_is_safe).
int win_create_process(const char *program_path, const char *const *argv,
                       char *const *environment, const char *directory, int prepend,
                       int in, int out, int err);
