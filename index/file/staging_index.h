// The staging index: what the next commit will hold.
//
// A staging_index keeps one staged_entry per path and stage, sorted by path
// and then stage, each with the id of its blob (or nested commit) and the
// stat data of the working-tree file it was last taken from. This module
// reads and writes the index file ("DIRC", versions 2 and 3, the "TREE" and
// "REUC" extensions, a SHA-1 trailer), and searches, inserts, removes,
// renames and flattens entries, with a name hash for lookups by path. The
// index file may be damaged or hostile: every count, length and offset is
// checked before use, and a file that does not hold up ends the program
// with the corrupt-index error (status 128). Every command works on the
// process-wide default_staging_index; others may keep further indexes.
// Requires base/report/memory.h, base/report/report.h, base/text/name_list.h, base/locations/repo_locations.h
// (the index file's location), objects/sha1.h, the platform's files and
// mappings, the path rule (index/file/path_rule.h), and the cached tree
// (index/file/cached_tree.h) and resolve-undo list (index/file/resolve_undo.h)
// of the same index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"
#include "index/file/path_rule.h"
#include "platform/platform.h"

struct cached_tree_node;
struct name_list;

// ---------------------------------------------------------------------------
// Flag bits of a staged_entry. The low 16 bits (and, through the extended
// word, the placeholder and sparse marks) are stored in the file; the rest
// live only in memory.

constexpr uint32_t idx_flag_name_mask = 0x0fff;  // path length, capped at 4095
constexpr uint32_t idx_flag_stage_mask = 0x3000; // 0 merged, 1 base, 2 ours, 3 theirs
constexpr int idx_flag_stage_shift = 12;
constexpr uint32_t idx_flag_extended = 0x4000;   // an extended word follows in the file
constexpr uint32_t idx_flag_trust = 0x8000;      // taken as unchanged without a look
constexpr uint32_t idx_flag_update = 0x10000;    // tree unpacking writes it out
constexpr uint32_t idx_flag_removed = 0x20000;   // kept in the array, never written
constexpr uint32_t idx_flag_uptodate = 0x40000;  // stat data verified in this process
constexpr uint32_t idx_flag_added = 0x80000;     // added by staging in this process
constexpr uint32_t idx_flag_hashed = 0x100000;   // in the name hash
constexpr uint32_t idx_flag_unhashed = 0x200000; // replaced or removed: never found again
constexpr uint32_t idx_flag_wt_remove = 0x400000;   // tree unpacking removes the path
constexpr uint32_t idx_flag_conflicted = 0x800000;  // a flattened unmerged path
constexpr uint32_t idx_flag_unpacked = 0x1000000;   // handled by the unpacking walk
constexpr uint32_t idx_flag_placeholder = 0x20000000; // path recorded, content not staged
constexpr uint32_t idx_flag_sparse = 0x40000000;      // not expected in the working tree
// The flags carried by the extended word (shifted down 16 bits in the file).
constexpr uint32_t idx_flag_extended_mask = idx_flag_placeholder | idx_flag_sparse;

// Option bits of idx_insert_entry.
constexpr int idx_insert_may_add = 1;
constexpr int idx_insert_may_replace = 2;  // resolve file/directory conflicts by removal
constexpr int idx_insert_skip_dir_check = 4;
constexpr int idx_insert_append = 8;       // at the end: only the path rule is checked
constexpr int idx_insert_keep_existing = 0x10;
// The path has been held to the path rule already (it is the path of an
// entry an index holds, or was checked when the entry was made), so the
// insertion spares the second check.
constexpr int idx_insert_path_checked = 0x20;

// Failures of idx_insert_entry besides -1 (a path the rule refuses).
constexpr int idx_insert_not_added = -2; // a new path without idx_insert_may_add
constexpr int idx_insert_clash = -3;     // a file and a directory of that path

// State bits of a staging_index.
constexpr unsigned idx_state_name_hash = 1;
constexpr unsigned idx_state_read = 2;

// One entry: a single allocation with the path stored inline at its end.
struct staged_entry {
    uint32_t ctime_seconds;
    uint32_t ctime_nanoseconds; // 0 when taken from the platform's stat record
    uint32_t mtime_seconds;
    uint32_t mtime_nanoseconds;
    uint32_t device;
    uint32_t inode;
    uint32_t mode;  // 0100644, 0100755, 0120000 or 0160000
    uint32_t uid;
    uint32_t gid;
    uint32_t size;  // low 32 bits of the file size; 0 also marks a racily clean entry
    uint32_t flags; // the idx_flag_ bits
    content_id id;
    staged_entry *hash_next; // chain link owned by the name hash
    char path[];             // NUL-terminated, '/'-separated, relative to the top
};

