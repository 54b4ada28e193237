// Checking every file patch of one input against the working tree and
// the staging index, and applying it in memory.
//
// Names from a patch are hostile: each old and new name (below the root
// prefix the user gave) must pass the index path rule before anything is
// looked at, no name may lead through a symbolic link, nor through a path
// that an earlier patch of the input makes a link or a file. The old
// content comes from an earlier patch of the same input, the working tree
// or the index; modes are settled and the hunks applied (text or binary).
// Requires index/file, index/entry, index/convert, diff/apply/hunk_apply.h
// and diff/apply/binary_hunk.h.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "diff/apply/patch_record.h"

using patch_list = std::vector<std::unique_ptr<file_patch>>;

// 1 when the name may be read or written: below the root prefix it passes
// the path rule in force, else 0.
int apply_name_is_safe(const apply_run *run, const std::string &name);

// 1 when a leading directory of the name (past the root prefix) is a
// symbolic link or cannot be examined, else 0. A missing directory is no
// obstacle. With a set, directories found real are remembered there and
// not examined again (for a phase that changes nothing).
int apply_leads_through_link(const apply_run *run, const std::string &name,
                             std::unordered_set<std::string> *verified = nullptr);

// Checks and applies every patch in memory: 0, or -1 when any failed (each
// failure reported; a failed patch keeps rejected set).
int apply_check_all(apply_run *run, patch_list &patches);
