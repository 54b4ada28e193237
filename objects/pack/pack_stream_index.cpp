// The pack stream indexer's input buffer, first pass and object checks.
#include "objects/pack/pack_stream_index.h"

#include <cerrno>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "base/files/io.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "objects/hash/content_id.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_read.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

// Reads a pack stream in one pass, writes and hashes its bytes, and records for each entry its
// offset, header length and size, with an id for whole objects and a base key for deltas. All
// input goes through one buffer: idxbuild_fill_input shows unread bytes, idxbuild_use_input marks
// them consumed, and idxbuild_flush_input passes the consumed ones to the sink or the output.
// idxbuild_parse_pack runs the pass and then checks the trailer, so idxbuild_init must come first.
// Whole objects are compared with the store as they pass, while deltas are only listed. A failure
// leaves its message in state->error and comes back as -1 or null.
int idxbuild_fail(idxbuild_state *state, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(state->error, sizeof state->error, format, args);
    va_end(args);
    return -1;
}

// The caller's message is formatted on its own first, since its arguments cannot be joined with
// the offset prefix in a single call. A message longer than the local buffer is cut, not overrun.
int idxbuild_fail_at_offset(idxbuild_state *state, uint64_t offset, const char *format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    return idxbuild_fail(state, "bad pack entry at offset %llu: %s",
                         static_cast<unsigned long long>(offset), message);
}

