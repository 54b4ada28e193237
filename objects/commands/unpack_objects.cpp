// Unpacking a pack stream from standard input into loose objects. Unless
// only checking or recovering, the stream is first read whole into a
// temporary file and checked, so that a stream that fails its check stores
// nothing; the objects are then unpacked from that copy.
#include "objects/commands/unpack_objects.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/files/io.h"
#include "base/files/unfinished_file.h"
#include "base/files/zstream.h"
#include "base/locations/replace_setting.h"
#include "base/output/output.h"
#include "base/output/progress.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/delta/delta.h"
#include "objects/hash/content_id.h"
#include "objects/hash/sha1.h"
#include "objects/pack/object_dir_files.h"
#include "objects/pack/pack_format.h"
#include "objects/records/object_check.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

const char unpack_usage[] = "vok unpack-objects [-n] [-q] [-r] [--strict] < pack-file";
// Followed by "<version>,<count>": the caller has read the pack header.
const char header_option[] = "--pack_header=";

// One entry of the stream.
struct loosen_object {
    uint64_t offset;
    content_id id;        // null while the entry is a delta that waits
    repo_object *held;    // strict mode: the record whose data is held
};

// A delta whose base has not been stored yet.
struct loosen_waiting_delta {
    uint32_t object_number;
    size_t delta_size;
    void *delta;          // owned
    loosen_waiting_delta *next;
};

// What a waiting delta waits for: the id of a reference delta's base, or
// the stream offset of an offset delta's base.
struct waiting_key {
    unsigned char bytes[content_id_size];
    bool by_offset;
};

// One slot of the table of waiting deltas (open addressing). A slot keeps
// its key once it has one; its list may run empty.
struct waiting_slot {
    waiting_key key;
    bool used;
    loosen_waiting_delta *first;
};

// Strict mode: the data of an object held until its links are verified.
struct held_data {
    void *data;
    size_t size;
    int kept_by_record;   // the record took the buffer
};

// An object whose waiting deltas are being resolved, on the chain from the
// stored object to the delta being applied. Data that is not held for the
// strict checks may be dropped and read back from the store.
struct resolve_frame {
    uint32_t object_number;
    int type;
    void *data;           // null while dropped
    size_t size;
    int held;
};

struct loosen_input_state {
    unsigned char buffer[4096];
    size_t offset;           // of the first unconsumed byte
    size_t length;           // unconsumed bytes buffered
    uint64_t stream_offset;  // bytes consumed so far
    sha1_state sha1;         // over every consumed byte
};

// Marks of the flags word: held in memory, written (or known present).
constexpr unsigned mark_held = 1u << (25 - 5);
constexpr unsigned mark_written = 1u << (26 - 5);
// Entry sizes are inflated into a buffer that starts at most this large and
// grows with what the stream really produces.
constexpr size_t first_inflate_room = 65536;

loosen_input_state input;
// Where the stream is read from: standard input, or the spool once it has
// been read and checked.
int input_fd = 0;
// The copy of the stream being read from standard input, or -1.
int spool_fd = -1;
unfinished_file spool_file;
loosen_object *objects;
size_t object_capacity;
// The table of waiting deltas and the chain being resolved are plain
// arrays reached from here, like the entries: what they hold stays reachable
// to the end of a run that dies half-way.
waiting_slot *waiting_slots;
size_t waiting_slot_count; // a power of two, or 0
size_t waiting_slots_used;
size_t waiting_count;
resolve_frame *frames;
size_t frame_count, frame_capacity;
// Bytes of frame data owned by the frames, and the lowest frame that may
// own some.
size_t frame_bytes;
size_t frames_trimmed_below;
object_map held_map;
int dry_run, quiet, recover, strict, has_errors;

unsigned long long offset_text(uint64_t offset)
{
    return static_cast<unsigned long long>(offset);
}

// An error that ends the run with status 1 unless recovering.
void damaged(const char *format, ...) VOK_PRINTF(1, 2);
void damaged(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report_error_default(format, args);
    va_end(args);
    has_errors = 1;
    if (!recover)
        exit(1);
}

