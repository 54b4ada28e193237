// Index diffs: the working tree against the staging index, and a tree
// against the index or, through the index, against the working tree.
//
// Each entry of the index is compared with its file: a file that is gone
// is a removal, a file whose stat data changed is queued with the all-zero
// id on the new side (its content is hashed only when the output needs
// it), an unchanged one is marked up to date. Unmerged paths are queued as
// unmerged pairs, or shown as combined diffs of their two conflict stages
// when the caller combines merges. Paths limits, the stage to show and the
// combining choices come from the caller in an idiff_choices record; the
// pairs go to the queue and are written through the output driver.
// Requires the staging index and the entry checks of index/, nested
// repositories of the reference store, the queue, the output driver and
// the combined diff.
#pragma once

#include "base/text/hex.h"
#include "platform/platform.h"

struct diff_settings;
struct staged_entry;

// What a comparison takes from its caller's walk.
struct idiff_choices {
    const char *const *path_limits; // null-terminated, or null for all
    bool combine_merges;
    bool dense_combined;
    int stage;                      // the conflict stage to compare: 1, 2 or 3; 0 for 2
    bool missing_matches;           // a tree against the work tree: a missing file is no removal
};

// Option bits of idiff_worktree_index_run.
constexpr unsigned idiff_silent_on_removed = 1;
constexpr unsigned idiff_racy_is_dirty = 2;

// 1 when the entry's file is gone (missing, behind a symbolic link, or a
// directory that holds no repository), 0 when it is there (*st filled),
// -1 after another error.
int idiff_check_removed(const staged_entry *entry, file_status *st);
// The change bits of the entry against the file; *dirty gets the nested
// repository's dirty bits where that applies.
unsigned idiff_stat_changed(diff_settings *settings, const staged_entry *entry,
                            const file_status &st, int options, unsigned *dirty);
// The id and mode the working-tree side of the entry has: its own when
// cached or unchanged, else the all-zero id and the mode the file implies.
// 0, or -1 when the file is gone (unless match_missing) or unreadable.
int idiff_get_stat_data(const staged_entry *entry, content_id *id, unsigned *mode, bool cached,
                        bool match_missing, unsigned *dirty, diff_settings *settings);
// Compares the working tree with the default index and writes the result
// with the settings: 0.
int idiff_worktree_index_run(diff_settings *settings, const idiff_choices *choices,
                             unsigned options);
// Compares the tree (a tree, or a commit or tag leading to one) with the
// default index (cached) or through it with the working tree, and writes
// the result: 0, or -1 when the id leads to no tree. A failed unpack is
// fatal (128).
int idiff_walk_tree_run(diff_settings *settings, const idiff_choices *choices,
                        const content_id &tree, bool cached);
// Queues the differences between the tree and the default index alone,
// within the settings' path limits, with the queue's own settings; the
// index's unmerged paths are folded to their first entry first. Fatal when
// the id leads to no tree.
void idiff_tree_index_queue(const content_id &tree, diff_settings *settings);
// 1 when the default index differs from the revision, else 0.
int idiff_index_changed_since(const char *revision, unsigned extra_flags);