namespace {

uint32_t crc_over(uint32_t crc, const unsigned char *data, size_t length)
{
    // zlib takes the length as an unsigned int; idxbuild_use_input passes no more than the 32-bit
    // count of buffered bytes. A null pointer with length 0 yields the starting value.
    return static_cast<uint32_t>(crc32(crc, data, static_cast<unsigned>(length)));
}

bool is_delta(int pack_type)
{
    return pack_type == pack_type_offset_delta || pack_type == pack_type_ref_delta;
}

// Makes room for the record after the last one in use (the end record).
void reserve_objects(idxbuild_state *state, size_t needed)
{
    // needed is a number of records, not an index: entry i asks for i + 2, itself and the end
    // record. Growing may move the array, so pointers into it are taken after this call.
    mem_grow_array(state->objects, needed, state->object_capacity);
}

// Reads one byte of the entry being parsed: the byte, or -1.
int next_byte(idxbuild_state *state)
{
    const unsigned char *at = idxbuild_fill_input(state, 1);
    if (!at)
        return -1;
    int byte = *at;
    if (idxbuild_use_input(state, 1))
        return -1;
    // The value is 0 to 255, so -1 stays free to mean failure.
    return byte;
}

// Inflates the entry's data from the input: exactly object->size bytes.
// The bytes go through sha when given, and are kept in *kept when it is not
// null (a new buffer with a NUL after the data).
int inflate_from_input(idxbuild_state *state, const idxbuild_object *object, sha1_state *sha,
                       unsigned char **kept)
{
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return idxbuild_fail_at_offset(state, object->entry.offset, "cannot start inflating");
    const uint64_t size = object->size;
    unsigned char scratch[16384];
    unsigned char *data = nullptr;
    uint64_t capacity = 0;
    uint64_t produced = 0;
    int status = Z_OK;
    int result = 0;
    // Each round offers inflate whatever is buffered, so an entry may span many refills. The loop
    // ends at the stream's end, on an error, or as soon as one byte too many comes out.
    while (status == Z_OK) {
        const unsigned char *in = idxbuild_fill_input(state, 1);
        if (!in) {
            result = -1;
            break;
        }
        unsigned char *out = scratch;
        uint64_t room = sizeof scratch;
        if (kept) {
            // The buffer grows with what the stream yields, never beyond one
            // byte more than the size recorded (to see an overlong stream).
            if (produced == capacity) {
                // For a size of 100000 the capacity goes from 65536 to 100001, not 131072. A
                // header that claims a huge size thus costs memory only as data really arrives.
                uint64_t next = capacity ? capacity * 2 : 65536;
                if (next > size + 1)
                    next = size + 1;
                data = static_cast<unsigned char *>(mem_resize(data, static_cast<size_t>(next)));
                capacity = next;
            }
            out = data + produced;
            room = capacity - produced;
        }
        // One byte beyond the size is offered: for size 10 the first call has room for 11, and an
        // eleventh byte proves the stream overlong. It also keeps the room above zero once all
        // data is out, when inflate may still have to read the stream's end.
        if (room > size - produced + 1)
            room = size - produced + 1;
        stream.next_in = const_cast<unsigned char *>(in);
        stream.avail_in = state->buffered;
        stream.next_out = out;
        stream.avail_out = static_cast<unsigned>(room);
        status = inflate(&stream, Z_NO_FLUSH);
        // inflate stops at the end of its stream, so only the bytes it took are consumed. The rest
        // stays in the buffer as the start of the next entry or the trailer.
        size_t took = state->buffered - stream.avail_in;
        if (idxbuild_use_input(state, took)) {
            result = -1;
            break;
        }
        size_t made = static_cast<size_t>(room - stream.avail_out);
        if (sha)
            sha1_feed(sha, out, made);
        produced += made;
        if (produced > size)
            break;
    }
    inflateEnd(&stream);
    // Both conditions are needed: a stream can end early with too few bytes, or reach the right
    // size without having ended. An earlier failure keeps its own message.
    if (!result && (status != Z_STREAM_END || produced != size))
        result = idxbuild_fail_at_offset(state, object->entry.offset,
                                "inflate returned %d with %llu of %llu bytes", status,
                                static_cast<unsigned long long>(produced),
                                static_cast<unsigned long long>(size));
    if (result) {
        free(data);
        return -1;
    }
    if (kept) {
        // Makes the buffer exactly size + 1. Data of 65536 bytes can end with a capacity of 65536,
        // which has no place for the NUL; *kept is set only here, so it is untouched on failure.
        data = static_cast<unsigned char *>(mem_resize(data, static_cast<size_t>(size) + 1));
        data[size] = '\0';
        *kept = data;
    }
    return 0;
}

// The id of an object as its content streams by: the header goes first.
void start_object_hash(sha1_state *sha, int type, uint32_t size)
{
    char header[odb_header_size];
    int length = snprintf(header, sizeof header, "%s %u", odb_type_word(type), size);
    sha1_start(sha);
    // The NUL that ends the header is part of the hash: a blob of 5 bytes starts with "blob 5" and
    // feeds 7 bytes. The size must therefore be known before any content is hashed.
    sha1_feed(sha, header, static_cast<size_t>(length) + 1);
}

// Whether the store (own or alternate, packed or loose) holds id. The loose
// fan-out directories are looked at once per run instead of one stat per
// object; a directory made by another process meanwhile holds nothing this
// pack must be compared with.
bool stored_already(idxbuild_state *state, const content_id &id)
{
    pack_entry entry;
    if (pack_find_entry(id, &entry))
        return true;
    if (!state->loose_dirs_listed) {
        state->loose_dirs_listed = true;
        odb_load_alternates();
        const std::string objects = repo_object_dir_path();
        for (int byte = 0; byte < 256; byte++) {
            char name[4];
            snprintf(name, sizeof name, "/%02x", byte);
            std::string dir = objects + name;
            file_status st;
            // With alternates every directory counts as present.
            state->loose_dir_present[byte] = alt_dir_list_head || !win_stat_follow(dir.c_str(), &st);
        }
    }
    // The id's first byte picks the directory, so byte 163 stands for "/a3". A missing directory
    // answers for all its ids without a look at the file system.
    return state->loose_dir_present[id.hash[0]] && loose_exists(id);
}

} // namespace