const unsigned char *loosen_fill_input(size_t n)
{
    if (input.length >= n)
        return input.buffer + input.offset;
    if (n > sizeof(input.buffer))
        fatal_exit("cannot fill %zu bytes", n);
    sha1_feed(&input.sha1, input.buffer, input.offset);
    memmove(input.buffer, input.buffer + input.offset, input.length);
    input.offset = 0;
    while (input.length < n) {
        long got = io_read_retry(input_fd, input.buffer + input.length,
                                 sizeof(input.buffer) - input.length);
        if (got == 0)
            fatal_exit("early EOF");
        if (got < 0)
            fatal_errno_exit("read error on input");
        if (spool_fd >= 0 &&
            io_write_full(spool_fd, input.buffer + input.length, static_cast<size_t>(got)) < 0)
            fatal_errno_exit("cannot write %s", spool_file.path);
        input.length += static_cast<size_t>(got);
    }
    return input.buffer;
}

void loosen_consume(size_t n)
{
    if (n > input.length)
        fatal_exit("used more bytes than were available");
    input.offset += n;
    input.length -= n;
    if (input.stream_offset + n < input.stream_offset)
        fatal_exit("pack too large for the stream offset");
    input.stream_offset += n;
}

unsigned char next_byte()
{
    unsigned char byte = *loosen_fill_input(1);
    loosen_consume(1);
    return byte;
}

// The entry's data inflated: exactly size bytes (and a NUL after them), or
// null after an error.
void *loosen_inflate_entry(uint64_t size, uint64_t entry_offset)
{
    if (size >= SIZE_MAX) {
        damaged("object at offset %llu is too large", offset_text(entry_offset));
        return nullptr;
    }
    size_t wanted = static_cast<size_t>(size);
    size_t room = wanted < first_inflate_room ? wanted : first_inflate_room;
    unsigned char *buffer = static_cast<unsigned char *>(mem_alloc(room + 1));
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    zstream_inflate_begin(&stream);
    stream.next_out = buffer;
    stream.avail_out = static_cast<uInt>(room);
    // One byte past the expected end catches a stream that is too long.
    unsigned char spare;
    bool spare_in_use = false;
    int status;
    for (;;) {
        if (stream.avail_out == 0 && !spare_in_use) {
            if (room < wanted) {
                size_t next = wanted - room > room ? 2 * room : wanted;
                buffer = static_cast<unsigned char *>(mem_resize(buffer, next + 1));
                stream.next_out = buffer + room;
                stream.avail_out = static_cast<uInt>(next - room);
                room = next;
            } else {
                stream.next_out = &spare;
                stream.avail_out = 1;
                spare_in_use = true;
            }
        }
        const unsigned char *in = loosen_fill_input(1);
        stream.next_in = const_cast<unsigned char *>(in);
        stream.avail_in = static_cast<uInt>(input.length);
        status = zstream_inflate(&stream, Z_NO_FLUSH);
        loosen_consume(input.length - stream.avail_in);
        if (status != Z_OK || (spare_in_use && stream.avail_out == 0))
            break;
    }
    size_t produced = spare_in_use ? room + 1 - stream.avail_out : room - stream.avail_out;
    zstream_inflate_end(&stream);
    if (status == Z_STREAM_END && produced == wanted) {
        buffer[wanted] = 0;
        return buffer;
    }
    free(buffer);
    if (status == Z_STREAM_END || status == Z_OK)
        damaged("the data of the entry at offset %llu is %s than its header says",
                offset_text(entry_offset), produced > wanted ? "longer" : "shorter");
    else
        damaged("inflate returned %d for the entry at offset %llu", status,
                offset_text(entry_offset));
    return nullptr;
}

// Drops the data of the frames below the top, oldest first, while they own
// more than the delta cache may hold.
void trim_frames()
{
    size_t top = frame_count - 1;
    size_t i = frames_trimmed_below;
    for (; i < top && frame_bytes > delta_cache_cap; i++) {
        resolve_frame &frame = frames[i];
        if (frame.held || !frame.data)
            continue;
        free(frame.data);
        frame.data = nullptr;
        frame_bytes -= frame.size;
    }
    frames_trimmed_below = i;
}

