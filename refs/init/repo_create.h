// Repository creation: the "init" command and the routine behind it.
//
// A new repository is a directory holding a fixed skeleton: the reference
// directory with its branch and tag directories, the object directory with
// its pack and info directories, a head file naming the default branch,
// and a configuration file recording the format version and what was
// learnt about the file system it lives on (whether the executable bit
// sticks, whether symbolic links can be made, whether names ignore case).
// It is filled from a template directory when one is found. Creating again
// over an existing repository re-initialises it: missing parts are added,
// files that already exist (template copies included) are left alone, and
// the settings are probed and written again. A creation that fails takes
// back what it made (base/repo/repo_undo.h), never what was there before.
// Requires repository set-up (base/repo/setup.h), configuration reading and
// writing, the option parser, the exec path, the shared-repository
// permissions (base/files/path.h), the reference names and symbolic
// references (refs/) and the platform layer.
#pragma once

#include <cstddef>

#include "base/options/options.h"
#include "platform/platform.h"

// Flag bit of repo_create_or_reinit: print no summary line.
constexpr int repo_create_quiet = 1;

// The variable naming the template directory, the configuration key that
// names one, and the built-in template directory below the installation
// prefix.
extern const char repo_template_dir_variable[];
extern const char repo_template_dir_key[];
extern const char repo_builtin_template_dir[];
// The full name of the branch that a new repository's head names.
extern const char repo_default_branch_ref[];

// The shared option's value: -1 when the command's shared option was not
// given, else the permission setting it asked for (which overrides the
// configured one).
extern int repo_shared_option_value;

// Creates or re-initialises the repository at the current repository
// directory (repo_dir_path) with the template directory (null: the variable,
// the configured one or the built-in one; empty: none) and the flags. 0;
// failures end the program.
int repo_create_or_reinit(const char *template_dir, int flags);
// The skeleton, the template copy and the configuration of the repository
// directory. 1 when an existing repository was re-initialised (its head
// file was readable), 0 for a new one.
int repo_init_defaults(const char *template_dir);
// Makes a directory (mode 0777); an existing directory is accepted. Another
// failure prints the path and the system's error text and exits with
// status 1. A directory made with share set gets the shared permissions
// (a failure there is fatal).
void repo_make_dir(const char *path, int share);
// Copies one level of a template directory, whose listing is open in dir,
// into the destination, and the directories below it recursively. Both
// paths end in '/' at the given lengths, inside buffers of at least
// path_max_length + 2 bytes, and are edited beyond those lengths. Names
// beginning with '.' are skipped and existing files are never replaced; a
// symbolic link is copied as a link (fatal where the platform has none).
void repo_copy_template_dir(char *destination, size_t destination_length, char *template_path,
                            size_t template_length, dir_stream *dir);
// Configuration callback that takes the configured template directory.
int repo_template_config_handler(const char *key, const char *value, void *data);
// Option callback of the shared option: the setting named by the argument,
// or group sharing without one, into the int the option points at.
int repo_shared_option(const opt_desc *option, const char *argument, int unset);

// The probes of the file system, each on a path inside the repository
// directory. repo_probe_file_mode: 1 when toggling the owner-execute bit of
// the file at path is seen by a later stat (or the file cannot be stat'ed),
// else 0; the file's mode is put back afterwards. repo_probe_symlinks: 1
// when a symbolic link can be made inside the directory (the trial link is
// removed). repo_probe_case_folding: 1 when the configuration file in the
// directory can also be reached by a name that differs only in case. The
// directory text ends in '/'.
int repo_probe_file_mode(const char *path);
int repo_probe_symlinks(const char *dir);
int repo_probe_case_folding(const char *dir);
