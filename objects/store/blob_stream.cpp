#include "objects/store/blob_stream.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files/io.h"
#include "base/files/zstream.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/hash/sha1.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_read.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

constexpr size_t input_piece = 65536;
constexpr int source_whole = 0;
constexpr int source_loose = 1;
// Content at least this large is hashed on a second thread when read in
// pieces.
constexpr unsigned long hash_behind_threshold = 1024 * 1024;
constexpr int source_pack = 2;

// Hashes the pieces posted to it on its own thread, one behind the
// reader: a single slot, filled by the reader and emptied once hashed.
struct piece_hasher {
    thr_mutex lock;
    cond_var changed;
    thread_record thread;
    sha1_state *hash;
    const char *data; // the piece posted and not yet hashed, or null
    size_t length;
    bool stopping;
};

void *hasher_main(void *argument)
{
    auto *hasher = static_cast<piece_hasher *>(argument);
    thr_lock_take(&hasher->lock);
    for (;;) {
        while (!hasher->data && !hasher->stopping)
            cond_wait_on(&hasher->changed, &hasher->lock);
        if (!hasher->data)
            break;
        const char *data = hasher->data;
        size_t length = hasher->length;
        thr_lock_release(&hasher->lock);
        sha1_feed(hasher->hash, data, length);
        thr_lock_take(&hasher->lock);
        hasher->data = nullptr;
        cond_wake_all(&hasher->changed);
    }
    thr_lock_release(&hasher->lock);
    return nullptr;
}

// Waits until the piece posted last is hashed (the lock held).
void hasher_wait_locked(piece_hasher *hasher)
{
    while (hasher->data)
        cond_wait_on(&hasher->changed, &hasher->lock);
}

void hasher_drain(piece_hasher *hasher)
{
    thr_lock_take(&hasher->lock);
    hasher_wait_locked(hasher);
    thr_lock_release(&hasher->lock);
}

// Posts a piece after the one before it was hashed; the piece must stay
// untouched until the next post or drain returns.
void hasher_post(piece_hasher *hasher, const char *data, size_t length)
{
    thr_lock_take(&hasher->lock);
    hasher_wait_locked(hasher);
    hasher->data = data;
    hasher->length = length;
    cond_wake_all(&hasher->changed);
    thr_lock_release(&hasher->lock);
}

piece_hasher *hasher_start(sha1_state *hash)
{
    if (thr_processor_count() < 2)
        return nullptr;
    // The SHA-1 routine picks its block function on first use: here, before
    // the other thread hashes.
    sha1_state warm;
    sha1_start(&warm);
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &warm);
    auto *hasher = static_cast<piece_hasher *>(mem_alloc_zeroed(1, sizeof(piece_hasher)));
    hasher->hash = hash;
    thr_lock_setup(&hasher->lock);
    cond_setup(&hasher->changed, nullptr);
    if (thr_launch(&hasher->thread, nullptr, hasher_main, hasher)) {
        cond_teardown(&hasher->changed);
        thr_lock_teardown(&hasher->lock);
        free(hasher);
        return nullptr;
    }
    return hasher;
}

void hasher_stop(piece_hasher *hasher)
{
    if (!hasher)
        return;
    thr_lock_take(&hasher->lock);
    hasher_wait_locked(hasher);
    hasher->stopping = true;
    cond_wake_all(&hasher->changed);
    thr_lock_release(&hasher->lock);
    thr_wait_end(&hasher->thread, nullptr);
    cond_teardown(&hasher->changed);
    thr_lock_teardown(&hasher->lock);
    free(hasher);
}

} // namespace

struct odb_stream {
    int source;
    content_id id;
    unsigned long size;
    unsigned long given;
    sha1_state hash;
    bool ended;
    bool failed;
    bool verified;
    // source_whole
    char *whole;
    // source_loose
    int fd;
    unsigned char *input;
    // source_pack
    pack_handle *pack;
    pack_view *cursor;
    uint64_t position;
    z_stream zs;
    bool inflating;
    // Reading in pieces: two buffers that pieces alternate between (one
    // handed out, the one before it possibly still being hashed) and the
    // hashing thread, when there is one.
    char *ring[2];
    size_t ring_size;
    int ring_next;
    piece_hasher *hasher;
};

