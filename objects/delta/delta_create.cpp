#include <cstdint>
#include <cstdlib>

#include "base/report/memory.h"
#include "objects/delta/delta.h"

namespace {

// A match this long ends the search and is continued without searching.
constexpr size_t good_match = 4096;
// Shorter matches are written as literals.
constexpr size_t least_match = 4;
constexpr size_t longest_insert = 0x7f;
constexpr size_t longest_copy = 0x10000;
// No step writes more than this, so the output grows by at most this much
// between two checks of its room.
constexpr size_t step_room = 34;
constexpr size_t default_buffer = 8192;
// Copy offsets have 32 bits.
constexpr uint64_t offset_limit = uint64_t(1) << 32;

size_t put_size(unsigned char *out, uint64_t value)
{
    size_t length = 0;
    while (value >= 0x80) {
        out[length++] = static_cast<unsigned char>(value | 0x80);
        value >>= 7;
    }
    out[length++] = static_cast<unsigned char>(value);
    return length;
}

// The growing output of one encoding.
struct delta_output {
    unsigned char *bytes;
    size_t capacity;
    size_t length;
    size_t maximum; // 0 for none
};

// Makes room for the next step; false when the output is already longer
// than the maximum.
bool make_room(delta_output &out)
{
    while (out.capacity - out.length <= step_room) {
        if (out.maximum && out.length > out.maximum)
            return false;
        size_t grown = out.capacity <= SIZE_MAX / 3 * 2 ? out.capacity + out.capacity / 2 : SIZE_MAX;
        if (out.maximum && grown - (step_room + 1) > out.maximum)
            grown = out.maximum + step_room + 1;
        out.bytes = static_cast<unsigned char *>(mem_resize(out.bytes, grown));
        out.capacity = grown;
    }
    return true;
}

// The length of the common run of two byte strings, up to limit bytes.
size_t common_length(const unsigned char *a, const unsigned char *b, size_t limit)
{
    size_t n = 0;
    while (n < limit && a[n] == b[n])
        n++;
    return n;
}

} // namespace

void *delta_encode(const delta_index *index, const void *target, size_t target_size,
                   size_t *delta_size, size_t max_delta_size)
{
    if (!index || !target || !target_size)
        return nullptr;
    const unsigned char *source = index->source;
    const size_t source_size = index->source_size;
    const auto *start = static_cast<const unsigned char *>(target);
    const unsigned char *data = start;
    const unsigned char *const top = start + target_size;

    delta_output out;
    out.maximum = max_delta_size;
    out.capacity = max_delta_size && max_delta_size <= default_buffer
                       ? max_delta_size + step_room + 1
                       : default_buffer;
    out.bytes = static_cast<unsigned char *>(mem_alloc(out.capacity));
    out.length = put_size(out.bytes, source_size);
    out.length += put_size(out.bytes + out.length, target_size);
    if (!make_room(out)) {
        free(out.bytes);
        return nullptr;
    }

    // The first bytes are literals of an open insert (its count byte
    // reserved) and start the rolling hash.
    size_t inserted = 0;
    uint32_t hash = 0;
    out.length++;
    while (data < top && inserted < delta_window) {
        out.bytes[out.length++] = *data;
        hash = delta_hash_feed(hash, *data++);
        inserted++;
    }

    size_t match_size = 0;
    size_t match_offset = 0;
    while (data < top) {
        if (match_size < good_match) {
            // The window now ends at the current byte.
            hash = delta_hash_roll(hash, data[-static_cast<ptrdiff_t>(delta_window)], *data);
            size_t bucket = hash & index->bucket_mask;
            size_t end = index->bucket_starts[bucket + 1];
            for (size_t e = index->bucket_starts[bucket]; e < end; e++) {
                const delta_index_entry &entry = index->entries[e];
                if (entry.hash != hash)
                    continue;
                uint64_t limit = source_size - entry.position;
                if (limit > static_cast<uint64_t>(top - data))
                    limit = static_cast<uint64_t>(top - data);
                // A match must stay within reach of a 32-bit offset.
                uint64_t reach = entry.position < offset_limit ? offset_limit - entry.position : 0;
                if (limit > reach)
                    limit = reach;
                if (limit <= match_size)
                    break;
                size_t length =
                    common_length(source + entry.position, data, static_cast<size_t>(limit));
                if (length > match_size) {
                    match_size = length;
                    match_offset = entry.position;
                    if (match_size >= good_match)
                        break;
                }
            }
        }

        if (match_size < least_match) {
            if (!inserted)
                out.length++;
            out.bytes[out.length++] = *data++;
            if (++inserted == longest_insert) {
                out.bytes[out.length - inserted - 1] = static_cast<unsigned char>(inserted);
                inserted = 0;
            }
            match_size = 0;
        } else {
            if (inserted) {
                // Extend the match backwards over the open insert's literals.
                while (inserted && match_offset > 0 && source[match_offset - 1] == data[-1]) {
                    match_size++;
                    match_offset--;
                    data--;
                    out.length--;
                    inserted--;
                }
                if (inserted)
                    out.bytes[out.length - inserted - 1] = static_cast<unsigned char>(inserted);
                else
                    out.length--;
                inserted = 0;
            }

            size_t rest = match_size > longest_copy ? match_size - longest_copy : 0;
            size_t size = match_size - rest;
            size_t command = out.length++;
            unsigned char op = 0x80;
            auto offset = static_cast<uint32_t>(match_offset);
            for (int i = 0; i < 4; i++) {
                auto byte = static_cast<unsigned char>(offset >> (8 * i));
                if (byte) {
                    out.bytes[out.length++] = byte;
                    op |= static_cast<unsigned char>(0x01 << i);
                }
            }
            // A copy of exactly 0x10000 bytes has no size bytes.
            for (int i = 0; i < 2; i++) {
                auto byte = static_cast<unsigned char>(size >> (8 * i));
                if (byte) {
                    out.bytes[out.length++] = byte;
                    op |= static_cast<unsigned char>(0x10 << i);
                }
            }
            out.bytes[command] = op;
            data += size;
            match_offset += size;
            match_size = rest;
            if (match_size < good_match)
                hash = delta_hash_window(data - delta_window);
        }

        if (!make_room(out)) {
            free(out.bytes);
            return nullptr;
        }
    }

    if (inserted)
        out.bytes[out.length - inserted - 1] = static_cast<unsigned char>(inserted);
    if (max_delta_size && out.length > max_delta_size) {
        free(out.bytes);
        return nullptr;
    }
    *delta_size = out.length;
    return out.bytes;
}
