// Pack creation: the objects a new pack will hold and the settings it is
// made with.
//
// A packgen_run is one run of pack creation. It holds the settings, the
// table of packgen_entry records (one per object, in the order they were
// added, found by id through an open-addressed slot table), the preferred
// bases (objects the receiver of a pack already has: never written, but
// usable as delta bases of a pack sent on standard output) and the run's
// counters. Collecting fills the table; the reuse check then records
// where each object is already stored and which stored deltas can be
// copied as they are; the delta search (objects/pack_create/delta_search.h)
// and the writer (objects/pack_create/pack_create_write.h) follow. Links
// between entries are made only once the table is complete, so the table
// may grow while objects are collected. Program-wide state is touched from
// one thread at a time: the delta search, the type lookups of the reuse
// check and the compression ahead of writing run on several threads, each
// writing only the entries it was given and reading the store behind a
// lock (packgen_read_object, packgen_object_type). Requires the pack
// reader (objects/pack/pack_read.h), the object store, the tree reader,
// base/report/memory.h, base/report/report.h and base/output/progress.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/output/progress.h"
#include "base/text/hex.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_write.h"
#include "platform/platform.h"

// The write offset of an entry written into an earlier pack of a split.
constexpr uint64_t packgen_written_earlier = ~uint64_t{0};

struct packgen_entry {
    // The record the index writer reads: id, CRC-32 of the entry as written
    // (when writing to a file) and its offset in the pack being written (0
    // while not written).
    packidx_record idx;
    uint64_t size;                 // the object's size, or a reused delta's size
    pack_handle *source_pack;      // a pack that holds the object, or null
    uint64_t source_offset;
    packgen_entry *delta_base;     // stored as a delta of this entry, or null
    packgen_entry *delta_child;    // first entry reusing a stored delta on this one
    packgen_entry *delta_sibling;  // next entry with the same base
    void *cached_delta;            // the delta the search found, or null
    uint64_t delta_size;           // of the uncompressed delta
    uint64_t compressed_delta_size; // 0 while the cached delta is not compressed
    void *compressed_whole;        // the whole object compressed ahead of writing, or null
    uint64_t compressed_whole_size;
    uint32_t name_hash;
    int type;                      // 1-4; 6 or 7 for a reused delta; negative: unknown
    int source_type;               // the type field of the stored entry's header
    uint8_t source_header_length;  // the stored header with its base reference
    uint8_t preferred_base;        // not written; may serve as a delta base
    uint8_t no_delta;              // never stored as a delta
};

// A tree offered as a preferred base, with its data.
struct packgen_base_tree {
    packgen_base_tree *next;
    content_id id;
    void *data;
    unsigned long size;
};

// Subtrees read while finding preferred bases by path.
struct packgen_tree_cache_slot {
    content_id id;
    int references;
    int temporary;
    void *data;
    unsigned long size;
};
constexpr size_t packgen_tree_cache_size = 256;

// Progress: 0 off, 1 on (not while writing to standard output), 2 always.
constexpr int packgen_progress_off = 0;
constexpr int packgen_progress_on = 1;
constexpr int packgen_progress_all = 2;

struct packgen_settings {
    int window = 10;
    int depth = 50;
    unsigned long window_memory = 0;        // bytes; 0: no limit
    int level = -1;                         // -1: the library's default, else 0-9
    int level_configured = 0;               // the command's own key was set
    unsigned long delta_cache_limit = 256ul << 20; // bytes; 0: no limit
    unsigned long delta_cache_threshold = 1000;    // deltas below this are always kept
    int threads = 0;                        // 0: one per processor
    unsigned long size_limit = 0;           // bytes per pack; 0: no limit
    int size_limit_given = 0;               // as an option
    // Options.
    int non_empty = 0;
    int local = 0;
    int incremental = 0;
    int honour_keep = 0;
    int reuse_delta = 1;
    int reuse_object = 1;
    int offset_deltas = 0;
    int to_stdout = 0;
    int progress = packgen_progress_off;
};

struct packgen_run {
    packgen_settings settings;

