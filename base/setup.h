// Repository discovery and set-up, as dispatch asks for it.
//
// The variables that name the repository and the working tree, the bare
// switch of the global options, and the discovery calls that find the
// repository from the current directory and return the command's prefix.
// Requires the platform layer.
#pragma once

extern const char repo_dir_variable[];
extern const char work_tree_variable[];

// Set by the bare global option.
extern int bare_repo_setting;

// The start-up record whose first word receives the inside-a-repository
// flag at the end of every discovery.
struct startup_record {
    int inside_repository;
};
extern startup_record *startup_record_ptr;

// Finds the repository or dies; returns the prefix (or null at the top).
const char *repo_discover_strict();
// Finds the repository if there is one; sets *not_found otherwise.
const char *repo_discover(int *not_found);
// Changes into the top of the working tree; dies without one.
void repo_enter_work_tree();