namespace {

// An object of the entry's id already stored must be the same object.
int check_stored(idxbuild_state *state, uint32_t number, int type, unsigned char *data,
                 size_t size)
{
    // data is null when the content was hashed as it streamed by and not kept. It is then read
    // back from the pack, but only if the stored object has the same type and size.
    idxbuild_object *object = &state->objects[number];
    const content_id &id = object->entry.id;
    if (stored_already(state, id)) {
        int stored_type = 0;
        unsigned long stored_size = 0;
        void *stored = odb_read_object(id, &stored_type, &stored_size, nullptr);
        if (!stored)
            return idxbuild_fail(state, "cannot read existing object %s", hex_from_content_id(id));
        bool same = stored_type == type && stored_size == size;
        if (same) {
            unsigned char *own = data;
            if (!own) {
                // The entry's last bytes may still sit in the input buffer or wait in the sink.
                // Both must reach the file, in this order, before the entry can be read back from
                // it.
                if (idxbuild_flush_input(state) ||
                    (state->sink && idxbuild_sink_drain(state->sink) &&
                     idxbuild_fail(state, "cannot write %s: %s", state->pack_name,
                                   strerror(errno)))) {
                    free(stored);
                    return -1;
                }
                own = idxbuild_reread_object(state, number);
            }
            same = own && memcmp(own, stored, size) == 0;
            if (own != data)
                free(own);
            // A failed read-back has already left its message, so it returns here and is not
            // reported as a collision. Only a buffer made in this function is freed; the caller
            // keeps its own.
            if (!own) {
                free(stored);
                return -1;
            }
        }
        free(stored);
        if (!same)
            return idxbuild_fail(state, "object %s collides with a different stored object of that id", hex_from_content_id(id));
    }
    return 0;
}

int verify_object(idxbuild_state *state, uint32_t number, int type, unsigned char *data,
                  size_t size)
{
    // The comparison with the store comes first, so an id collision is reported before any strict
    // check looks at the content.
    if (check_stored(state, number, type, data, size))
        return -1;
    if (state->flags & idxbuild_strict)
        return idxbuild_verify_strict(state, state->objects[number].entry.id, type, data, size);
    return 0;
}

} // namespace

int idxbuild_verify_object(idxbuild_state *state, uint32_t number, int type, unsigned char *data,
                           size_t size)
{
    // The store and the strict checks' object records serve one thread at
    // a time.
    if (state->locks)
        thr_lock_take(&state->locks->store);
    // The result is held until the lock is released, so a failed check does not leave the store
    // locked for other threads. Without locks the check simply runs.
    int result = verify_object(state, number, type, data, size);
    if (state->locks)
        thr_lock_release(&state->locks->store);
    return result;
}

