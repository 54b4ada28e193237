// Repository discovery and set-up.
//
// Before a command runs, dispatch asks this module to find the repository:
// either the environment names the repository directory (and perhaps the
// work tree), or discovery walks up from the current directory until it
// meets a directory that holds a ".vok" repository directory or a
// repository-link file, or is itself a bare repository; it sets the
// repository's locations (base/locations/repo_locations.h). The module keeps
// the work tree, checks the repository format version, reads the
// shared-repository setting, computes the command's prefix (the starting
// directory relative to the top of the work tree), turns command-line paths
// into paths relative to the top, and enters a repository that a client
// names. The environment variables of discovery are named here, those of
// the locations beside them.
//
// All state is program-wide and single-threaded; discovery changes the
// process's current directory. Requires the repository's locations, the
// configuration reader, path buffers, real paths, environment setting and
// the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Names.

// Environment variables.
extern const char work_tree_variable[];       // the work tree
extern const char ceiling_dirs_variable[];    // directories the walk stops below
extern const char across_fs_variable[];       // the walk may cross file systems

// ---------------------------------------------------------------------------
// Program-wide state.

// The configured work tree (configuration or discovery), a copy, or null.
extern char *work_tree_path;
// Cached answers, -1 undecided: is the current directory inside the work
// tree, inside the repository directory.
extern int inside_work_tree_state;
extern int inside_repo_dir_state;
// The repository format version read from the configuration; 0 is the only
// supported one.
extern int repo_format_ver;

// The start-up record whose first word receives the inside-a-repository
// flag (1 or 0) at the end of every discovery.
struct startup_record {
    int inside_repository;
};
extern startup_record *startup_record_ptr;

// ---------------------------------------------------------------------------
// The work tree.

// The work tree, or null; decided once per run: the work-tree variable
// (made real and absolute), else the configured work tree unless the
// repository is bare (a relative one is taken inside the repository
// directory).
const char *repo_work_tree_path();
// Forgets the work tree decided so far, so that the next question decides
// again from the variables and settings; for the unit tests, which set up
// one repository after another in one process.
void repo_forget_work_tree_decision();
// 1 when bare_repo_setting is not 0 (also while undecided) and there is no
// work tree.
int repo_is_bare_mode();
// Sets the work tree to the real absolute form of path; fatal once the
// configuration has decided bare_repo_setting.
void repo_assign_work_tree(const char *path);
// The current directory becomes the configured work tree, and the current
// directory is inside it.
void repo_use_cwd_as_work_tree();
// Changes into the top of the work tree, once per run, keeping the
// repository directory reachable; fatal without a work tree.
void repo_enter_work_tree();
// 0 / 1, computed on first use and cached in the two state words.
int repo_cwd_in_work_tree();
int repo_cwd_in_repo_dir();

// ---------------------------------------------------------------------------
// Checks.

// Reads all configuration with repo_format_handler. A format version above
// 0 is fatal when not_ok is null; otherwise it gives two warnings, sets
// *not_ok to -1 and returns -1. 0 when the version is supported.
int repo_check_format(int *not_ok);
// The fatal form.
void repo_check_format_strict();
// The configuration callback of the format check: the format version, the
// shared-repository setting, the bare switch and the work tree.
int repo_format_handler(const char *key, const char *value, void *data);
// The permission mode of a shared-repository value (see shared_repo_mode in
// base/files/path.h); a number that is no valid mode is fatal.
int repo_parse_shared_setting(const char *key, const char *value);
// The device number of the file system that holds path; fatal (naming
// shown, or path when shown is null) when it cannot be read.
uint64_t repo_device_of(const char *path, const char *shown);

// ---------------------------------------------------------------------------
// Discovery.

// Finds the repository and returns the command's prefix (ending in '/'), or
// null when the command starts at the top of the work tree, outside it, or
// in a bare repository. With not_found null every failure is fatal;
// otherwise a failed search or a stop at a file-system boundary sets
// *not_found to 1 and returns null, and an unsupported format sets it to -1.
const char *repo_discover(int *not_found);
// Discovery that must succeed; the prefix also follows a work tree that
// the configuration or the work-tree variable names.
const char *repo_discover_strict();

// ---------------------------------------------------------------------------
// Command-line paths.

// (The name joined to the prefix as it stands is path_prefix_name, in
// base/files/path.h.)

// 1 when the (prefixed) path exists, 0 when it or a leading directory is
// missing; any other failure is fatal.
int repo_path_exists(const char *prefix, const char *name);
// Fatal (ambiguous argument) when the current directory is inside the work
// tree but not inside the repository directory, the argument does not
// begin with '-' and it names an existing path.
void repo_check_not_path(const char *prefix, const char *argument);
// 1 when the argument names an existing path; fatal otherwise (a flag after
// file names, or neither a revision nor a path in the work tree).
int repo_check_is_path(const char *prefix, const char *argument);
// A command-line path as a new text relative to the top of the work tree:
// a relative path is joined to the prefix, an absolute one must lie inside
// the work tree; the result is normalised. Fatal for a path outside.
char *repo_join_prefix_strict(const char *prefix, size_t prefix_length, const char *path);
// Every entry of the null-terminated array replaced in place by
// repo_join_prefix_strict; without entries, a static {prefix, null} when
// there is a prefix, else null.
const char **repo_prefix_args(const char *prefix, const char **paths);
// The count arguments joined to the prefix as repo_prefix_args does, in a
// new null-terminated array of new texts (free both); null when count is 0.
const char **repo_prefix_arg_list(const char *prefix, int count, const char *const *args);

// ---------------------------------------------------------------------------
// The serving side.

// Enters the repository that a client named and returns the path used (a
// static text), or null when it names no repository. Without strict, a
// trailing '/' is dropped, '~' expanded, and the suffixes ".vok/.vok",
// "/.vok", ".vok" and "" tried in turn. A format above 0 is fatal.
const char *repo_enter_path(const char *path, int strict);
