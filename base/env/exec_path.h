// The exec directory and the program search path.
//
// vok records its own directory at start-up, answers the exec directory
// (where its auxiliary programs and external commands live), resolves
// built-in relative paths against the installation prefix derived from
// where the program lies, and rebuilds the program search path so that
// children find the exec directory and the program's directory first.
// Requires the platform layer, paths, text_buf and trace output.
#pragma once

#include "base/text/text_buf.h"

// Variable that overrides the exec directory.
extern const char exec_dir_variable[];
// The program search-path variable.
extern const char exec_search_path_variable[];

// Records the directory part of program_path and returns its last
// component (null for a null or empty path).
const char *exec_note_program_dir(const char *program_path);
// The recorded program directory, or null.
const char *exec_program_dir();
void exec_set_dir(const char *directory);
const char *exec_dir_path();
// Absolute path of a built-in path below the installation prefix; absolute
// paths are returned as they are. New copy.
char *exec_resolve_builtin_path(const char *path);
void exec_add_path_entry(text_buf *buffer, const char *directory);
void exec_setup_search_path();

// A new vector: the program's own name, then argv's pointers, then null.
// Free the vector (not its texts) with free().
const char **exec_prepend_self(const char *const *argv);
// Runs one of vok's own commands in place of this process, which ends with
// its status. Returns -1 only on failure.
int exec_run_self_command(const char *const *argv);
// exec_run_self_command of the words up to the terminating null: at most 30
// words, more are an error. -1 on failure.
int exec_run_self_list(const char *first, ...);