namespace {

// One entry of the first pass, at the current stream offset.
int parse_entry(idxbuild_state *state, uint32_t number)
{
    idxbuild_object *object = &state->objects[number];
    memset(object, 0, sizeof *object);
    const uint64_t offset = state->stream_offset;
    object->entry.offset = offset;
    // The CRC restarts with each entry and covers its header as well as its data. When a sink is
    // in use, idxbuild_use_input leaves this value alone and the sink is told where the entry
    // begins.
    state->crc = crc_over(0, nullptr, 0);
    if (state->sink)
        idxbuild_sink_mark(state->sink, offset);

    int byte = next_byte(state);
    if (byte < 0)
        return -1;
    // The first byte holds the type in bits 4 to 6 and the low four bits of the size; each
    // following byte adds seven higher bits. The bytes 0xb5 0x0a give type 3 and size 5 + (10 <<
    // 4) = 165.
    int type = (byte >> 4) & 7;
    uint64_t size = byte & 15;
    unsigned shift = 4;
    while (byte & 0x80) {
        // The shift is 4 for the first continuation byte and grows by 7, so this test refuses the
        // first byte beyond the permitted number.
        if (shift > 4 + 7 * (pack_header_max_continuations - 1))
            return idxbuild_fail_at_offset(state, offset, "entry header too long");
        byte = next_byte(state);
        if (byte < 0)
            return -1;
        size += uint64_t(byte & 0x7f) << shift;
        shift += 7;
    }
    object->size = static_cast<uint32_t>(size);
    // The data must fit in memory with a NUL after it.
    if (size >= SIZE_MAX)
        return idxbuild_fail_at_offset(state, offset, "object too large for this platform");

    idxbuild_delta *delta = nullptr;
    if (is_delta(type)) {
        mem_grow_array(state->deltas, size_t{state->delta_count} + 1, state->delta_capacity);
        // The record is filled in the slot after the last counted one. delta_count rises only when
        // the delta's data has inflated, so an entry that fails is not counted.
        delta = &state->deltas[state->delta_count];
        memset(delta, 0, sizeof *delta);
        delta->object_number = number;
    }
    switch (type) {
    case pack_type_offset_delta: {
        byte = next_byte(state);
        if (byte < 0)
            return -1;
        uint64_t distance = byte & 0x7f;
        while (byte & 0x80) {
            // Adding one per continuation byte keeps longer forms from repeating shorter ones: one
            // byte reaches 127, and the smallest two-byte form, 0x80 0x00, gives (0 + 1) << 7 =
            // 128. The bytes 0x81 0x00 give 256.
            distance++;
            // Below 2^57 the shift by seven that follows still fits in 64 bits.
            if (distance == 0 || distance >= (uint64_t{1} << 57))
                return idxbuild_fail_at_offset(state, offset, "delta base distance overflows");
            byte = next_byte(state);
            if (byte < 0)
                return -1;
            distance = (distance << 7) + (byte & 0x7f);
        }
        // A distance of 0 would make the delta its own base, and one equal to the offset or larger
        // would point at the pack's start or before it.
        if (distance == 0 || distance >= offset)
            return idxbuild_fail_at_offset(state, offset, "delta base offset out of range");
        uint64_t base_offset = offset - distance;
        // The offset takes only the first eight bytes of the key. The memset above cleared the
        // others, so deltas on the same base get identical keys.
        memcpy(delta->base_key, &base_offset, sizeof base_offset);
        break;
    }
    case pack_type_ref_delta: {
        const unsigned char *id = idxbuild_fill_input(state, content_id_size);
        if (!id)
            return -1;
        memcpy(delta->base_key, id, content_id_size);
        if (idxbuild_use_input(state, content_id_size))
            return -1;
        break;
    }
    case pack_type_commit:
    case pack_type_tree:
    case pack_type_blob:
    case pack_type_tag:
        break;
    default:
        return idxbuild_fail_at_offset(state, offset, "unknown entry type %d", type);
    }
    // This counts the base distance or base id too, so offset plus header_length is where the
    // compressed data begins. idxbuild_reread_object relies on that.
    object->header_length = static_cast<uint32_t>(state->stream_offset - offset);
    object->pack_type = type;
    // For a delta this is still the delta type; the type of the object it builds depends on its
    // base.
    object->object_type = type;

    if (delta) {
        // The output is thrown away: inflating proves the data sound and finds where the next
        // entry starts. No id can be computed yet, because that takes the base's content.
        if (inflate_from_input(state, object, nullptr, nullptr))
            return -1;
        object->entry.crc32 = state->crc;
        state->delta_count++;
        return 0;
    }
    sha1_state sha;
    start_object_hash(&sha, type, object->size);
    unsigned char *data = nullptr;
    // Blobs are not held in memory even for strict checks, so data stays null for them and a large
    // one passes through in pieces.
    bool keep = (state->flags & idxbuild_strict) && type != pack_type_blob;
    if (inflate_from_input(state, object, &sha, keep ? &data : nullptr))
        return -1;
    object->entry.crc32 = state->crc;
    sha1_finish(object->entry.id.hash, &sha);
    // The entry's end, for re-reading it before the next entry is parsed.
    state->objects[number + 1].entry.offset = state->stream_offset;
    if (state->checker) {
        // The strict checks are the checker's, which takes the data; its
        // message replaces this one when the first pass ends.
        if (check_stored(state, number, type, data, object->size)) {
            // The checker has not been given the data yet, so it must be freed here.
            free(data);
            return -1;
        }
        if (idxbuild_checker_put(state->checker, object->entry.id, type, data, object->size))
            return idxbuild_fail(state, "an object failed the strict checks");
        return 0;
    }
    int result = idxbuild_verify_object(state, number, type, data, object->size);
    free(data);
    return result;
}

} // namespace

void idxbuild_init(idxbuild_state *state, int input_fd, int output_fd, int pack_fd,
                   const char *pack_name, int flags)
{
    // Clearing everything leaves the sink, checker, flusher and locks null, which the other
    // functions take as working without them. pack_name is kept as a pointer and must outlive the
    // state.
    memset(state, 0, sizeof *state);
    state->input_fd = input_fd;
    state->output_fd = output_fd;
    state->pack_fd = pack_fd;
    state->pack_name = pack_name;
    state->flags = flags;
    // The hash is started here and finished by idxbuild_parse_pack, so each pack needs its own
    // idxbuild_init.
    sha1_start(&state->sha);
}

