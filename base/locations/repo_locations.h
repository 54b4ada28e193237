// The repository's locations.
//
// Where the repository lies: its directory, its object directory, its
// staging index file and its graft file. Each has an environment variable
// that names it; without one the repository directory is the target of a
// repository-link file named ".vok" in the current directory, else ".vok",
// and the others lie inside it. The locations are computed on first use and
// again whenever the repository directory changes: discovery
// (base/repo/setup.h) sets it, and so does every command that enters
// another repository. Also the tests that tell a repository directory, a
// valid head file and a repository-link file. Every environment variable of
// the locations is named here.
//
// All state is program-wide and single-threaded. Requires the environment
// setting, path buffers, real paths (base/files/real_path.h), the I/O
// wrappers and the platform layer.
#pragma once

// ---------------------------------------------------------------------------
// Names.

// Environment variables.
extern const char repo_dir_variable[];        // the repository directory
extern const char object_dir_variable[];      // the object directory
extern const char index_file_variable[];      // the staging index file
extern const char graft_file_variable[];      // the graft file

// The name of a work tree's repository directory, and of a repository-link
// file that stands in its place.
extern const char repo_dir_default_name[];
// The text a repository-link file begins with, before the target's path.
extern const char repo_link_prefix[];
// Suffixes and names of the locations inside the repository directory.
extern const char repo_object_dir_suffix[];   // "/objects"
extern const char repo_index_file_suffix[];   // "/index"
extern const char repo_graft_file_name[];     // relative to the repository directory

// ---------------------------------------------------------------------------
// Locations, computed on first use and again whenever the repository
// directory changes.

// The repository directory: the repository-directory variable, else the
// target of a repository-link file named ".vok" in the current directory,
// else ".vok". The other locations come from their variables, else from the
// repository directory. The no-replacement variable clears
// replace_lookup_on (base/locations/replace_setting.h).
void repo_load_locations();
// Sets the repository-directory variable to path (overwriting) and
// recomputes every location. 0, or -1 after an error naming the path.
int repo_switch_dir(const char *path);
// repo_switch_dir for callers that cannot go on without it: a failure is
// fatal.
void repo_set_dir(const char *path);
const char *repo_dir_path();
const char *repo_object_dir_path();
const char *repo_index_file_path();
const char *repo_graft_file_path();
// 1 once the locations have been computed.
int repo_dir_known();

// ---------------------------------------------------------------------------
// Checks.

// 1 when path holds an object directory, a reference directory and a valid
// head file; a path too long for the names inside it is fatal.
int repo_is_repo_dir(const char *path);
// 0 when the file at path is a valid head file (a symbolic reference into
// the reference namespace, or 40 hexadecimal digits), else -1.
int repo_check_head_file(const char *path);
// The real absolute repository directory that the repository-link file at
// path names (new text), or null when path is not a regular file. A file
// that is no repository-link file, names no path, or names no repository is
// fatal.
char *repo_read_link_file(const char *path);