namespace {

long fail(odb_stream *stream, const char *what)
{
    stream->failed = true;
    report_error("object %s is damaged: %s", hex_from_content_id(stream->id), what);
    return -1;
}

// Feeds the inflater the next compressed bytes; false at the end of the
// input or after a read error.
bool refill(odb_stream *stream)
{
    if (stream->zs.avail_in)
        return true;
    if (stream->source == source_loose) {
        long got = io_read_retry(stream->fd, stream->input, input_piece);
        if (got <= 0)
            return false;
        stream->zs.next_in = stream->input;
        stream->zs.avail_in = static_cast<uInt>(got);
        return true;
    }
    if (stream->position >= stream->pack->pack_size - pack_trailer_size)
        return false;
    size_t available = 0;
    unsigned char *data =
        pack_use_window_onward(stream->pack, &stream->cursor, stream->position, &available);
    uint64_t room = stream->pack->pack_size - pack_trailer_size - stream->position;
    if (available > room)
        available = static_cast<size_t>(room);
    if (available > input_piece)
        available = input_piece;
    stream->zs.next_in = data;
    stream->zs.avail_in = static_cast<uInt>(available);
    stream->position += available;
    return available > 0;
}

// Inflates into out up to size bytes; the count, or -1 on damage. Stops at
// the end of the zlib stream.
long inflate_some(odb_stream *stream, unsigned char *out, size_t size)
{
    stream->zs.next_out = out;
    stream->zs.avail_out = static_cast<uInt>(size);
    while (stream->zs.avail_out && !stream->ended) {
        if (!refill(stream))
            return fail(stream, "its data ends early");
        int status = zstream_inflate(&stream->zs, Z_NO_FLUSH);
        if (status == Z_STREAM_END)
            stream->ended = true;
        else if (status != Z_OK && status != Z_BUF_ERROR)
            return fail(stream, "its data does not inflate");
    }
    return static_cast<long>(size - stream->zs.avail_out);
}

// Starts hashing the content as the object of that type and size.
void start_hash(odb_stream *stream, int type)
{
    char header[64];
    int length = snprintf(header, sizeof header, "%s %lu", odb_type_word(type), stream->size);
    sha1_start(&stream->hash);
    sha1_feed(&stream->hash, header, static_cast<size_t>(length) + 1);
}

bool open_loose_file(odb_stream *stream)
{
    stream->fd = win_open_path(loose_path_for_id(stream->id), O_RDONLY | compat_open_binary, 0);
    for (alt_object_dir *alt = alt_dir_list_head; stream->fd < 0 && alt; alt = alt->next) {
        const char *hex = hex_from_content_id(stream->id);
        memcpy(alt->name, hex, 2);
        alt->name[2] = '/';
        memcpy(alt->name + 3, hex + 2, content_id_hex_size - 2 + 1);
        stream->fd = win_open_path(alt->base, O_RDONLY | compat_open_binary, 0);
    }
    return stream->fd >= 0;
}

// Reads the loose header and leaves the stream at the first content byte:
// the type, or -1 after a message.
int start_loose(odb_stream *stream)
{
    stream->input = static_cast<unsigned char *>(mem_alloc(input_piece));
    zstream_inflate_begin(&stream->zs);
    stream->inflating = true;
    char header[64];
    size_t have = 0;
    // The header ends at its NUL; it is inflated a byte at a time so that
    // no content is taken with it.
    while (have < sizeof header) {
        long got = inflate_some(stream, reinterpret_cast<unsigned char *>(header + have), 1);
        if (got <= 0)
            break;
        if (header[have++] == '\0')
            break;
    }
    if (stream->failed)
        return -1;
    unsigned long size = 0;
    size_t used = 0;
    if (!have || header[have - 1] != '\0' || loose_parse_header(header, have, &size, &used) < 0) {
        fail(stream, "its header is malformed");
        return -1;
    }
    char word[16];
    const char *space = static_cast<const char *>(memchr(header, ' ', have));
    size_t word_length = space ? static_cast<size_t>(space - header) : 0;
    if (!word_length || word_length >= sizeof word) {
        fail(stream, "its header is malformed");
        return -1;
    }
    memcpy(word, header, word_length);
    word[word_length] = '\0';
    stream->size = size;
    return odb_type_number(word);
}

// Leaves the stream at the first content byte of a packed object stored
// whole: the type, 0 when the copy is a delta, -1 after a message.
int start_packed(odb_stream *stream, const pack_entry &entry)
{
    stream->pack = entry.pack;
    stream->position = entry.offset;
    uint64_t size = 0;
    int type = pack_read_entry_header(entry.pack, &stream->cursor, &stream->position, &size);
    if (type < 0)
        return -1;
    if (type < obj_type_commit || type > obj_type_tag)
        return 0;
    if (size > static_cast<uint64_t>(static_cast<unsigned long>(-1))) {
        fail(stream, "its size is out of range");
        return -1;
    }
    stream->size = static_cast<unsigned long>(size);
    zstream_inflate_begin(&stream->zs);
    stream->inflating = true;
    return type;
}

// True when an inflated piece came up short of what the header promised.
bool ends_short(const odb_stream *stream, long got, size_t size)
{
    return got == 0 || (stream->ended && static_cast<size_t>(got) < size &&
                        stream->given + static_cast<size_t>(got) < stream->size);
}

// After the last byte: nothing may follow it in the compressed data, and
// the content hashed (on the second thread too, when one hashes) must have
// the stream's id. 0, or -1 after reporting.
long finish_content(odb_stream *stream)
{
    if (stream->source != source_whole && !stream->ended) {
        unsigned char spare;
        long extra = inflate_some(stream, &spare, 1);
        if (extra != 0 || !stream->ended)
            return fail(stream, "its data is longer than its header says");
    }
    if (stream->hasher)
        hasher_drain(stream->hasher);
    unsigned char digest[20];
    sha1_finish(digest, &stream->hash);
    sha1_start(&stream->hash);
    if (memcmp(digest, stream->id.hash, sizeof digest))
        return fail(stream, "its content does not match its id");
    stream->verified = true;
    return 0;
}

} // namespace