void idxbuild_release(idxbuild_state *state)
{
    for (size_t i = 0; i < state->chain_length; i++)
        free(state->chain[i].data);
    free(state->chain);
    free(state->objects);
    free(state->deltas);
    progress_stop(&state->progress);
    if (state->flusher)
        idxbuild_flusher_stop(state->flusher);
    state->flusher = nullptr;
    // Pointers, lengths and capacities are cleared together, so a second call finds no array to
    // free again.
    state->chain = nullptr;
    state->objects = nullptr;
    state->deltas = nullptr;
    state->chain_length = state->chain_capacity = 0;
    state->object_capacity = state->delta_capacity = 0;
}

void idxbuild_preload_header(idxbuild_state *state, uint32_t version, uint32_t count)
{
    // Puts a header that the caller already took from the input back in front of what is still to
    // be read. It must be called before parsing starts; bytes_read does not rise, as nothing is
    // read here.
    unsigned char *at = state->buffer + state->consumed + state->buffered;
    memcpy(at, pack_signature, sizeof pack_signature);
    for (int i = 0; i < 4; i++) {
        // Most significant byte first, as pack_get_be32 expects: a count of 259 becomes 0, 0, 1,
        // 3.
        at[4 + i] = static_cast<unsigned char>(version >> (24 - 8 * i));
        at[8 + i] = static_cast<unsigned char>(count >> (24 - 8 * i));
    }
    state->buffered += pack_header_size;
}

const unsigned char *idxbuild_fill_input(idxbuild_state *state, size_t n)
{
    // The result points at n or more unread bytes and consumes none. It holds until a later fill
    // or flush moves the buffer's content, so callers copy what they need before that.
    if (n <= state->buffered)
        return state->buffer + state->consumed;
    if (n > idxbuild_buffer_size) {
        idxbuild_fail(state, "cannot buffer %lu bytes of input at once", static_cast<unsigned long>(n));
        return nullptr;
    }
    // Flushing moves the unread bytes to the front and sets consumed to 0. Reading can then append
    // at buffered, with the whole buffer available for n.
    if (idxbuild_flush_input(state))
        return nullptr;
    while (state->buffered < n) {
        // Asks for all the free room rather than the missing bytes, so the buffer can run past the
        // current entry and even past the trailer.
        long got = io_read_retry(state->input_fd, state->buffer + state->buffered,
                                 idxbuild_buffer_size - state->buffered);
        if (got == 0) {
            idxbuild_fail(state, "unexpected end of the pack stream");
            return nullptr;
        }
        if (got < 0) {
            idxbuild_fail(state, "read error on input: %s", strerror(errno));
            return nullptr;
        }
        state->buffered += static_cast<uint32_t>(got);
        state->bytes_read += static_cast<uint64_t>(got);
        if (state->output_fd >= 0)
            progress_account_bytes(state->progress, state->stream_offset + state->buffered);
    }
    return state->buffer;
}

int idxbuild_use_input(idxbuild_state *state, size_t n)
{
    if (n > state->buffered)
        return idxbuild_fail(state, "consumed more input than was buffered");
    // The CRC is taken before consumed moves on, while the bytes still start there.
    if (!state->sink)
        state->crc = crc_over(state->crc, state->buffer + state->consumed, n);
    state->consumed += static_cast<uint32_t>(n);
    state->buffered -= static_cast<uint32_t>(n);
    // An unsigned sum that wraps comes out smaller than where it started.
    if (state->stream_offset + n < state->stream_offset)
        return idxbuild_fail(state, "pack stream longer than 2^64 bytes");
    state->stream_offset += n;
    return 0;
}

