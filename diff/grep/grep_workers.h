// Searching files and blobs on worker threads, with the output in queue
// order.
//
// The main thread queues each file or blob (grep_workers_queue_*); eight
// workers, each with its own compiled copy of the settings, read and search
// them and collect each item's output in its slot of a work ring
// (base/process/work_ring.h) of 128. The main thread writes a finished slot
// to standard output once every older slot has been written, so the output
// is the same as a search on one thread. A small blob's read is planned by
// the main thread as it is queued (objects/store/blob_read_plan.h; the
// blobs of one tree in the order of the pack), the worker inflates it and
// applies its deltas, and the main thread ends the read (handing rebuilt
// bases to the cache) when it writes the item out; other object reads (grep_read_object_locked)
// find packed objects and copy their stored bytes, or name loose files,
// under one lock, and inflate them (reading a loose file too) outside it.
// A blob that several paths hold is searched once: the other paths, kept
// out of the ring, get that search's output under their own names when the
// main thread writes them out (diff/grep/grep_result_share.h).
// Also the readers of one working-tree file and of one blob, used with and
// without threads. Requires the work ring, the blob read plan, the object
// store, diff/grep/grep_engine.h and diff/grep/grep_result_share.h.
#pragma once

#include <cstddef>

#include "base/text/hex.h"

struct search_settings;

constexpr int grep_item_blob = 0;
constexpr int grep_item_file = 1;

constexpr int grep_worker_count = 8;

// 1 while the workers run.
extern int grep_workers_running;

// Starts the workers, each with a copy of settings (not yet compiled).
// separator_wanted: a separator line goes between the outputs of two items.
void grep_workers_start(const search_settings *settings, int separator_wanted);
// Queues one item, waiting while the ring is full; takes name and, for a
// file, path (both allocated).
void grep_workers_queue_blob(char *name, const content_id &id);
// Queues blobs in the order given (taking each name), after planning their
// reads in the order they are stored in the packs.
struct grep_blob_entry {
    char *name;
    content_id id;
};
void grep_workers_queue_blobs(const grep_blob_entry *entries, size_t count);
void grep_workers_queue_file(char *name, char *path);
// Waits until every item is written out, ends the workers and returns the
// OR of their results.
int grep_workers_finish();

// The object; while the workers run, located under the object-read lock and
// read and inflated outside it.
void *grep_read_object_locked(const content_id &id, int *type, unsigned long *size);
// The object-read lock, for reads of the main thread while the workers run
// (no-ops otherwise).
void grep_read_lock_take();
void grep_read_lock_release();
// A blob's content (NUL-terminated), or null after an error naming name and
// the id.
char *grep_read_blob_checked(const content_id &id, unsigned long *size, const char *name);
// A regular file's content (NUL-terminated), or null: silently for a
// missing file or one that is not a regular file, after an error naming
// the path otherwise (a file too large to hold in memory included).
char *grep_read_worktree_file(const char *path, size_t *size);
