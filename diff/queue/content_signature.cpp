#include "diff/queue/content_signature.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/report/memory.h"
#include "diff/settings/diff_settings.h"

namespace {

} // namespace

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

content_sig *csig_build(const char *data, size_t size)
{
    // The record grows as chunks come; they are then sorted and merged in
    // place.
    size_t room = size / 32 + 16;
    content_sig *sig = static_cast<content_sig *>(
        mem_alloc(offsetof(content_sig, chunks) + room * sizeof(csig_chunk)));
    size_t count = 0;
    size_t at = 0;
    uint64_t whole = size;
    while (at < size) {
        size_t stop = std::min(size, at + csig_span_limit);
        const void *newline = memchr(data + at, '\n', stop - at);
        // The newline belongs to its line.
        size_t end = newline ? static_cast<size_t>(static_cast<const char *>(newline) - data) + 1
                             : stop;
        uint64_t hash = csig_hash_bytes(data + at, end - at);
        whole = (whole ^ hash) * 0x9e3779b97f4a7c15ull;
        whole ^= whole >> 31;
        if (count == room) {
            room *= 2;
            sig = static_cast<content_sig *>(
                mem_resize(sig, offsetof(content_sig, chunks) + room * sizeof(csig_chunk)));
        }
        sig->chunks[count++] = {static_cast<uint32_t>(hash), static_cast<uint32_t>(end - at)};
        at = end;
    }
    csig_chunk *chunks = sig->chunks;
    std::sort(chunks, chunks + count,
              [](const csig_chunk &a, const csig_chunk &b) { return a.hash < b.hash; });
    size_t distinct = 0;
    for (size_t k = 0; k < count; k++) {
        if (distinct && chunks[distinct - 1].hash == chunks[k].hash)
            chunks[distinct - 1].bytes += chunks[k].bytes;
        else
            chunks[distinct++] = chunks[k];
    }
    sig->size = size;
    sig->content_hash = whole;
    sig->count = distinct;
    return sig;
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
    return static_cast<unsigned>(csig_common_bytes(a, b) * diff_max_score / larger);
}