int idxbuild_flush_input(idxbuild_state *state)
{
    if (!state->consumed)
        return 0;
    int failed;
    if (state->sink) {
        // Just the consumed bytes leave the buffer, so the pack hash covers what was parsed and
        // not what was merely read ahead. With a sink the hash is not fed here, since the sink was
        // given it at its start.
        failed = idxbuild_sink_put(state->sink, state->buffer, state->consumed);
    } else {
        failed = state->output_fd >= 0 &&
                 io_write_full(state->output_fd, state->buffer, state->consumed) < 0;
        sha1_feed(&state->sha, state->buffer, state->consumed);
    }
    if (failed)
        return idxbuild_fail(state, "cannot write %s: %s", state->pack_name, strerror(errno));
    // With 4000 bytes consumed and 96 unread, the 96 move to the front. The two ranges may
    // overlap, hence memmove.
    memmove(state->buffer, state->buffer + state->consumed, state->buffered);
    state->consumed = 0;
    return 0;
}

namespace {

// The header and the entries, up to the trailer: the bytes before it are
// written out and hashed.
int parse_entries(idxbuild_state *state)
{
    const unsigned char *header = idxbuild_fill_input(state, pack_header_size);
    if (!header)
        return -1;
    if (memcmp(header, pack_signature, sizeof pack_signature))
        return idxbuild_fail(state, "input is not a pack: bad signature");
    uint32_t version = pack_get_be32(header + 4);
    if (version != 2 && version != 3)
        return idxbuild_fail(state, "unsupported pack version %u", version);
    state->object_count = pack_get_be32(header + 8);
    if (idxbuild_use_input(state, pack_header_size))
        return -1;

    if (state->flags & idxbuild_verbose)
        state->progress = progress_start(state->output_fd >= 0 ? "Receiving objects"
                                                               : "Indexing objects",
                                         state->object_count);
    // The arrays grow with the entries actually read, never by the count
    // alone; the end record follows the last entry.
    reserve_objects(state, 1);
    for (uint32_t i = 0; i < state->object_count; i++) {
        reserve_objects(state, size_t{i} + 2);
        if (parse_entry(state, i))
            return -1;
        // Counts fully parsed entries, so after a failure the sink is stopped with a count that
        // leaves out the broken one.
        state->entries_read = i + 1;
        progress_show(state->progress, i + 1);
    }
    // Gives the last entry its end, as each other entry ends where the next begins. In a pack
    // without objects, record 0 gets offset 12.
    state->objects[state->object_count].entry.offset = state->stream_offset;
    progress_stop(&state->progress);
    return idxbuild_flush_input(state);
}

} // namespace

int idxbuild_parse_pack(idxbuild_state *state)
{
    if (state->threads > 1) {
        // The flusher starts first because the sink is handed a pointer to it. That pointer is
        // null when no output is written or the thread could not start.
        if (state->output_fd >= 0)
            state->flusher = idxbuild_flusher_start(state->output_fd);
        state->sink = idxbuild_sink_start(state->output_fd, &state->sha, state->flusher);
        if (state->flags & idxbuild_strict)
            state->checker = idxbuild_checker_start();
    }
    // A failure is not returned at once: the checker and the sink must be stopped first, as they
    // work on data this state owns.
    int result = parse_entries(state);
    if (state->checker) {
        // The checker only has objects before any entry this thread failed
        // at: a failed check is the first failure in pack order.
        if (idxbuild_checker_stop(state->checker, state->error, sizeof state->error))
            result = -1;
        state->checker = nullptr;
    }
    if (state->sink) {
        // The sink has to end before the hash is finished below, since it was given the same hash
        // state. Its error is reported only if nothing failed earlier.
        int stopped = idxbuild_sink_stop(state->sink, state->objects, state->entries_read);
        state->sink = nullptr;
        if (stopped && !result)
            result = idxbuild_fail(state, "cannot write %s: %s", state->pack_name, strerror(errno));
    }
    // Everything before the trailer is written: its last sync runs while
    // the deltas are resolved.
    if (state->flusher)
        idxbuild_flusher_complete(state->flusher);
    if (result)
        return -1;
    sha1_finish(state->pack_sha1, &state->sha);
    // parse_entries left nothing consumed, so refilling here flushes nothing and the trailer stays
    // out of the finished hash.
    const unsigned char *trailer = idxbuild_fill_input(state, pack_trailer_size);
    if (!trailer)
        return -1;
    if (memcmp(trailer, state->pack_sha1, pack_trailer_size))
        return idxbuild_fail(state, "the pack's trailer does not match its content: the pack is corrupt");
    // The trailer is consumed but not flushed, so this function does not write it to the output.
    if (idxbuild_use_input(state, pack_trailer_size))
        return -1;

    file_status st;
    if (win_stat_descriptor(state->input_fd, &st))
        return idxbuild_fail(state, "cannot stat the pack input: %s", strerror(errno));
    if ((st.mode & file_type_mask) == file_type_regular) {
        // The input's position: counted for a pack file opened here, asked
        // of the system for a standard input that is a file.
        int64_t position = static_cast<int64_t>(state->bytes_read);
        if (state->output_fd >= 0)
            position = lseek(state->input_fd, 0, SEEK_CUR);
        if (position < 0)
            return idxbuild_fail(state, "cannot tell the position in the input: %s",
                                 strerror(errno));
        // Taking off the bytes read ahead gives the end of the trailer. If 5 stray bytes follow a
        // 1000-byte pack, position is 1005 and buffered 5, and 1000 differs from the file's 1005.
        if (position - int64_t{state->buffered} != st.size)
            return idxbuild_fail(state, "unexpected bytes after the pack's trailer");
    }
    return 0;
}