// Bytes an entry with a path of length bytes takes in memory.
inline size_t idx_entry_alloc_size(size_t length)
{
    return (offsetof(staged_entry, path) + length + 1 + 7) & ~static_cast<size_t>(7);
}

inline int idx_entry_stage(const staged_entry *entry)
{
    return static_cast<int>((entry->flags & idx_flag_stage_mask) >> idx_flag_stage_shift);
}

// The full length of a path whose length field is in flags (the field
// saturates at 4095; the rest is then measured).
size_t idx_path_length(const char *path, uint32_t flags);
inline size_t idx_entry_path_length(const staged_entry *entry)
{
    return idx_path_length(entry->path, entry->flags);
}

// The lookup of entries by path: chains through staged_entry::hash_next.
struct idx_name_hash {
    staged_entry **buckets;
    uint32_t bucket_count;
    uint32_t entry_count;
};

struct staging_index {
    staged_entry **entries;     // sorted by path, then stage (idx_cmp_name_flags)
    uint32_t count;
    uint32_t capacity;
    int changed;                // set by every change to the entries
    name_list *resolve_undo;    // undo_record by path, or null (index/file/resolve_undo.h)
    cached_tree_node *cache_tree; // or null (index/file/cached_tree.h)
    int64_t timestamp_seconds;  // the file's mtime when last read or written; 0: no file
    uint32_t timestamp_nanoseconds; // always 0
    void *entry_block;          // holds every entry read from the file
    unsigned state;             // idx_state_ bits
    idx_name_hash name_hash;
};

// The process-wide index every command works on.
extern staging_index default_staging_index;

// ---------------------------------------------------------------------------
// Reading and writing the file.

// Reads the repository's index file into the index: the entry count.
int idx_load(staging_index *index);
// Reads the index file at path unless the index was read already: the entry
// count. A missing file gives 0 entries and leaves the index unread; any
// other failure, and a corrupt file, is fatal.
int idx_read_file(staging_index *index, const char *path);
// Reads index file bytes already in memory into an unread index: the entry
// count, or -1 after an error when they are not a usable index file (the
// index is then emptied). The bytes stay the caller's. The file time stamp
// is left to the caller.
int idx_parse_buffer(staging_index *index, const void *data, size_t size);
// The writing hands the file its bytes, and compares them with the file's,
// in pieces of this size (the last one shorter): few calls for a large
// index.
constexpr size_t idx_write_chunk_size = 65536;
// Writes the whole file to an open descriptor (normally a lock file). 0, or
// -1 after a short write or failed fstat.
int idx_write_fd(staging_index *index, int fd);
// As idx_write_fd, unless the file at path already holds exactly what would
// be written: then nothing goes to fd and the result is 1 (the index keeps
// the file's time stamp). 0 when written, -1 as idx_write_fd.
int idx_write_fd_unless_same(staging_index *index, int fd, const char *path);
// Empties the index, keeping its pointer array.
void idx_discard(staging_index *index);

// ---------------------------------------------------------------------------
// Order and search.

// Compares two paths with the length and stage of their flags words: the
// bytes over the shorter length, then the shorter path first, then the
// lower stage first. <0, 0 or >0.
int idx_cmp_name_flags(const char *name1, uint32_t flags1, const char *name2, uint32_t flags2);
// Position of the entry with that path and the length and stage of flags,
// or -(insert position)-1.
int idx_find_pos(const staging_index *index, const char *path, uint32_t flags);
// The flags word for a path of length bytes at a stage.
inline uint32_t idx_make_flags(size_t length, int stage)
{
    uint32_t capped = length < idx_flag_name_mask ? static_cast<uint32_t>(length)
                                                  : idx_flag_name_mask;
    return static_cast<uint32_t>(stage) << idx_flag_stage_shift | capped;
}

// ---------------------------------------------------------------------------
// Changing entries.