void push_frame(uint32_t number, int type, void *data, size_t size, int held)
{
    mem_grow_array(frames, frame_count + 1, frame_capacity);
    frames[frame_count++] = {number, type, data, size, held};
    if (!held)
        frame_bytes += size;
    trim_frames();
}

void pop_frame()
{
    resolve_frame &frame = frames[frame_count - 1];
    if (!frame.held && frame.data) {
        free(frame.data);
        frame_bytes -= frame.size;
    }
    frame_count--;
    if (frames_trimmed_below > frame_count)
        frames_trimmed_below = frame_count;
}

// The data of frame k, read back from the store when it was dropped.
const void *frame_data(size_t k)
{
    resolve_frame &frame = frames[k];
    if (frame.data)
        return frame.data;
    const content_id &id = objects[frame.object_number].id;
    int type;
    unsigned long size;
    frame.data = odb_read_object_raw(id, &type, &size);
    if (!frame.data || type != frame.type || size != frame.size)
        fatal_exit("cannot read back the stored object %s", hex_from_content_id(id));
    frame_bytes += frame.size;
    if (k < frames_trimmed_below)
        frames_trimmed_below = k;
    return frame.data;
}

// Stores entry i's object (normal mode, and blobs in strict mode) or holds
// it in memory (other objects in strict mode); 1 when it is held.
int keep_object(uint32_t i, int type, void *data, size_t size)
{
    const char *word = odb_type_word(type);
    content_id &id = objects[i].id;
    if (!strict || type == obj_type_blob) {
        if (odb_write_object(data, size, word, &id) < 0)
            fatal_exit("failed to write object");
        if (strict) {
            blob_rec *blob = blob_find_or_make(id);
            if (!blob)
                fatal_exit("invalid blob object %s", hex_from_content_id(id));
            blob->object.marks |= mark_written;
        }
        return 0;
    }
    odb_hash_buffer(data, size, word, &id);
    int kept = 0;
    repo_object *object = obj_build_from_data(id, type, size, data, &kept);
    if (!object)
        fatal_exit("invalid %s object %s", word, hex_from_content_id(id));
    if (obj_map_get(&held_map, object))
        fatal_exit("object %s is held twice", hex_from_content_id(id));
    held_data *held = static_cast<held_data *>(mem_alloc(sizeof(held_data)));
    *held = {data, size, kept};
    obj_map_put(&held_map, object, held);
    object->marks |= mark_held;
    objects[i].held = object;
    return 1;
}

waiting_key key_of_id(const content_id &id)
{
    waiting_key key = {};
    memcpy(key.bytes, id.hash, content_id_size);
    return key;
}

waiting_key key_of_offset(uint64_t offset)
{
    waiting_key key = {};
    memcpy(key.bytes, &offset, sizeof offset);
    key.by_offset = true;
    return key;
}

size_t key_hash(const waiting_key &key)
{
    uint64_t value;
    memcpy(&value, key.bytes, sizeof value);
    // Ids are spread evenly already; offsets are mixed.
    if (key.by_offset)
        value *= 0x9e3779b97f4a7c15u;
    return static_cast<size_t>(value ^ (value >> 32));
}

bool same_key(const waiting_key &a, const waiting_key &b)
{
    return a.by_offset == b.by_offset && !memcmp(a.bytes, b.bytes, content_id_size);
}

// The slot of the key, or (with create) a new slot for it; null when there
// is none.
waiting_slot *find_slot(const waiting_key &key, bool create)
{
    if (create && (waiting_slots_used + 1) * 2 > waiting_slot_count) {
        waiting_slot *old = waiting_slots;
        size_t old_count = waiting_slot_count;
        waiting_slot_count = old_count ? old_count * 2 : 1024;
        waiting_slots = static_cast<waiting_slot *>(
            mem_alloc_zeroed(waiting_slot_count, sizeof(waiting_slot)));
        size_t mask = waiting_slot_count - 1;
        for (size_t i = 0; i < old_count; i++)
            if (old[i].used) {
                size_t at = key_hash(old[i].key) & mask;
                while (waiting_slots[at].used)
                    at = (at + 1) & mask;
                waiting_slots[at] = old[i];
            }
        free(old);
    }
    if (!waiting_slot_count)
        return nullptr;
    size_t mask = waiting_slot_count - 1;
    for (size_t at = key_hash(key) & mask;; at = (at + 1) & mask) {
        waiting_slot &slot = waiting_slots[at];
        if (!slot.used) {
            if (!create)
                return nullptr;
            slot.used = true;
            slot.key = key;
            waiting_slots_used++;
            return &slot;
        }
        if (same_key(slot.key, key))
            return &slot;
    }
}

