// Reading objects out of pack files.
//
// The packs of the object directory are held in a program-wide list
// (pack_list_head), made on first need. Each pack_handle owns its index,
// mapped whole, and maps its pack file in windows of pack_view_span bytes
// under a limit of pack_mapped_cap bytes mapped in all; the least recently
// used idle window goes first when the limit or the system runs short.
// Deltas are rebuilt through their bases without recursion, along chains of
// up to pack_delta_depth_limit deltas, and recently used bases are kept
// in a 256-slot cache limited to delta_cache_cap bytes. Ids whose entries
// failed to unpack are remembered per pack as bad, so that lookups skip that
// copy. Index and pack files come from other repositories: every size,
// count and offset in them is checked before use, and corrupt data gives an
// error report and a failed result, never a crash. All of it is
// program-wide state for one reader at a time: threads that read objects
// side by side serialise their reads with a lock of their own. Only the
// windows are shared with the memory release hook, which may run on any
// thread at any allocation: the windows, their counts, each pack's
// descriptor and the links of the pack list change only under the
// windows' own lock (taken by the window calls, re-entrant), and a window
// held by a cursor is never released. Requires base/report/memory.h,
// base/report/report.h, base/config/settings.h, base/locations/repo_locations.h,
// objects/delta/delta.h, base/files/file_stamp.h, zlib and the platform's
// file mapping calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"

struct pack_view {
    pack_view *next;
    unsigned char *base;
    uint64_t offset;      // a multiple of half the window span
    uint32_t length;
    unsigned last_use;
    unsigned use_count;   // cursors holding the window
};

constexpr unsigned pack_flag_local = 1;
constexpr unsigned pack_flag_keep = 2;

struct pack_handle {
    pack_handle *next;
    pack_view *windows;
    uint64_t pack_size;           // 0 until known
    const unsigned char *index_data; // null until loaded
    uint32_t index_size;
    uint32_t object_count;
    uint32_t bad_count;
    uint32_t bad_capacity;
    content_id *bad_ids;
    int index_version;
    int64_t modification_time;
    int fd;                       // -1 while closed
    unsigned flags;
    content_id pack_id;
    content_id last_found_id;     // the object the last lookup here found,
    uint64_t last_found_offset;   // at this offset (0: none yet)
    char name[1];                 // the ".pack" path; allocated with room for it
};

// Where a packed object lives.
struct pack_entry {
    uint64_t offset;
    content_id id;
    pack_handle *pack;
};

extern pack_handle *pack_list_head;

// List and handles.
void pack_prepare_list();
// Forgets the reverse indexes and scans again: new packs join, known ones stay.
void pack_rescan_list();
// pack_rescan_list when a pack directory may have changed since the last
// scan (another process wrote or removed a pack there, or it changed too
// recently to tell, base/files/file_stamp.h): 1 when it scanned, else 0.
// For a lookup that found nothing.
int pack_rescan_if_changed();
void pack_scan_directory(const char *object_dir, int local);
pack_handle *pack_alloc_handle(size_t name_length);
pack_handle *pack_make_handle(const char *index_path, size_t path_length, int local);
void pack_link_handle(pack_handle *pack);
// Closes, unmaps, unlinks and frees the pack of that ".pack" path.
void pack_forget_by_name(const char *pack_name);
// Forgets every pack, so that another program may replace or remove the
// files (a Windows program cannot remove a file that another holds open
// or mapped); the next use scans the directories again.
void pack_forget_all();
// The listed pack with that id (made and linked from index_path when it is
// not listed yet) with its index loaded, or null.
pack_handle *pack_handle_from_id(const content_id &pack_id, const char *index_path);
// The first pack from start on (in list order) whose index holds the id.
pack_handle *pack_find_holder_from(const content_id &id, pack_handle *start);

// Paths of the own object directory's pack files by pack id, each in a
// buffer of its own overwritten by the next call.
const char *pack_file_path_for_id(const content_id &pack_id);
const char *packidx_path_for_id(const content_id &pack_id);
int pack_index_exists_for_id(const content_id &pack_id);

// Indexes.
int packidx_load(pack_handle *pack);
int packidx_open_and_check(const char *index_path, pack_handle *pack);
void packidx_unmap(pack_handle *pack);
const unsigned char *packidx_entry_id(pack_handle *pack, uint32_t i);
uint64_t packidx_entry_offset(const pack_handle *pack, uint32_t i);
// The offsets of entries first .. first + count - 1 into out, as
// packidx_entry_offset gives them.
void packidx_entry_offsets(const pack_handle *pack, uint32_t first, uint32_t count, uint64_t *out);
uint64_t packidx_find_offset(const content_id &id, pack_handle *pack);
// The index of key among count ids sorted by bytes, where id_at(i, table)
// gives the i-th; negative when none is equal.
long id_table_bsearch(const unsigned char *key, const void *table, size_t count,
                      const unsigned char *(*id_at)(size_t i, const void *table));
