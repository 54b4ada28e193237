// The state of a nested repository's own work tree.
//
// A nested-repository link records a commit; the repository checked out at
// its path may also hold changed or untracked files. This module finds out
// by running vok's own status, in its machine format, inside the link's
// work tree, with the variables that choose our repository removed from the
// child's environment. Requires base/process/run_command.h,
// base/locations/repo_locations.h and objects/store/local_env.h.
#pragma once

// State bits of a link's work tree.
constexpr unsigned sublink_untracked_content = 1;
constexpr unsigned sublink_modified_content = 2;

// The state bits of the nested repository at path (relative to the current
// directory); 0 when no repository is checked out there. With
// ignore_untracked untracked files are not asked for. A status that cannot
// be started or that fails is fatal.
unsigned sublink_worktree_dirty(const char *path, bool ignore_untracked);