namespace {

// Whether the loose file at path may hold a large object: no zlib stream
// inflates to more than about 1032 times its size, so a small file is not
// even opened.
bool may_hold_large(const char *path)
{
    file_status st;
    return !win_stat_follow(path, &st) &&
           static_cast<uint64_t>(st.size) * 1032 >= odb_large_blob_size;
}

// The loose file at path as a stream when it holds a large blob, else null
// (quietly unless its header is damaged).
odb_stream *open_large_loose(const content_id &id, const char *path)
{
    if (!may_hold_large(path))
        return nullptr;
    odb_stream *stream = new odb_stream{};
    stream->id = id;
    stream->fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    stream->source = source_loose;
    int found = stream->fd < 0 ? -1 : start_loose(stream);
    if (found != obj_type_blob || stream->size < odb_large_blob_size) {
        odb_stream_close(stream);
        return nullptr;
    }
    start_hash(stream, found);
    return stream;
}

} // namespace

int odb_is_large_blob(const content_id &id, unsigned long *size)
{
    content_id actual = odb_lookup_replacement(id);
    int type = -1;
    const void *memory = nullptr;
    unsigned long found_size = 0;
    if (odb_find_memory_object(actual, &type, &memory, &found_size))
        return 0;
    pack_entry entry{};
    if (pack_find_entry(actual, &entry)) {
        pack_view *cursor = nullptr;
        uint64_t position = entry.offset;
        uint64_t packed_size = 0;
        type = pack_read_entry_header(entry.pack, &cursor, &position, &packed_size);
        pack_cursor_release(&cursor);
        if (type != obj_type_blob || packed_size < odb_large_blob_size ||
            packed_size > static_cast<uint64_t>(static_cast<unsigned long>(-1)))
            return 0;
        *size = static_cast<unsigned long>(packed_size);
        return 1;
    }
    const char *path = loose_path_for_id(actual);
    file_status st;
    for (alt_object_dir *alt = alt_dir_list_head; win_stat_follow(path, &st) && alt;
         alt = alt->next) {
        const char *hex = hex_from_content_id(actual);
        memcpy(alt->name, hex, 2);
        alt->name[2] = '/';
        memcpy(alt->name + 3, hex + 2, content_id_hex_size - 2 + 1);
        path = alt->base;
    }
    odb_stream *stream = open_large_loose(actual, path);
    if (!stream)
        return 0;
    *size = stream->size;
    odb_stream_close(stream);
    return 1;
}

