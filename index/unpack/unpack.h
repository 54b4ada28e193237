// Unpacking up to eight trees into the staging index.
//
// The trees are walked side by side together with a source index; for each
// path a merge rule (one tree, bind, two trees or three-way, see
// index/unpack/unpack_rules.h) decides what a new index holds and what must
// happen to the working tree. Every check comes first: an entry whose file
// would be overwritten while it differs from the index, an untracked file in
// the way, or a tree entry whose name is not a usable path fails the whole
// unpacking with nothing in the working tree touched. Only then are files
// removed and written. Tree entries come from other repositories: each
// path goes through the path rule (index/file/path_rule.h) and a path that
// is both a file and a directory of the result is refused, so nothing is
// written below a symbolic link or outside the work tree. The source index
// is consumed in order with one moving position; with index_in_order set,
// a directory whose cached tree matches the tree is skipped whole.
// Requires the staging index and its cached tree, the tree walk
// (objects/tree/tree.h), the entry checks and checkout (index/entry,
// index/checkout), the working-tree scan and leading-path checks
// (index/worktree), attributes, settings, advice, progress and report.
#pragma once

#include <cstdint>

#include "index/file/staging_index.h"

struct tree_reader;
struct dir_scan;
struct ignore_list;
struct unpack_settings;

// Kinds of rejection (indexes into messages and rejected).
constexpr int unpack_would_overwrite = 0;
constexpr int unpack_not_uptodate_file = 1;
constexpr int unpack_not_uptodate_dir = 2;
constexpr int unpack_would_lose_untracked_overwritten = 3;
constexpr int unpack_would_lose_untracked_removed = 4;
constexpr int unpack_bind_overlap = 5;
constexpr int unpack_sparse_not_uptodate_file = 6;
constexpr int unpack_would_lose_orphaned = 7;
constexpr int unpack_sparse_spare = 8;
constexpr int unpack_error_kinds = 9;

// Largest number of trees one unpacking takes.
constexpr int unpack_max_trees = 8;

// Slots: 0 the index entry, then one per tree (merge mode).
using unpack_merge_fn = int (*)(staged_entry *const *slots, unpack_settings *settings);

struct unpack_rejected {
    unpack_rejected *next;
    char path[];
};

struct unpack_settings {
    int reset;               // entries differing from the work tree may be overwritten
    int merge;               // merge_fn decides each path
    int update;              // apply the result to the working tree
    int index_only;          // never look at the working tree
    int nontrivial_merge;    // set when a path needs a file-level merge
    int trivial_merges_only; // fail when nontrivial_merge got set
    int verbose_update;      // progress while updating the working tree
    int aggressive;          // the three-way rule resolves removals too
    int skip_unmerged;       // unmerged index paths stay as they are
    int initial_checkout;    // the source index is unborn
    int index_in_order;      // take index entries strictly in order
    int debug_unpack;        // print each path's entries
    int skip_sparse;         // ignore the sparse-checkout patterns
    int gently;              // fail silently where an error would be reported
    int show_all_errors;     // collect rejected paths and report them at the end
    int protect_untracked;   // with reset too, refuse untracked files in the way
    const char *prefix;      // directory the trees are read below, or null
    int index_position;      // the walk's cursor in the source index
    dir_scan *untracked_scan; // tells ignored from untracked files, or null
    unpack_merge_fn merge_fn;
    const char *messages[unpack_error_kinds]; // null: the default of the kind
    unpack_rejected *rejected[unpack_error_kinds];
    int head_index;          // three-way: slot of the head tree; -1 unused
    int merge_size;          // trees being unpacked (set by the engine)
    staged_entry *conflict_placeholder; // set by the engine
    staging_index *dst_index; // receives the result, or null
    staging_index *src_index; // read from
    staging_index result;     // being built
    struct unpack_entry_block *result_blocks; // hold the result's entries (the engine's)
    ignore_list *sparse_patterns;
    // Messages owned by the settings (filled by unpack_set_command_messages).
    char *owned_messages[unpack_error_kinds];
};

// Zeroes the settings and sets head_index to -1.
void unpack_settings_init(unpack_settings *settings);

// The result of unpack_into_index when the index result is complete but
// some working-tree writes failed (reported).
constexpr int unpack_files_unwritten = -2;

// Unpacks count trees (0-8): 0 success, -1 failure (nothing written, the
// destination index untouched), or unpack_files_unwritten. More than eight
// trees is fatal.
int unpack_into_index(int count, const tree_reader *readers, unpack_settings *settings);

// Fills the messages for a command word and turns on show_all_errors.
void unpack_set_command_messages(unpack_settings *settings, const char *command);
// Frees the messages the settings own.
void unpack_settings_release(unpack_settings *settings);

// Operations for merge rules.
// Adds a copy of the entry with flags (flags & ~clear) | set: 0, or -1 when
// the path cannot join the result (reported).
int unpack_add_entry(unpack_settings *settings, const staged_entry *entry, uint32_t set,
                     uint32_t clear);
// Takes new_entry for its path, checking old (may be null) against the
// working tree: 1, or -1.
int unpack_merged_entry(const staged_entry *new_entry, const staged_entry *old,
                        unpack_settings *settings);
// Records the path's removal: 1, 0 (nothing to record), or -1.
int unpack_deleted_entry(const staged_entry *entry, const staged_entry *old,
                         unpack_settings *settings);
// 1 when both are absent, or both present, neither conflicted, with the
// same mode and id.
int unpack_same_entry(const staged_entry *a, const staged_entry *b);
// 0 when the entry's file matches it (or needs no look), else -1.
int unpack_verify_uptodate(const staged_entry *entry, unpack_settings *settings);
// 0 when nothing untracked stands at the entry's path, else -1.
int unpack_verify_absent(const staged_entry *entry, int kind, unpack_settings *settings);
// Records or reports a rejected path: -1.
int unpack_reject_path(unpack_settings *settings, int kind, const char *path);