// A zeroed entry with room for a path of length bytes. Entries are not
// freed one by one once an index took them: a replaced or removed entry may
// still be held by a caller, and idx_discard leaves them; they last until
// the process ends. Whoever made an entry may free it when no index holds it.
staged_entry *idx_entry_alloc(size_t length);
// Inserts the entry at its sorted place (idx_insert_ options): 0, or -1 for
// a path the path rule refuses (index/file/path_rule.h; appended entries
// too; not looked at with idx_insert_path_checked), idx_insert_clash for a file/directory conflict (both reported) or
// idx_insert_not_added for a new path without idx_insert_may_add (silent).
// On 0 the index takes the entry; one that idx_insert_keep_existing leaves
// out is freed at once.
int idx_insert_entry(staging_index *index, staged_entry *entry, int options);
// Batched insertion, for commands that stage many paths one after another:
// while a batch is open, a new stage-0 path that nothing stands in the way
// of, and the replacement of a stage-0 entry, cost no shift of the array,
// so that staging n paths costs O(n log n). New paths wait unsorted at the
// end of the array; idx_find_pos, and every insertion that needs more than
// the simple cases, first merges them into place. Code that walks the
// entries itself (writing the file, updating trees, refreshing) ends the
// batch first. One batch is open at a time.
void idx_batch_begin(staging_index *index);
void idx_batch_end(staging_index *index);
// The entry with that path (length bytes) and stage, or null; the lookup
// leaves an open batch as it is.
staged_entry *idx_find_entry(staging_index *index, const char *path, size_t length, int stage);
// The same answer for a caller that looks up only a few paths (the
// attribute files of the directories being checked out): while the index
// has no name hash yet and no batch waits on it, the sorted array is
// searched instead of hashing every entry for the one lookup.
staged_entry *idx_find_entry_once(staging_index *index, const char *path, size_t length,
                                  int stage);

// Removes the entry at position: 1 when entries follow it, else 0.
int idx_remove_at(staging_index *index, int position);
// Removes every stage of the path. 0.
int idx_remove_path(staging_index *index, const char *path);
// Takes the entries marked idx_flag_removed out of the array.
void idx_drop_removed(staging_index *index);
// Puts a copy of the entry at position under a new path: the insert result.
int idx_rename_at(staging_index *index, int position, const char *new_path);
// A new entry with normalised mode, id, path and stage, or null after an
// error naming an invalid path. With refresh set, the entry is refreshed
// against the working tree at once and that result returned.
staged_entry *idx_entry_new(uint32_t mode, const content_id &id, const char *path, int stage,
                            int refresh);

// ---------------------------------------------------------------------------
// Questions.

// 1 when the index has no entries, no entry block and no file time stamp.
int idx_is_unborn(const staging_index *index);
// 1 when any entry has a non-zero stage.
int idx_has_unmerged(const staging_index *index);
// 1 when the two paths have equal length and bytes.
int idx_entries_same_path(const staged_entry *a, const staged_entry *b);
// 1 when the entry's path differs from name (length bytes).
int idx_entry_name_differs(const staged_entry *entry, const char *name, size_t length);
// 1 when the entry lies below one of the null-terminated prefixes (a null
// list or an empty prefix matches everything), else 0.
int idx_entry_in_prefixes(const staged_entry *entry, const char *const *prefixes);
// Reads the index and puts one stage-0 entry, marked idx_flag_conflicted,
// in place of each unmerged path (also beside a directory of the same
// name): 1 when any path was unmerged, 0 when none, -1 on failure.
int idx_load_flatten_unmerged(staging_index *index);
// 1 when no entry of any stage has the path (length bytes), else 0. A path
// ending in '/' names a directory, which only a nested repository link of
// its name (the '/' left out) tracks.
int idx_path_is_untracked(const staging_index *index, const char *path, size_t length);
// The positions [*low, *high) of the entries whose paths begin with the
// prefix (length bytes; empty: every entry). A waiting batch is merged
// first.
void idx_prefix_range(const staging_index *index, const char *prefix, size_t length,
                      uint32_t *low, uint32_t *high);

// ---------------------------------------------------------------------------
// The name hash.

// Adds an entry read from the file, inserted, or put in place of another.
void idx_name_hash_add(staging_index *index, staged_entry *entry);
// An entry of any stage with the path (length bytes), or null; entries
// marked idx_flag_unhashed are never returned. With fold_case set, paths
// that differ only in the case of ASCII letters match.
staged_entry *idx_name_hash_find(staging_index *index, const char *path, size_t length,
                                 int fold_case);
// The entry with exactly that path (length bytes) and stage, or null.
staged_entry *idx_name_hash_find_stage(staging_index *index, const char *path, size_t length,
                                       int stage);
void idx_name_hash_free(staging_index *index);

// ---------------------------------------------------------------------------
// Working-tree checks used here, provided by the entry status module. Until
// that module installs them they are null: the racy-entry rule of
// idx_write_fd and the refresh of idx_entry_new are then skipped.

struct idx_worktree_checks {
    // Change bits from stat data alone.
    unsigned (*stat_changes)(const staged_entry *entry, const file_status &st);
    // 0, or change bits when the contents differ.
    unsigned (*content_differs)(const staged_entry *entry, const file_status &st);
    // The same entry, a refreshed copy, or null with *error set.
    staged_entry *(*refresh)(staging_index *index, staged_entry *entry, int options, int *error);
};
extern idx_worktree_checks idx_checks;
