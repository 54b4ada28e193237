// Checking the stat data of many index entries on several threads.
//
// Before a command compares the whole index with the working tree, the
// entries whose stat data show no change (and that cannot have changed
// within the second the index was written) are marked up to date on
// worker threads, one per 500 entries, at least two and at most twenty, each
// over its own consecutive slice; the single-threaded refresh that follows
// skips them. Nothing runs unless core.preloadindex is on. The threads only
// read the entries and set the up-to-date mark in their own slice; they
// never read file contents. Paths are relative to the top of the work
// tree, the current directory. Requires the entry checks
// (index/entry/entry_status.h), the leading-path checks and the platform's
// threads.
#pragma once

struct staging_index;

// The number of threads for an index of count entries: 0 (none) below
// 1000 entries.
int preload_thread_count(unsigned count);
// Reads the index (idx_load), then preload_run_threads: the entry count.
int preload_load_index(staging_index *index, const char *const *prefixes);
// Marks the unchanged entries below the prefixes (null: all) up to date.
void preload_run_threads(staging_index *index, const char *const *prefixes);