    std::vector<packgen_entry> entries;     // table order
    std::vector<uint32_t> slots;            // 1-based entry indexes, 0 free
    uint32_t to_write = 0;                  // entries that are not preferred bases
    int linked = 0;                         // set once links between entries exist

    // Preferred bases.
    packgen_base_tree *base_trees = nullptr;
    int base_trees_offered = 0;
    packgen_tree_cache_slot tree_cache[packgen_tree_cache_size] = {};
    std::vector<uint32_t> path_hashes;      // descending

    // Called with an entry's path name: non-zero when the path's settings
    // forbid storing it as a delta. Null: no path forbids it.
    int (*path_forbids_delta)(const char *path) = nullptr;
    // The path names of entries, each ended by a NUL, and for each named
    // entry the offset of its name there with its entry number, until
    // packgen_apply_path_settings asks about each name once, in name order.
    std::string entry_names;
    std::vector<std::pair<uint32_t, uint32_t>> named_entries;

    progress_meter *progress = nullptr;     // the running meter, if any

    // Counters of the writer.
    uint32_t written = 0;
    uint32_t written_deltas = 0;
    uint32_t reused = 0;
    uint32_t reused_deltas = 0;
};

// The name hash of a path: white space is skipped, and later bytes weigh
// more, so that files of the same name sort together. 0 for no name.
uint32_t packgen_name_hash(const char *name);

// Makes room for count entries in all, so that the table does not grow
// until that many are in.
void packgen_expect_entries(packgen_run *run, size_t count);
// The entry of the id, or null.
packgen_entry *packgen_find_entry(packgen_run *run, const content_id &id);
// Adds the object (type 0 or negative when unknown, name or null): 1 when a
// new entry was added, 0 otherwise. An object already in the table becomes
// a preferred base when offered as one. With the local, incremental and
// honour-keep options objects held where those options say are left out.
int packgen_add_entry(packgen_run *run, const content_id &id, int type, const char *name,
                      int preferred);
// Marks the entries whose path names forbid deltas (path_forbids_delta),
// asking once for each name. Names are asked about in sorted order, so
// that the settings of each directory are read once.
void packgen_apply_path_settings(packgen_run *run);

// Preferred bases. A tree (or the tree of a commit) offered by the other
// side: at most window of them are kept.
void packgen_add_base_tree(packgen_run *run, const content_id &id);
// Adds, from every preferred-base tree, the object at path as a preferred
// base (each path hash is looked up once).
void packgen_add_bases_for_path(packgen_run *run, const char *path);
// Frees the preferred-base trees, the subtree cache and the path hashes.
void packgen_release_bases(packgen_run *run);

// Records for each entry where it is stored, its type and size, and which
// stored deltas can be copied as they are (their bases being entries too).
void packgen_check_reuse(packgen_run *run);

// compat_sort comparisons over arrays of entry pointers: entries in no pack
// first by id, then by pack and offset; and the order of the
// delta search: type, name hash and size descending, preferred bases first,
// then table order.
int packgen_cmp_reuse_order(const void *a, const void *b);
int packgen_cmp_delta_order(const void *a, const void *b);

// Reads an object for one of several threads: the store is consulted
// under lock (when given), and a loose object's file is inflated after the
// lock is released, so that threads inflate side by side. As
// odb_read_object: null for a missing object.
void *packgen_read_object(thr_mutex *lock, const content_id &id, int *type, unsigned long *size);

// The type (and size) of an object for one of several threads, as
// odb_object_type gives it; a loose object's header is read without the
// lock.
int packgen_object_type(thr_mutex *lock, const content_id &id, unsigned long *size);

// Runs task(index, data) for every index below count on up to threads
// threads (the calling thread among them); each index is taken once.
void packgen_run_parallel(size_t threads, size_t count, void (*task)(size_t index, void *data),
                          void *data);
// The thread count of the settings: the processor count for 0.
size_t packgen_thread_count(const packgen_settings &settings);

// Compresses size bytes at *buffer at the level (-1 or 0-9), replacing the
// buffer with a new one holding the compressed bytes: their count.
uint64_t packgen_deflate_buffer(void **buffer, uint64_t size, int level);

// Frees every cached delta and the table.
void packgen_release(packgen_run *run);