unsigned char *idxbuild_reread_object(idxbuild_state *state, uint32_t number)
{
    const idxbuild_object *object = &state->objects[number];
    uint64_t start = object->entry.offset + object->header_length;
    // The next record must already hold its offset, and the entry's bytes must be in the pack
    // file. The caller frees the buffer returned; for a delta it holds the delta's own data.
    uint64_t end = state->objects[number + 1].entry.offset;
    if (end < start) {
        idxbuild_fail_at_offset(state, object->entry.offset, "entry runs past the next one");
        return nullptr;
    }
    uint64_t remaining = end - start;
    size_t chunk_size = remaining < 65536 ? static_cast<size_t>(remaining) : 65536;
    auto *chunk = static_cast<unsigned char *>(mem_alloc(chunk_size));
    auto *data = static_cast<unsigned char *>(mem_alloc(size_t{object->size} + 1));
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK) {
        free(chunk);
        free(data);
        idxbuild_fail_at_offset(state, object->entry.offset, "cannot start inflating");
        return nullptr;
    }
    stream.next_out = data;
    // The output room is exactly the recorded size, so an overlong stream runs out of room instead
    // of writing past the buffer.
    stream.avail_out = object->size;
    uint64_t position = start;
    int status = Z_OK;
    const char *failure = nullptr;
    while (remaining) {
        size_t want = remaining < chunk_size ? static_cast<size_t>(remaining) : chunk_size;
        // A positioned read may move the descriptor's position on some
        // systems: one thread reads at a time.
        if (state->locks)
            thr_lock_take(&state->locks->read);
        long got = win_read_at_offset(state->pack_fd, chunk, want, position);
        // Releasing the lock may change errno, so the read's error is saved and put back for the
        // message.
        int read_error = errno;
        if (state->locks)
            thr_lock_release(&state->locks->read);
        errno = read_error;
        if (got < 0) {
            failure = strerror(errno);
            break;
        }
        if (got == 0) {
            failure = "premature end of pack file";
            break;
        }
        position += static_cast<uint64_t>(got);
        remaining -= static_cast<uint64_t>(got);
        stream.next_in = chunk;
        stream.avail_in = static_cast<unsigned>(got);
        status = inflate(&stream, Z_NO_FLUSH);
        // Input left over while the status is still Z_OK means the output is full before the
        // stream ended, which the test below turns into a failure.
        if (status != Z_OK || stream.avail_in != 0)
            break;
    }
    // An entry with no data bytes skips the loop and keeps Z_OK, so it fails here as well.
    bool good = !failure && status == Z_STREAM_END && stream.total_out == object->size;
    inflateEnd(&stream);
    free(chunk);
    if (!good) {
        free(data);
        if (failure)
            idxbuild_fail_at_offset(state, object->entry.offset, "cannot re-read from %s: %s",
                           state->pack_name, failure);
        else
            idxbuild_fail_at_offset(state, object->entry.offset, "inflate returned %d on re-reading",
                           status);
        return nullptr;
    }
    data[object->size] = '\0';
    return data;
}