odb_stream *odb_stream_open_large_loose(const content_id &id, const char *path,
                                        unsigned long *size)
{
    odb_stream *stream = open_large_loose(id, path);
    if (stream)
        *size = stream->size;
    return stream;
}

odb_stream *odb_stream_open_large_packed(const content_id &id, pack_handle *pack,
                                         uint64_t offset, unsigned long *size)
{
    odb_stream *stream = new odb_stream{};
    stream->fd = -1;
    stream->id = id;
    stream->source = source_pack;
    pack_entry entry{offset, id, pack};
    int found = start_packed(stream, entry);
    if (found != obj_type_blob || stream->size < odb_large_blob_size) {
        odb_stream_close(stream);
        return nullptr;
    }
    start_hash(stream, found);
    *size = stream->size;
    return stream;
}

odb_stream *odb_stream_open(const content_id &id, int *type, unsigned long *size)
{
    odb_stream *stream = new odb_stream{};
    stream->fd = -1;
    stream->id = odb_lookup_replacement(id);
    int found = -1;

    const void *memory = nullptr;
    unsigned long memory_size = 0;
    pack_entry entry{};
    if (odb_find_memory_object(stream->id, &found, &memory, &memory_size)) {
        stream->whole = static_cast<char *>(mem_alloc(memory_size + 1));
        memcpy(stream->whole, memory, memory_size);
        stream->size = memory_size;
    } else if (pack_find_entry(stream->id, &entry)) {
        stream->source = source_pack;
        found = start_packed(stream, entry);
    } else if (open_loose_file(stream)) {
        stream->source = source_loose;
        found = start_loose(stream);
    }
    if (found <= 0 && (stream->source != source_whole || !memory)) {
        // A delta, a damaged copy (another may be sound) or an object
        // found only after a pack rescan: the store reads it whole.
        odb_stream_close(stream);
        stream = new odb_stream{};
        stream->fd = -1;
        stream->id = odb_lookup_replacement(id);
        stream->whole = static_cast<char *>(
            odb_read_object_raw(stream->id, &found, &stream->size));
        if (!stream->whole)
            found = -1;
    }
    if (found < 0) {
        odb_stream_close(stream);
        return nullptr;
    }
    start_hash(stream, found);
    *type = found;
    *size = stream->size;
    return stream;
}

long odb_stream_read(odb_stream *stream, char *buffer, size_t size)
{
    if (stream->failed)
        return -1;
    if (stream->verified)
        return 0;
    size_t left = stream->size - stream->given;
    if (size > left)
        size = left;
    long got = 0;
    if (stream->source == source_whole) {
        memcpy(buffer, stream->whole + stream->given, size);
        got = static_cast<long>(size);
    } else if (size) {
        got = inflate_some(stream, reinterpret_cast<unsigned char *>(buffer), size);
        if (got < 0)
            return -1;
        if (ends_short(stream, got, size))
            return fail(stream, "its data is shorter than its header says");
    }
    sha1_feed(&stream->hash, buffer, static_cast<size_t>(got));
    stream->given += static_cast<unsigned long>(got);
    if (stream->given < stream->size)
        return got;
    return finish_content(stream) < 0 ? -1 : got;
}

int64_t odb_stream_read_full(odb_stream *stream, char *buffer, size_t size)
{
    // Steps that a long holds on every platform.
    constexpr size_t step = size_t{1} << 30;
    size_t have = 0;
    long got = 1;
    while (have < size && got > 0) {
        got = odb_stream_read(stream, buffer + have, size - have < step ? size - have : step);
        if (got > 0)
            have += static_cast<size_t>(got);
    }
    return got < 0 ? -1 : static_cast<int64_t>(have);
}