// The position of id among the entries [low, high) of a table of n
// entries of entry_size bytes whose ids start id_offset bytes in; negative
// when absent. Guesses by the ids' values instead of halving.
long packidx_interpolation_search(const unsigned char *table, size_t entry_size,
                                  size_t id_offset, uint32_t low, uint32_t high, uint32_t n,
                                  const unsigned char *id);
// The variables that trace index lookups and choose the guessing search.
extern const char pack_lookup_trace_variable[];
extern const char pack_lookup_guess_variable[];

// Bad-object marks.
void pack_mark_bad_object(pack_handle *pack, const content_id &id);
bool pack_is_bad(const pack_handle *pack, const content_id &id);

// Windows.
int pack_open_file(pack_handle *pack);
unsigned char *pack_use_window(pack_handle *pack, pack_view **cursor, uint64_t offset,
                               size_t *available);
// pack_use_window for a reader that goes through the pack forward and does
// not come back: the window the cursor leaves is unmapped at once unless
// another cursor holds it, so that reading a large entry keeps one window
// mapped rather than pack_mapped_cap bytes of them.
unsigned char *pack_use_window_onward(pack_handle *pack, pack_view **cursor, uint64_t offset,
                                      size_t *available);
void pack_cursor_release(pack_view **cursor);
void pack_close_windows(pack_handle *pack);
int pack_release_lru_window(pack_handle *pack, int keep_fd);
void pack_release_windows(size_t bytes, int keep_fd);
// The object store's memory release hook (base/report/memory.h), installed
// at start-up: releases idle windows of every pack, closing the files left
// without windows, until bytes are freed or no window is idle.
void pack_release_idle_windows(size_t bytes);
void pack_report_window_stats();
// Holds the windows' lock while in scope: around changes to the links of
// the pack list and to a pack's descriptor outside the window calls.
struct pack_windows_held {
    pack_windows_held();
    ~pack_windows_held();
    pack_windows_held(const pack_windows_held &) = delete;
    pack_windows_held &operator=(const pack_windows_held &) = delete;
};

// Entries.
int pack_find_entry(const content_id &id, pack_entry *entry);
// 1 when some pack holds a usable copy of the id.
int odb_is_packed(const content_id &id);
int pack_read_entry_header(pack_handle *pack, pack_view **cursor, uint64_t *position,
                           uint64_t *size);
uint64_t pack_delta_base_offset(pack_handle *pack, pack_view **cursor, uint64_t *position,
                                int type, uint64_t entry_offset);
void *pack_inflate_entry(pack_handle *pack, pack_view **cursor, uint64_t position, uint64_t size);
// An offset at which an entry can start: after the pack header and at least
// the trailer's length before the end.
bool pack_entry_offset_usable(const pack_handle *pack, uint64_t offset);
// Whether size inflated bytes can come from stored bytes (zlib inflates one
// byte into about a thousand at most); larger claims are damage.
bool pack_size_fits_stored(uint64_t size, uint64_t stored);
// The result size recorded at the start of the delta data at position, in
// *size: 0, or -1 with an error when the delta data is damaged.
int pack_delta_result_size(pack_handle *pack, pack_view **cursor, uint64_t position,
                           uint64_t *size);
// The type (1-4) of the object at that offset, following delta bases, with
// its size in *size when size is not null; -1 when it cannot be told.
int pack_entry_type_and_size(pack_handle *pack, uint64_t offset, uint64_t *size);
// The object at that offset, in a new NUL-terminated buffer, with its type
// (1-4) and size; null with an error report when it cannot be unpacked.
void *pack_unpack_entry(pack_handle *pack, uint64_t offset, int *type, size_t *size);
// The same through the delta-base cache (keep: a hit stays cached).
void *pack_cached_unpack(pack_handle *pack, uint64_t offset, int *type, size_t *size, int keep);
// Finds and unpacks the object: null when no pack holds a usable copy (a
// copy that fails to unpack is marked bad and the other packs are tried).
void *pack_read_object(const content_id &id, int *type, size_t *size);

// Reverse index: per pack, its objects sorted by offset, then an entry
// {pack size - 20, -1} for the trailer, so that an object's stored length is
// the next entry's offset less its own.
struct revindex_entry {
    uint64_t offset;
    int64_t position; // in the index, -1 for the trailer
};
// The entry of the object at that offset (the pack must be in the list when
// the first reverse index is made); null with an error when no object
// starts there.
const revindex_entry *pack_revindex_find(pack_handle *pack, uint64_t offset);
// Forgets every reverse index (before the list is scanned again).
void pack_free_reverse_indexes();
// Set by pack creation: each entry's CRC-32 is checked before unpacking
// (version 2 indexes only).
extern int pack_revindex_wanted;

// The delta-base cache.
void pack_cache_put(pack_handle *pack, uint64_t offset, void *data, size_t size, int type);
void *pack_cache_take(pack_handle *pack, uint64_t offset, int *type, size_t *size, int keep);
void pack_clear_delta_cache();