// Unlinks and returns a waiting delta whose base is entry i; with peek set
// it stays waiting.
loosen_waiting_delta *next_waiting(uint32_t i, bool peek)
{
    const loosen_object &entry = objects[i];
    waiting_key keys[2] = {key_of_id(entry.id), key_of_offset(entry.offset)};
    for (const waiting_key &key : keys) {
        waiting_slot *slot = find_slot(key, false);
        if (!slot || !slot->first)
            continue;
        loosen_waiting_delta *node = slot->first;
        if (!peek) {
            slot->first = node->next;
            waiting_count--;
        }
        return node;
    }
    return nullptr;
}

// Stores entry i, then every delta that waits for it, and so on down each
// chain, depth first. The bases along the chain stay in memory only while
// the delta cache limit allows; a base whose last delta is being applied
// leaves the chain at once, so that a plain chain holds one object at a
// time however long it is.
void loosen_store_object(uint32_t i, int type, void *data, size_t size)
{
    push_frame(i, type, data, size, keep_object(i, type, data, size));
    while (frame_count) {
        size_t k = frame_count - 1;
        uint32_t base_number = frames[k].object_number;
        loosen_waiting_delta *node = next_waiting(base_number, false);
        if (!node) {
            pop_frame();
            continue;
        }
        const void *base = frame_data(k);
        size_t result_size;
        void *result = delta_apply(base, frames[k].size, node->delta, node->delta_size,
                                   &result_size);
        if (!result)
            fatal_exit("failed to apply the delta of the entry at offset %llu",
                       offset_text(objects[node->object_number].offset));
        uint32_t number = node->object_number;
        int result_type = frames[k].type;
        free(node->delta);
        free(node);
        if (!next_waiting(base_number, true))
            pop_frame();
        push_frame(number, result_type, result, result_size,
                   keep_object(number, result_type, result, result_size));
    }
}

void loosen_apply_delta_and_store(uint32_t i, int type, const void *base, size_t base_size,
                                  void *delta, size_t delta_size)
{
    size_t result_size;
    void *result = delta_apply(base, base_size, delta, delta_size, &result_size);
    if (!result)
        fatal_exit("failed to apply the delta of the entry at offset %llu",
                   offset_text(objects[i].offset));
    free(delta);
    loosen_store_object(i, type, result, result_size);
}

// Applies the delta to a base held in memory: 1, or 0 when it is not held.
int loosen_apply_to_held(uint32_t i, const content_id &base_id, void *delta, size_t delta_size)
{
    if (!strict)
        return 0;
    repo_object *base = obj_table_find(base_id);
    if (!base)
        return 0;
    const held_data *held = static_cast<const held_data *>(obj_map_get(&held_map, base));
    if (!held)
        return 0;
    loosen_apply_delta_and_store(i, base->type, held->data, held->size, delta, delta_size);
    return 1;
}

void loosen_queue_delta(uint32_t i, const waiting_key &key, void *delta, size_t delta_size)
{
    waiting_slot *slot = find_slot(key, true);
    loosen_waiting_delta *node =
        static_cast<loosen_waiting_delta *>(mem_alloc(sizeof(loosen_waiting_delta)));
    *node = {i, delta_size, delta, slot->first};
    slot->first = node;
    waiting_count++;
    objects[i].id = content_id{};
}

