#include "diff/queue/content_signature.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/report/memory.h"
#include "diff/settings/diff_settings.h"

namespace {

// FNV-1a over the chunk, so that equal chunks anywhere give equal hashes.
uint32_t chunk_hash(const unsigned char *p, size_t length)
{
    uint32_t h = 2166136261u;
    for (size_t k = 0; k < length; k++)
        h = (h ^ p[k]) * 16777619u;
    return h;
}

} // namespace

content_sig *csig_build(const char *data, size_t size)
{
    std::vector<csig_chunk> chunks;
    chunks.reserve(size / 32 + 1);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        size_t stop = std::min(size, at + csig_span_limit);
        while (end < stop && p[end] != '\n')
            end++;
        if (end < size && end < stop)
            end++;  // the newline belongs to its line
        chunks.push_back({chunk_hash(p + at, end - at), static_cast<uint32_t>(end - at)});
        at = end;
    }
    std::sort(chunks.begin(), chunks.end(),
              [](const csig_chunk &a, const csig_chunk &b) { return a.hash < b.hash; });
    size_t distinct = 0;
    for (size_t k = 0; k < chunks.size(); k++) {
        if (distinct && chunks[distinct - 1].hash == chunks[k].hash)
            chunks[distinct - 1].bytes += chunks[k].bytes;
        else
            chunks[distinct++] = chunks[k];
    }
    content_sig *sig = static_cast<content_sig *>(
        mem_alloc(offsetof(content_sig, chunks) + (distinct ? distinct : 1) * sizeof(csig_chunk)));
    sig->size = size;
    sig->count = distinct;
    std::copy(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(distinct), sig->chunks);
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
