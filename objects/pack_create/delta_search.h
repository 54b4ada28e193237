// The delta search of pack creation: which entries are stored as deltas,
// and against which other entries.
//
// The candidates are sorted by type, name hash and size so that similar
// objects meet; a window slides over them, each object trying the ones
// before it in the window as bases and keeping the smallest delta within a
// bound that shrinks with the chain's depth. Found deltas may be kept (and,
// for pack files, compressed) so that writing need not compute them again.
//
// The sorted list is cut into segments whose size depends only on the list
// and the window, never on the thread count; each segment is searched with
// a window of its own. Segments are dealt out to worker threads (a thread
// record per worker with its run of segments; a worker that runs out takes
// half of the untaken segments of the busiest one), so the decisions, and
// the pack written from them, are the same for any number of threads. The
// workers read objects one at a time behind a read lock (the memory-release
// hook may run on any of them: it keeps to the pack windows' own lock); each
// writes only the entries of its own segments. Requires objects/pack_create/pack_create.h, the delta
// encoder (objects/delta/delta.h), the object store, zlib, the progress
// meter and the platform's threads, locks and conditions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "objects/pack_create/pack_create.h"

// Objects smaller than this are never stored as deltas.
constexpr uint64_t packgen_delta_min_size = 50;

// The segment size for a list of count entries and a window of window.
size_t packgen_segment_size(size_t count, int window);
// Cuts the sorted list into segments of about size entries: the start of
// each, then count. A cut moves forward past entries with the name hash
// (when not 0) of the entry before it, so that such runs stay together.
std::vector<size_t> packgen_cut_segments(packgen_entry *const *list, size_t count, size_t size);

// The deepest chain of reused deltas hanging below the entry, counted from
// depth.
int packgen_max_child_depth(const packgen_entry *entry, int depth);

// The whole search: chooses the candidates, sorts them and searches them on
// the configured number of threads. Does nothing when window or depth is 0,
// nor when stored deltas are reused and every candidate is stored whole in
// the one pack they all come from (no object could then gain a delta).
void packgen_search_deltas(packgen_run *run);