// A delta whose base is stored (or held): applied now.
void apply_to_present_base(uint32_t i, const content_id &base_id, void *delta, size_t delta_size)
{
    if (loosen_apply_to_held(i, base_id, delta, delta_size))
        return;
    int base_type;
    unsigned long base_size;
    void *base = odb_read_object_raw(base_id, &base_type, &base_size);
    if (!base) {
        free(delta);
        damaged("failed to read delta base object %s", hex_from_content_id(base_id));
        return;
    }
    loosen_apply_delta_and_store(i, base_type, base, base_size, delta, delta_size);
    free(base);
}

void unpack_ref_delta(uint32_t i, uint64_t size)
{
    content_id base_id;
    memcpy(base_id.hash, loosen_fill_input(content_id_size), content_id_size);
    loosen_consume(content_id_size);
    void *delta = loosen_inflate_entry(size, objects[i].offset);
    if (dry_run || !delta) {
        free(delta);
        return;
    }
    size_t delta_size = static_cast<size_t>(size);
    if (odb_has_object(base_id))
        apply_to_present_base(i, base_id, delta, delta_size);
    else if (!loosen_apply_to_held(i, base_id, delta, delta_size))
        loosen_queue_delta(i, key_of_id(base_id), delta, delta_size);
}

// The entry before i that starts at offset, or -1.
long find_entry_at(uint32_t i, uint64_t offset)
{
    uint32_t low = 0, high = i;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (objects[mid].offset == offset)
            return static_cast<long>(mid);
        if (objects[mid].offset < offset)
            low = mid + 1;
        else
            high = mid;
    }
    return -1;
}

void unpack_offset_delta(uint32_t i, uint64_t size)
{
    uint64_t entry_offset = objects[i].offset;
    unsigned char byte = next_byte();
    uint64_t distance = byte & 0x7f;
    while (byte & 0x80) {
        // The next step would reach 2^57.
        if (distance + 1 >= (uint64_t{1} << 50))
            fatal_exit("offset value overflow for delta base object at offset %llu",
                       offset_text(entry_offset));
        byte = next_byte();
        distance = ((distance + 1) << 7) + (byte & 0x7f);
    }
    // A base lies after the pack header and before the delta.
    if (distance == 0 || distance > entry_offset - pack_header_size)
        fatal_exit("delta base offset is out of bound at offset %llu", offset_text(entry_offset));
    uint64_t base_offset = entry_offset - distance;
    void *delta = loosen_inflate_entry(size, entry_offset);
    if (dry_run || !delta) {
        free(delta);
        return;
    }
    size_t delta_size = static_cast<size_t>(size);
    long base = find_entry_at(i, base_offset);
    if (base >= 0 && !content_id_is_null(objects[base].id))
        apply_to_present_base(i, objects[base].id, delta, delta_size);
    else
        loosen_queue_delta(i, key_of_offset(base_offset), delta, delta_size);
}

void unpack_whole(uint32_t i, int type, uint64_t size)
{
    void *data = loosen_inflate_entry(size, objects[i].offset);
    if (dry_run || !data) {
        free(data);
        return;
    }
    loosen_store_object(i, type, data, static_cast<size_t>(size));
}

void unpack_entry(uint32_t i)
{
    mem_grow_array(objects, size_t{i} + 1, object_capacity);
    objects[i] = {input.stream_offset, content_id{}, nullptr};
    unsigned char byte = next_byte();
    int type = (byte >> 4) & 7;
    uint64_t size = byte & 15;
    unsigned shift = 4;
    size_t continuations = 0;
    while (byte & 0x80) {
        if (++continuations > pack_header_max_continuations)
            fatal_exit("bad object header at offset %llu", offset_text(objects[i].offset));
        byte = next_byte();
        size |= uint64_t{byte & 0x7fu} << shift;
        shift += 7;
    }
    switch (type) {
    case pack_type_commit:
    case pack_type_tree:
    case pack_type_blob:
    case pack_type_tag:
        unpack_whole(i, type, size);
        break;
    case pack_type_ref_delta:
        unpack_ref_delta(i, size);
        break;
    case pack_type_offset_delta:
        unpack_offset_delta(i, size);
        break;
    default:
        damaged("unknown object type %d at offset %llu", type, offset_text(objects[i].offset));
        break;
    }
}

