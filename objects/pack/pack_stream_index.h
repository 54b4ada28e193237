// The pack stream indexer: reads a pack once, checks and resolves it.
//
// An idxbuild_state reads a pack through one 4096-byte buffer, from a pack
// file or from a stream that it stores into a pack file on the way. Every
// consumed byte passes once through the running CRC-32 of the current entry
// and the SHA-1 of the stream. The first pass parses each entry header and
// base reference, inflates the data (checking its size) and hashes whole
// objects as they stream by; delta data is not kept. Delta resolution then
// walks each whole object's descendants depth first, keeping base data only
// along the chain being resolved within delta_cache_cap and rebuilding
// dropped bases from the chain's root; every entry is re-read from the pack
// file when needed. A chain longer than pack_delta_depth_limit is refused.
// With several threads, the first pass writes out and hashes the stream and
// takes the entries' CRC-32 on a thread of its own, another syncs the
// stored pack as it grows, and in strict mode a third checks the whole
// objects in pack order. The whole objects' descendants may be resolved on several threads, each
// taking whole objects in pack order and holding its own chain within its
// share of the cache; the ids, and so the index, are the same for any number
// of threads, and the error told is the one met first in pack order. A thin
// pack can be completed with bases from the local object store, appended as
// whole entries. Input is taken as hostile: every
// count, size, offset and distance is checked before use, and memory grows
// only with the bytes actually read.
//
// The routines return 0, or -1 with a message in the state's error text;
// the command that wraps them makes that fatal. Requires base/report/memory.h,
// base/files/io.h, base/output/progress.h, objects/hash/checksum_writer.h, objects/delta/delta.h,
// objects/store/object_store.h, objects/pack/pack_write.h, objects/sha1.h, zlib and
// the platform's threads and locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/output/progress.h"
#include "objects/hash/sha1.h"
#include "objects/pack/pack_write.h"
#include "platform/platform.h"

constexpr size_t idxbuild_buffer_size = 4096;

// One pack entry.
struct idxbuild_object {
    packidx_record entry;   // id (filled for a delta once resolved), CRC-32, offset
    uint32_t size;          // inflated size of the entry's data
    uint32_t header_length; // header and base reference
    int pack_type;          // 1-4, 6 offset delta, 7 reference delta
    int object_type;        // the type of the object, 6 or 7 while unresolved
};

// One delta entry: its base's id, or its base's offset in native byte order
// followed by zeros, and the delta's object number.
struct idxbuild_delta {
    unsigned char base_key[content_id_size];
    uint32_t object_number;
};

// One object on the chain being resolved; the record below it on the chain
// is its base.
struct idxbuild_base {
    uint32_t object;        // object number
    unsigned char *data;    // full content, owned, or null when not cached
    size_t size;
    // The deltas of this base not yet visited: reference run, then offset run.
    long ref_next, ref_last;
    long ofs_next, ofs_last;
};

// The locks of a resolution on several threads: the object store and the
// strict checks, the positioned reads of the pack file, and the taking of
// whole objects and reference deltas with the counts and the meter.
struct idxbuild_locks {
    thr_mutex store;
    thr_mutex read;
    thr_mutex share;
};

// The writer of the first pass on a thread of its own (pack_stream_sink).
struct idxbuild_sink;
// The thread that syncs the stored pack as it is written (pack_stream_flush).
struct idxbuild_flusher;
// The thread of the first pass's strict checks (pack_stream_checker).
struct idxbuild_checker;

// Flag bits of the indexer.
constexpr int idxbuild_strict = 1;   // check structure and links
constexpr int idxbuild_verbose = 2;  // show progress meters

struct idxbuild_state {
    // Input.
    unsigned char buffer[idxbuild_buffer_size];
    uint32_t consumed;        // first unconsumed byte in buffer
    uint32_t buffered;        // unconsumed bytes in buffer
    uint64_t stream_offset;   // bytes consumed since the start of the stream
    uint64_t bytes_read;      // bytes read from the input descriptor
    uint32_t crc;             // of the bytes consumed since the last reset (the sink's
                              // while there is one)
    sha1_state sha;           // of every consumed byte
    int input_fd;
    int output_fd;            // the stored pack in stream mode, else -1
    int pack_fd;              // where entries are re-read from
    const char *pack_name;    // for messages
    int flags;
    progress_meter *progress;

    // Entries: object_count records and the end record after them.
    idxbuild_object *objects;
    size_t object_capacity;
    uint32_t object_count;    // from the header; grows when a thin pack is completed
    uint32_t entries_read;
    idxbuild_delta *deltas;
    size_t delta_capacity;
    uint32_t delta_count;
    uint32_t resolved_count;
    uint64_t cached_bytes;
    uint64_t cache_cap;       // bytes of base data the chain may hold
    int threads;              // resolution threads; 0 or 1: the calling thread
    idxbuild_sink *sink;      // during a first pass on several threads, else null
    idxbuild_flusher *flusher; // from a first pass on several threads that stores a stream
    idxbuild_checker *checker; // during a strict first pass on several threads, else null
    idxbuild_locks *locks;    // while several threads resolve, else null

    // The chain being resolved.
    idxbuild_base *chain;
    size_t chain_length;
    size_t chain_capacity;
    size_t trim_from;         // no record below this one holds data

    // Which loose fan-out directories (by an id's first byte) existed when
    // the first object was checked against the store: an id whose directory
    // did not exist is looked for in the packs only.
    bool loose_dirs_listed;
    bool loose_dir_present[256];

    unsigned char pack_sha1[sha1_digest_size]; // the pack's checksum
    char error[1024];
};

