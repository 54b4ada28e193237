// The resolve-undo list: the conflict stages a resolution replaced.
//
// When a conflict stage (1 to 3) leaves the staging index, its mode and id
// are recorded under its path, so that the conflict can be brought back
// later. The list is a sorted name_list keyed by path whose items carry an
// undo_record (or none once restored). It travels in the index file as the
// "REUC" extension: per path, the path and a NUL, three octal modes each
// followed by a NUL (0 for an absent stage), and the 20-byte id of every
// present stage. Damaged extension data is reported and dropped. Requires
// the staging index (index/file/staging_index.h), base/text/name_list.h,
// base/text/text_buf.h, base/report/report.h and the path patterns of index/worktree/dir_scan.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"

struct staging_index;
struct staged_entry;
struct name_list;
struct text_buf;

struct undo_record {
    uint32_t mode[3]; // stages 1, 2 and 3; 0: the stage was absent
    content_id id[3];
};

// Records a stage 1-3 entry under its path; stage-0 entries are ignored.
void undo_record_stage(staging_index *index, const staged_entry *entry);
// Brings back the recorded stages of the path at position: the position to
// continue from.
int undo_unmerge_at(staging_index *index, int position);
// Restores every entry whose path matches the null-terminated pattern list:
// the position after the last entry.
int undo_restore_matching(staging_index *index, const char *const *patterns);
// Frees the list and marks the index changed; nothing without a list.
void undo_forget_all(staging_index *index);

// Appends the "REUC" extension data of the list.
void undo_serialize(text_buf *out, const name_list *list);
// The list in "REUC" extension data, or null after an error when the data
// is damaged.
name_list *undo_parse(const char *data, size_t size);