// The links of one held object, collected by the link callback.
struct pending_link {
    repo_object *object;
    int expected_type;
};
pending_link *links;
size_t link_count, link_capacity;

int collect_link(repo_object *object, int type, void *)
{
    mem_grow_array(links, link_count + 1, link_capacity);
    links[link_count++] = {object, type};
    return 0;
}

// One object being checked: its links are links[first .. end).
struct flush_frame {
    repo_object *object;
    size_t first, end, next;
};

// Checks a link target of the expected type (or any type). A held object is
// expanded: returns 1 with its links collected; otherwise it is settled (0).
int settle_or_expand(repo_object *object, int expected_type, const repo_object *linked_from)
{
    if (!object)
        fatal_exit("object %s links to an unusable object", hex_from_content_id(linked_from->id));
    if (object->marks & mark_written)
        return 0;
    if (expected_type != obj_link_any_type && expected_type != static_cast<int>(object->type))
        fatal_exit("object type mismatch at %s", hex_from_content_id(object->id));
    if (object->marks & mark_held) {
        if (objchk_check_object(object, 1, objchk_print_problem))
            fatal_exit("error in object %s", hex_from_content_id(object->id));
        if (objchk_for_each_link(object, collect_link, nullptr))
            fatal_exit("cannot check the links of %s", hex_from_content_id(object->id));
        return 1;
    }
    unsigned long size;
    int type = odb_object_type(object->id, &size);
    if (type <= 0 || type != static_cast<int>(object->type))
        fatal_exit("object %s of %s is missing or of the wrong type",
                   hex_from_content_id(object->id), hex_from_content_id(linked_from->id));
    object->marks |= mark_written;
    return 0;
}

// Verifies a held object and everything it links to, writing each held
// object once every object it links to is written or present. Walks with
// its own stack: histories can be deeper than the machine stack.
int loosen_check_and_flush(repo_object *root, int expected_type)
{
    if (!root)
        return 1;
    flush_frame *stack = nullptr;
    size_t depth = 0, capacity = 0;
    size_t first = link_count;
    if (settle_or_expand(root, expected_type, root)) {
        mem_grow_array(stack, 1, capacity);
        stack[depth++] = {root, first, link_count, first};
    }
    while (depth) {
        flush_frame &top = stack[depth - 1];
        if (top.next < top.end) {
            pending_link link = links[top.next++];
            repo_object *parent = top.object;
            size_t start = link_count;
            if (settle_or_expand(link.object, link.expected_type, parent)) {
                mem_grow_array(stack, depth + 1, capacity);
                stack[depth++] = {link.object, start, link_count, start};
            }
            continue;
        }
        repo_object *object = top.object;
        link_count = top.first;
        depth--;
        if (object->marks & mark_written)
            continue;
        held_data *held = static_cast<held_data *>(obj_map_get(&held_map, object));
        if (odb_write_object(held->data, held->size, odb_type_word(object->type), nullptr) < 0)
            fatal_exit("failed to write object %s", hex_from_content_id(object->id));
        object->marks |= mark_written;
    }
    free(stack);
    return 0;
}

void parse_pack_header_option(const char *argument)
{
    const char *text = argument + strlen(header_option);
    char *end;
    errno = 0;
    unsigned long long version = (*text >= '0' && *text <= '9') ? strtoull(text, &end, 10) : 0;
    if (text[0] < '0' || text[0] > '9' || errno || version > UINT32_MAX || *end != ',')
        fatal_exit("bad %s", argument);
    text = end + 1;
    unsigned long long count = (*text >= '0' && *text <= '9') ? strtoull(text, &end, 10) : 0;
    if (text[0] < '0' || text[0] > '9' || errno || count > UINT32_MAX || *end)
        fatal_exit("bad %s", argument);
    unsigned char *header = input.buffer;
    memcpy(header, pack_signature, 4);
    for (int i = 0; i < 4; i++) {
        header[4 + i] = static_cast<unsigned char>(version >> (24 - 8 * i));
        header[8 + i] = static_cast<unsigned char>(count >> (24 - 8 * i));
    }
    input.offset = 0;
    input.length = pack_header_size;
}

