// Hooks: the user's programs in the repository's hook directory.
//
// A hook runs with no standard input and with its standard output sent to
// standard error; a missing hook counts as success, and one that exists but
// may not be run is skipped with a warning. Requires base/process/run_command.h and
// the repository's locations (base/locations/path_buffers.h,
// base/locations/repo_locations.h).
#pragma once

// Directory of the hooks inside the repository directory.
extern const char hook_dir_name[];

// Runs the named hook with the argument texts up to the terminating null;
// index_file, when not null, is handed to it in the index-file variable. 0
// when the hook does not exist or is skipped, else its exit code (or -1).
// An index path too long for a path of vok is fatal.
int proc_run_hook(const char *index_file, const char *name, ...);
// 1 when the named hook exists (whether or not it may be run).
int proc_hook_exists(const char *name);