// Prepares the state: input from input_fd; output_fd (or -1) receives the
// stream; entries are re-read from pack_fd. The state must be zeroed or
// released before.
void idxbuild_init(idxbuild_state *state, int input_fd, int output_fd, int pack_fd,
                   const char *pack_name, int flags);
// Frees everything the state holds (descriptors stay open).
void idxbuild_release(idxbuild_state *state);
// Places a pack header that the caller has already read into the buffer.
void idxbuild_preload_header(idxbuild_state *state, uint32_t version, uint32_t count);

// Input: a pointer to at least n buffered bytes, or null after an error.
const unsigned char *idxbuild_fill_input(idxbuild_state *state, size_t n);
int idxbuild_use_input(idxbuild_state *state, size_t n);
// Writes out and hashes the consumed bytes (on the sink's thread while
// there is one: then they are written once idxbuild_sink_drain returns).
int idxbuild_flush_input(idxbuild_state *state);

// A helper thread of the first pass with the lock and the condition it
// waits on. Start: sets them up and launches main(argument); 0, or -1 with
// nothing left set up. End: sets *flag under the lock, wakes the thread,
// waits for its end and tears the lock and the condition down.
struct idxbuild_helper {
    thr_mutex lock;
    cond_var changed;
    thread_record thread;
};
int idxbuild_helper_start(idxbuild_helper *helper, void *(*main)(void *), void *argument);
void idxbuild_helper_end(idxbuild_helper *helper, bool *flag);

// The sink: bytes given to it are written to output_fd (unless -1) and fed
// to sha on its thread, in order, and the count written is told to the
// flusher (unless null). The bytes from the first byte given on are stream
// offset 0 on; each entry's start is marked before any of its bytes are put,
// and the sink takes the entry's CRC-32 up to the next start or the last
// byte. Start: null when no thread can be had. Put, drain (wait until every
// byte is written) and stop (write the rest, end the thread, give the first
// count entries their CRC-32, free the sink) return 0, or -1 with errno
// after a failed write.
idxbuild_sink *idxbuild_sink_start(int output_fd, sha1_state *sha, idxbuild_flusher *flusher);
int idxbuild_sink_put(idxbuild_sink *sink, const unsigned char *data, size_t size);
void idxbuild_sink_mark(idxbuild_sink *sink, uint64_t offset);
int idxbuild_sink_drain(idxbuild_sink *sink);
int idxbuild_sink_stop(idxbuild_sink *sink, idxbuild_object *objects, uint32_t count);

// The flusher syncs fd on a thread of its own each time another step of
// bytes has been written, and once more after complete. Start: null when no
// thread can be had. Note: the bytes written so far. Stop: waits for the
// last sync and frees the flusher; 0, or -1 with errno of the first failed
// sync.
idxbuild_flusher *idxbuild_flusher_start(int fd);
void idxbuild_flusher_note(idxbuild_flusher *flusher, uint64_t written);
void idxbuild_flusher_complete(idxbuild_flusher *flusher);
int idxbuild_flusher_stop(idxbuild_flusher *flusher);

// The checker takes the whole objects of the first pass in pack order once
// each has passed the comparison with a stored object of its id, and runs
// the strict checks on them on a thread of its own, one at a time in that
// order. Start: null when no thread can be had. Put takes data (null for a
// blob): 0, or -1 once a check has failed (what comes after the failing
// object is dropped unchecked). Stop checks what still waits, ends the
// thread and frees the checker: 0, or -1 with the failed check's message
// in error.
idxbuild_checker *idxbuild_checker_start();
int idxbuild_checker_put(idxbuild_checker *checker, const content_id &id, int type,
                         unsigned char *data, size_t size);
int idxbuild_checker_stop(idxbuild_checker *checker, char *error, size_t error_size);

// Header, every entry, the trailer and the end of the input. On several
// threads a stored stream is synced meanwhile by state->flusher, which the
// caller stops (or idxbuild_release does).
int idxbuild_parse_pack(idxbuild_state *state);
// Resolves every delta whose base is in the pack; leaves the rest.
int idxbuild_resolve_deltas(idxbuild_state *state);
// Appends the missing bases of reference deltas from the local object store
// through a checksum writer on the output, resolves what they allow and
// fixes the pack's header and trailer. Stream mode only.
int idxbuild_complete_thin(idxbuild_state *state);
// Deltas still unresolved.
uint32_t idxbuild_unresolved(const idxbuild_state *state);
// The entry's data inflated from the pack file, in a new buffer of size + 1
// bytes (NUL at the end); null after an error.
unsigned char *idxbuild_reread_object(idxbuild_state *state, uint32_t object_number);

// The object's id is in its record: checks it against a stored object of
// that id and, in strict mode, its structure. data may be null for a whole
// object, which is then re-read from the pack when its bytes are needed.
int idxbuild_verify_object(idxbuild_state *state, uint32_t object_number, int type,
                           unsigned char *data, size_t size);
// An error in the entry at offset: -1.
int idxbuild_fail_at_offset(idxbuild_state *state, uint64_t offset, const char *format, ...)
    VOK_PRINTF(3, 4);

// Strict mode: checks one object's structure and marks its links (data is
// the caller's), and after resolution checks that every linked object is
// present with the type the links say.
int idxbuild_verify_strict(idxbuild_state *state, const content_id &id, int type,
                           unsigned char *data, size_t size);
int idxbuild_check_connectivity(idxbuild_state *state);

// Sets the error text: -1.
int idxbuild_fail(idxbuild_state *state, const char *format, ...) VOK_PRINTF(2, 3);
