// Whether a staged entry still matches its working-tree file.
//
// The checks answer with change bits: first from the stat data the entry
// recorded (times, owner, inode, size, type and executable bit), and where
// those cannot decide (an entry that may have been rewritten within the
// second the index was written, or one recorded with size 0) by hashing
// the file as a blob, converted to repository form, and comparing ids.
// Paths are relative to the top of the work tree, which must be the
// current directory. The stat checks only read shared settings and may run
// on several threads for disjoint entries; the content checks read files
// and objects and belong to the main thread. Requires the staging index,
// the object store (hashing, reading blobs), nested-repository heads of
// the reference store, the settings of base/config/settings.h and the
// platform's stat record.
#pragma once

#include <cstdint>

#include "base/text/hex.h"
#include "platform/platform.h"

struct staged_entry;
struct staging_index;

// Change bits.
constexpr unsigned idx_changed_mtime = 0x01;
constexpr unsigned idx_changed_ctime = 0x02;   // only when ctime_compared is on
constexpr unsigned idx_changed_owner = 0x04;
constexpr unsigned idx_changed_mode = 0x08;    // only when exec_bit_trusted is on
constexpr unsigned idx_changed_inode = 0x10;
constexpr unsigned idx_changed_data = 0x20;
constexpr unsigned idx_changed_type = 0x40;
// The answer for an entry marked removed and for a placeholder entry.
constexpr unsigned idx_changed_everything = idx_changed_type | idx_changed_data | idx_changed_mode;

// Option bits of idx_entry_check_stat and idx_entry_modified.
constexpr int idx_check_ignore_trust = 1; // check entries with the trust mark too
constexpr int idx_check_racy_is_dirty = 2; // a racily clean entry counts as changed, unread
constexpr int idx_check_sparse_too = 4;    // check entries with the sparse mark too

// The id of a blob of zero bytes.
const content_id &idx_empty_blob_id();

// Copies the file's times (seconds; nanoseconds 0), device, inode, owner
// and the low 32 bits of its size into the entry; the mode is not touched.
// Sets the trust mark when refresh_marks_assumed is on, and the up-to-date
// mark for a regular file.
void idx_entry_take_stat(staged_entry *entry, const file_status &st);

// Change bits from stat data alone. An entry whose mode is none of the
// four entry modes is fatal.
unsigned idx_entry_stat_changes(const staged_entry *entry, const file_status &st);
// 0, idx_changed_data or idx_changed_type from the contents of the file at
// the entry's path.
unsigned idx_entry_content_differs(const staged_entry *entry, const file_status &st);
// Non-zero when the head of the nested repository at the entry's path
// names another commit than the entry; a head that cannot be resolved
// counts as unchanged.
int idx_nested_head_differs(const staged_entry *entry);

// Change bits by the options: trust-marked and sparse-marked entries give
// 0 unless asked for, a placeholder gives idx_changed_everything, and an
// entry that may have changed within the index file's second is compared
// by content (or, with idx_check_racy_is_dirty, taken as changed).
unsigned idx_entry_check_stat(const staging_index *index, const staged_entry *entry,
                              const file_status &st, int options);
// idx_entry_check_stat, with the content deciding where only times, owner
// or inode differ, or where the entry was recorded with size 0.
unsigned idx_entry_modified(const staging_index *index, const staged_entry *entry,
                            const file_status &st, int options);
