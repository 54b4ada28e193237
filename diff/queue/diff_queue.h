// The queue of file pairs that every comparison fills.
//
// A producer (tree diff, index diffs, the diff of two paths) queues one
// diff_pair for each path that differs, through the two callbacks that
// diff_settings_init installs or by making pairs directly. Each pair holds
// two diff_sides, old and new, with path, mode, id and, once loaded, the
// content: from the object store for a side with a valid id, else from the
// file system (or standard input, for the path "-"). diff_queue_postprocess
// then reshapes the queue: drops pairs that are byte-identical after all,
// runs the detection stages, gives every pair its status letter and
// applies the status filter. The output driver (diff/output/diff_emit.h)
// writes and empties it.
//
// There is one program-wide queue, so comparisons do not nest. Requires
// diff/settings, diff/drivers, the object store and its read-ahead of
// blobs (objects/store/blob_prefetch.h), the staging index and its entry
// checks (index/entry/entry_status.h) and base/report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"
#include "diff/engine/line_diff.h"
#include "diff/settings/diff_settings.h"

struct blob_fetch;
struct diff_driver;

// side_flags
constexpr unsigned side_id_valid = 0x01;
constexpr unsigned side_content_owned = 0x02;
constexpr unsigned side_content_mapped = 0x04;
constexpr unsigned side_link_untracked = 0x08;
constexpr unsigned side_link_modified = 0x10;
constexpr unsigned side_size_known = 0x20;
// The content came from standard input, a pipe or a device: it cannot be
// read a second time.
constexpr unsigned side_content_once = 0x40;

// File modes.
constexpr unsigned diff_mode_file = 0100644;
constexpr unsigned diff_mode_executable = 0100755;
constexpr unsigned diff_mode_symlink = 0120000;
constexpr unsigned diff_mode_directory = 040000;
constexpr unsigned diff_mode_link = 0160000;
constexpr unsigned diff_mode_type_mask = 0170000;

// The path that stands for standard input.
constexpr char diff_stdin_path[] = "-";

// One side of a pair: one allocation, the path stored behind the record.
struct diff_side {
    content_id id;
    const char *path;
    const char *content;
    void *stage_data;
    size_t size;
    int refs;
    int rename_uses;
    unsigned mode;
    unsigned side_flags;
    diff_driver *driver;
    blob_fetch *fetch; // the content being read ahead (diff/queue/diff_read_ahead.h)
    int is_binary;
    char path_store[1];
};

// pair_flags
constexpr unsigned pair_broken = 0x01;
constexpr unsigned pair_renamed = 0x02;
constexpr unsigned pair_unmerged = 0x04;

struct diff_pair {
    diff_side *one;
    diff_side *two;
    unsigned score;
    char status;
    unsigned pair_flags;
};

struct diff_queue {
    diff_pair **items;
    int capacity;
    int count;
};

extern diff_queue pending_diff_queue;

// Sides and pairs.
diff_side *diff_side_new(const char *path);
void diff_side_set_id(diff_side *side, const content_id *id, unsigned mode);
void diff_side_unref(diff_side *side);
void diff_side_release_content(diff_side *side);
void diff_side_free_data(diff_side *side);
// Releases the content once a pass over the side is done, so that a
// comparison holds the contents of one pair at a time; a later pass loads
// it again. Content that cannot be read again (side_content_once) stays.
// Content read ahead and not used is released too.
void diff_side_drop_content(diff_side *side);
int diff_side_load(diff_side *side, int size_only);
int diff_side_to_mem_file(mem_file *out, diff_side *side);
int diff_side_is_binary(diff_side *side);
void diff_side_load_driver(diff_side *side);
void diff_side_fill_worktree_id(diff_side *side);
// The content signature of the side (diff/queue/content_signature.h),
// built on first use and kept as its stage data, the content loaded for it
// dropped again; null when the side has no file content (missing, a
// directory, unreadable).
struct content_sig;
const content_sig *diff_side_signature(diff_side *side);
// Whether the work-tree file holds the content of a side with a valid id
// unchanged, so that the file can be read in its place: the side's index
// entry names that id and is up to date by the index's full rule, racily
// clean entries counting as changed.
bool diff_side_worktree_stands_in(const diff_side *side);
inline bool diff_side_exists(const diff_side *side) { return side->mode != 0; }
inline bool diff_side_is_dir(const diff_side *side)
{
    return (side->mode & diff_mode_type_mask) == diff_mode_directory;
}

diff_pair *diff_pair_make(diff_queue *queue, diff_side *one, diff_side *two);
void diff_pair_free(diff_pair *pair);
// diff_side_drop_content of both sides.
void diff_pair_drop_contents(diff_pair *pair);
int diff_pair_unchanged(const diff_pair *pair);
int diff_pair_status_known(const diff_pair *pair);
void diff_queue_push(diff_queue *queue, diff_pair *pair);
int diff_queue_all_unchanged();
void diff_queue_sort_by_path();
int diff_compare_texts(const void *a, const void *b);
// Frees every pair and empties the queue.
void diff_queue_clear(diff_queue *queue);

// Producer callbacks.
void diff_queue_change(diff_settings *settings, unsigned old_mode, unsigned new_mode,
                       const content_id *old_id, const content_id *new_id, const char *path,
                       unsigned old_dirty, unsigned new_dirty);
void diff_queue_add_remove(diff_settings *settings, int add_remove, unsigned mode,
                           const content_id *id, const char *path, unsigned dirty);
void diff_queue_unmerged(diff_settings *settings, const char *path, unsigned mode,
                         const content_id *id);

void diff_queue_postprocess(diff_settings *settings);
