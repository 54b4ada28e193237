/*
 * Cuts a text into chunks as it arrives, hashes each one, and ends with a sorted table by which
 * two texts can be compared. A builder goes through csig_begin, then csig_add for each piece, then
 * csig_finish or csig_discard; csig_build is that sequence with a single piece. Until csig_finish
 * the chunks stand in text order and may repeat, while csig_common_bytes relies on them being
 * sorted and distinct.
 */
#include "diff/queue/content_signature.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "diff/settings/diff_settings.h"

// The length is part of the seed because the tail is padded with zero bytes: without it, "a" and
// "a" followed by a zero byte would hash alike.
uint64_t csig_hash_bytes(const char *data, size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    uint64_t h = 0x9e3779b97f4a7c15ull ^ length;
    size_t k = 0;
    for (; k + 8 <= length; k += 8) {
        uint64_t word;
        memcpy(&word, p + k, 8);
        h = (h ^ word) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    memcpy(&tail, p + k, length - k);
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    return h;
}

namespace {

void add_chunk(csig_builder *builder, const char *data, size_t length)
{
    uint64_t hash = csig_hash_bytes(data, length);
    // Takes the full 64-bit hash and depends on the order of the chunks, which the sorting in
    // csig_finish later destroys.
    builder->whole = (builder->whole ^ hash) * 0x9e3779b97f4a7c15ull;
    builder->whole ^= builder->whole >> 31;
    if (builder->count == builder->room) {
        builder->room *= 2;
        // The record may move here, so no pointer into chunks may be kept across a call.
        builder->sig = static_cast<content_sig *>(mem_resize(
            builder->sig, offsetof(content_sig, chunks) + builder->room * sizeof(csig_chunk)));
    }
    builder->sig->chunks[builder->count++] = {static_cast<uint32_t>(hash),
                                              static_cast<uint32_t>(length)};
}

} // namespace

content_sig *csig_build(const char *data, size_t size)
{
    csig_builder builder;
    csig_begin(&builder, size);
    csig_add(&builder, data, size);
    return csig_finish(&builder);
}

void csig_begin(csig_builder *builder, size_t size)
{
    // The record grows as chunks come; they are then sorted and merged in
    // place.
    builder->room = size / 32 + 16;
    // Room for size / 32 + 16 chunks is only a first estimate, 47 for 1000 bytes; shorter lines
    // make add_chunk double it.
    builder->sig = static_cast<content_sig *>(
        mem_alloc(offsetof(content_sig, chunks) + builder->room * sizeof(csig_chunk)));
    builder->count = 0;
    builder->size = size;
    builder->taken = 0;
    builder->whole = size;
    builder->carried = 0;
}

void csig_add(csig_builder *builder, const char *data, size_t length)
{
    builder->taken += length;
    if (!length)
        return;
    size_t at = 0;
    if (builder->carried) {
        // The chunk the last piece left open ends at a newline or where
        // its span is full.
        size_t stop = std::min(length, csig_span_limit - builder->carried);
        const void *newline = memchr(data, '\n', stop);
        size_t end = newline ? static_cast<size_t>(static_cast<const char *>(newline) - data) + 1
                             : stop;
        // carried is below csig_span_limit between calls and end is at most the rest of the span,
        // so the copy fits. With 60 bytes carried and a piece of 10 without a newline, 4 complete
        // the chunk and 6 begin the next.
        memcpy(builder->carry + builder->carried, data, end);
        builder->carried += end;
        if (!newline && builder->carried < csig_span_limit)
            return;
        add_chunk(builder, builder->carry, builder->carried);
        builder->carried = 0;
        at = end;
    }
    while (at < length) {
        size_t stop = std::min(length, at + csig_span_limit);
        const void *newline = memchr(data + at, '\n', stop - at);
        // A full span of 64 bytes is a chunk even without a newline, so a newline right after it
        // becomes a chunk of one byte.
        if (!newline && stop - at < csig_span_limit) {
            // Goes on in the next piece, or ends the text.
            memcpy(builder->carry, data + at, stop - at);
            builder->carried = stop - at;
            return;
        }
        // The newline belongs to its line.
        size_t end = newline ? static_cast<size_t>(static_cast<const char *>(newline) - data) + 1
                             : stop;
        add_chunk(builder, data + at, end - at);
        at = end;
    }
}

content_sig *csig_finish(csig_builder *builder)
{
    // A last line without a newline is still waiting in carry.
    if (builder->carried)
        add_chunk(builder, builder->carry, builder->carried);
    content_sig *sig = builder->sig;
    builder->sig = nullptr;
    if (builder->taken != builder->size) {
        free(sig);
        return nullptr;
    }
    csig_chunk *chunks = sig->chunks;
    size_t count = builder->count;
    // Brings equal hashes together; their order among themselves does not matter, since their byte
    // counts are added up.
    std::sort(chunks, chunks + count,
              [](const csig_chunk &a, const csig_chunk &b) { return a.hash < b.hash; });
    size_t distinct = 0;
    // distinct never exceeds k, so merging in place does not overwrite an entry still to be read.
    for (size_t k = 0; k < count; k++) {
        if (distinct && chunks[distinct - 1].hash == chunks[k].hash)
            chunks[distinct - 1].bytes += chunks[k].bytes;
        else
            chunks[distinct++] = chunks[k];
    }
    sig->size = builder->size;
    sig->content_hash = builder->whole;
    sig->count = distinct;
    return sig;
}

void csig_discard(csig_builder *builder)
{
    free(builder->sig);
    builder->sig = nullptr;
}

uint64_t csig_common_bytes(const content_sig *a, const content_sig *b)
{
    uint64_t common = 0;
    size_t i = 0, j = 0;
    while (i < a->count && j < b->count) {
        if (a->chunks[i].hash < b->chunks[j].hash) {
            i++;
        } else if (a->chunks[i].hash > b->chunks[j].hash) {
            j++;
        } else {
            // A 10-byte line found three times in one text and twice in the other has byte counts
            // 30 and 20 and adds 20.
            common += std::min(a->chunks[i].bytes, b->chunks[j].bytes);
            i++;
            j++;
        }
    }
    return common;
}

unsigned csig_similarity(const content_sig *a, const content_sig *b)
{
    size_t larger = std::max(a->size, b->size);
    if (!larger)
        return 0;
    // With sizes 200 and 300 and 150 bytes in common this gives 150 * 60000 / 300 = 30000, one
    // half.
    return static_cast<unsigned>(csig_common_bytes(a, b) * diff_max_score / larger);
}