// Reads the stream from the input: the header, every entry (stored unless
// in a dry run) and the trailer, which must match.
void read_stream(const char *title)
{
    sha1_start(&input.sha1);
    const unsigned char *header = loosen_fill_input(pack_header_size);
    if (memcmp(header, pack_signature, 4))
        fatal_exit("bad pack file");
    uint32_t version = pack_get_be32(header + 4);
    if (version != 2 && version != 3)
        fatal_exit("unknown pack file version %u", version);
    uint32_t count = pack_get_be32(header + 8);
    loosen_consume(pack_header_size);

    progress_meter *meter = quiet ? nullptr : progress_start(title, count);
    for (uint32_t i = 0; i < count; i++) {
        unpack_entry(i);
        progress_show(meter, i + 1);
    }
    progress_stop(&meter);
    if (waiting_count)
        fatal_exit("unresolved deltas left after unpacking");

    sha1_feed(&input.sha1, input.buffer, input.offset);
    memmove(input.buffer, input.buffer + input.offset, input.length);
    input.offset = 0;
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &input.sha1);

    if (strict)
        for (uint32_t i = 0; i < count; i++)
            if (objects[i].held)
                loosen_check_and_flush(objects[i].held, obj_link_any_type);

    if (memcmp(loosen_fill_input(pack_trailer_size), digest, pack_trailer_size))
        fatal_exit("final sha1 did not match");
    loosen_consume(pack_trailer_size);
}

// The bytes read past the trailer.
std::string unread_rest()
{
    return std::string(reinterpret_cast<const char *>(input.buffer + input.offset), input.length);
}

// From now on every byte read from standard input is also written to a
// temporary file in the pack directory, a header given on the command line
// first.
void start_spool()
{
    char path[sizeof spool_file.path];
    spool_fd = temp_make_in_objdir(path, sizeof path, pack_temp_pattern);
    unfinished_watch(&spool_file, path, spool_fd);
    if (input.length && io_write_full(spool_fd, input.buffer, input.length) < 0)
        fatal_errno_exit("cannot write %s", path);
}

// The input starts again at the first byte of the spool.
void read_spool_back()
{
    if (lseek(spool_fd, 0, SEEK_SET) != 0)
        fatal_errno_exit("cannot read %s back", spool_file.path);
    input_fd = spool_fd;
    spool_fd = -1;
    input.offset = 0;
    input.length = 0;
    input.stream_offset = 0;
}

void drop_spool()
{
    compat_close_descriptor(input_fd);
    unfinished_closed(&spool_file);
    input_fd = 0;
    win_remove_file(spool_file.path);
    unfinished_done(&spool_file);
}

} // namespace

int pack_unpack_command(int argc, const char **argv, const char *)
{
    replace_lookup_on = 0;
    cfg_read_all(cfg_default_handler, nullptr);
    quiet = !compat_isatty(2);
    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i];
        if (argument[0] != '-')
            usage_exit(unpack_usage);
        if (!strcmp(argument, "-n"))
            dry_run = 1;
        else if (!strcmp(argument, "-q"))
            quiet = 1;
        else if (!strcmp(argument, "-r"))
            recover = 1;
        else if (!strcmp(argument, "--strict"))
            strict = 1;
        else if (!strncmp(argument, header_option, strlen(header_option)))
            parse_pack_header_option(argument);
        else
            usage_exit(unpack_usage);
    }

    std::string rest;
    if (!dry_run && !recover) {
        // The whole stream is read and its trailer checked before anything
        // is stored: nothing stays from a pack that fails its check. Then
        // the objects come from the copy.
        start_spool();
        dry_run = 1;
        read_stream("Receiving objects");
        rest = unread_rest();
        dry_run = 0;
        read_spool_back();
        read_stream("Unpacking objects");
        drop_spool();
    } else {
        read_stream("Unpacking objects");
        rest = unread_rest();
    }

    // What was read past the trailer belongs to whoever reads next.
    out_write(rest.data(), rest.size());
    return has_errors;
}