long odb_stream_next_piece(odb_stream *stream, size_t piece_size, const char **piece)
{
    if (!piece_size)
        piece_size = 1;
    if (!stream->ring_size) {
        stream->ring_size = piece_size;
        if (stream->size >= hash_behind_threshold && stream->size > piece_size &&
            stream->source != source_whole)
            stream->hasher = hasher_start(&stream->hash);
    }
    if (!stream->hasher) {
        if (!stream->ring[0])
            stream->ring[0] = static_cast<char *>(mem_alloc(stream->ring_size));
        *piece = stream->ring[0];
        return odb_stream_read(stream, stream->ring[0], stream->ring_size);
    }
    if (stream->failed)
        return -1;
    if (stream->verified)
        return 0;
    // The buffer taken now was posted two pieces ago; posting the last
    // piece waited until that one was hashed.
    char *&buffer = stream->ring[stream->ring_next];
    if (!buffer)
        buffer = static_cast<char *>(mem_alloc(stream->ring_size));
    stream->ring_next ^= 1;
    *piece = buffer;
    size_t size = stream->size - stream->given;
    if (size > stream->ring_size)
        size = stream->ring_size;
    long got = 0;
    if (size) {
        got = inflate_some(stream, reinterpret_cast<unsigned char *>(buffer), size);
        if (got < 0)
            return -1;
        if (ends_short(stream, got, size))
            return fail(stream, "its data is shorter than its header says");
    }
    hasher_post(stream->hasher, buffer, static_cast<size_t>(got));
    stream->given += static_cast<unsigned long>(got);
    if (stream->given < stream->size)
        return got;
    // The last piece goes out only once the whole content has its id.
    return finish_content(stream) < 0 ? -1 : got;
}

int odb_stream_check_rest(odb_stream *stream)
{
    const char *piece = nullptr;
    long got;
    while ((got = odb_stream_next_piece(stream, odb_stream_piece_size, &piece)) > 0) {
    }
    odb_stream_close(stream);
    return got < 0 ? -1 : 0;
}

int odb_stream_write_out(odb_stream *stream)
{
    const char *piece = nullptr;
    long got;
    while ((got = odb_stream_next_piece(stream, odb_stream_piece_size, &piece)) > 0)
        out_write(piece, static_cast<size_t>(got));
    odb_stream_close(stream);
    return got < 0 ? -1 : 0;
}

void odb_stream_close(odb_stream *stream)
{
    if (!stream)
        return;
    hasher_stop(stream->hasher);
    free(stream->ring[0]);
    free(stream->ring[1]);
    if (stream->inflating)
        zstream_inflate_end(&stream->zs);
    if (stream->cursor)
        pack_cursor_release(&stream->cursor);
    if (stream->fd >= 0)
        compat_close_descriptor(stream->fd);
    free(stream->input);
    free(stream->whole);
    delete stream;
}

namespace {

// The state of a piece reader over an object: the stream, the piece it
// handed out last and how much of it was taken.
struct stream_reader {
    content_id id;
    unsigned long size;
    odb_stream *stream;
    const char *piece;
    size_t piece_length;
    size_t taken;
};

int reopen_reader(stream_reader *reader, int *type)
{
    unsigned long size = 0;
    reader->stream = odb_stream_open(reader->id, type, &size);
    reader->piece_length = reader->taken = 0;
    if (!reader->stream)
        return report_error("cannot read object %s", hex_from_content_id(reader->id));
    if (size != reader->size)
        return report_error("object %s changed its size", hex_from_content_id(reader->id));
    return 0;
}

int restart_reader(void *data)
{
    auto *reader = static_cast<stream_reader *>(data);
    odb_stream_close(reader->stream);
    int type = 0;
    return reopen_reader(reader, &type);
}

long read_reader(void *data, char *buffer, size_t size)
{
    auto *reader = static_cast<stream_reader *>(data);
    if (!reader->stream)
        return -1;
    if (reader->taken == reader->piece_length) {
        long got = odb_stream_next_piece(reader->stream, odb_stream_piece_size, &reader->piece);
        if (got <= 0)
            return got;
        reader->piece_length = static_cast<size_t>(got);
        reader->taken = 0;
    }
    size_t step = reader->piece_length - reader->taken;
    if (step > size)
        step = size;
    memcpy(buffer, reader->piece + reader->taken, step);
    reader->taken += step;
    return static_cast<long>(step);
}

void release_reader(void *data)
{
    auto *reader = static_cast<stream_reader *>(data);
    odb_stream_close(reader->stream);
    delete reader;
}

} // namespace

int odb_stream_reader_open(const content_id &id, int *type, odb_piece_reader *reader)
{
    auto *state = new stream_reader{};
    state->id = id;
    state->stream = odb_stream_open(id, type, &state->size);
    if (!state->stream) {
        delete state;
        return report_error("cannot read object %s", hex_from_content_id(id));
    }
    reader->length = state->size;
    reader->data = state;
    reader->restart = restart_reader;
    reader->read = read_reader;
    reader->release = release_reader;
    return 0;
}
