// Making staged entries from working-tree files.
//
// A regular file or symbolic link becomes an entry holding the id of its
// content (hashed, converted to repository form, and written to the
// object store); a directory holding a repository becomes a nested
// repository link. The entry's mode comes from the file, or from the entry
// it replaces where the settings say that the file system cannot be
// trusted with executable bits or links. Paths are relative to the top of
// the work tree, which must be the current directory. Main thread only.
// Requires the entry checks (index/entry/entry_status.h), the staging
// index, the object store and the settings of base/config/settings.h.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct staged_entry;
struct staging_index;

// Option bits of idx_stage_worktree_file.
constexpr int idx_stage_verbose = 1;     // print a line for each path staged
constexpr int idx_stage_pretend = 2;     // decide and report, change nothing
constexpr int idx_stage_placeholder = 0x10; // record the path, not the content

// The mode an entry for the file of st gets when it replaces existing
// (null: no entry): from the file when executable bits and links are both
// trusted; otherwise the existing entry's mode is kept where the file
// system cannot tell.
uint32_t idx_mode_for_file(const staged_entry *existing, const file_status &st);

// The entry that staging the path compares with: its stage-0 entry, or for
// an unmerged path the stage-2 entry when the first is stage 1 and a
// stage-2 entry follows, else the first; null when the path has none.
staged_entry *idx_entry_to_replace(staging_index *index, const char *path, size_t length);

// Stages the file at path whose lstat record is st: 0, or -1 after an
// error naming the path. An unchanged file is left as it is and writes
// nothing.
int idx_stage_worktree_file(staging_index *index, const char *path, const file_status &st,
                            int options);
// lstat of path (fatal on failure), then idx_stage_worktree_file.
int idx_stage_worktree_path(staging_index *index, const char *path, int options);
