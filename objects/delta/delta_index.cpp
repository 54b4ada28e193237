#include <cstdint>
#include <cstdlib>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/delta/delta.h"

namespace {

// The fingerprint's polynomial: x^31 plus the low 31 bits below (irreducible
// over GF(2)).
constexpr uint64_t hash_polynomial = 0xab59b4d1;

// value * x^31 modulo the polynomial, for a value of up to 8 bits.
constexpr uint32_t reduce_top_bits(uint32_t value)
{
    uint64_t rest = static_cast<uint64_t>(value) << 31;
    for (int bit = 38; bit >= 31; bit--)
        if (rest & (uint64_t(1) << bit))
            rest ^= hash_polynomial << (bit - 31);
    return static_cast<uint32_t>(rest);
}

constexpr delta_hash_tables make_hash_tables()
{
    delta_hash_tables tables{};
    // Feeding shifts the hash left by 8; the bits i that pass bit 31 are
    // replaced by i * x^31 modulo the polynomial. The table entry holds
    // both: the low bit of i at bit 31 (cancelling it) and the remainder.
    for (uint32_t i = 0; i < 256; i++)
        tables.feed[i] = (i << 31) ^ reduce_top_bits(i);
    for (uint32_t b = 0; b < 256; b++) {
        uint32_t hash = 0;
        for (size_t k = 0; k < delta_window; k++) {
            unsigned char byte = k ? 0 : static_cast<unsigned char>(b);
            hash = ((hash << 8) | byte) ^ tables.feed[hash >> 23];
        }
        tables.drop[b] = hash;
    }
    return tables;
}

// Buckets are thinned to this many entries.
constexpr size_t bucket_limit = 64;

// A hashed block while the chains are built; next is an index + 1 into the
// chain array, 0 at the end.
struct chain_entry {
    size_t position;
    size_t next;
    uint32_t hash;
};

// Drops entries spread evenly over a chain of count entries until about
// bucket_limit remain; returns the number dropped.
size_t thin_chain(chain_entry *chain, size_t head, size_t count)
{
    size_t dropped = 0;
    uint64_t excess = count - bucket_limit;
    int64_t accumulator = 0;
    for (size_t at = head; at; at = chain[at - 1].next) {
        accumulator += static_cast<int64_t>(excess);
        while (accumulator > 0 && chain[at - 1].next) {
            chain[at - 1].next = chain[chain[at - 1].next - 1].next;
            accumulator -= static_cast<int64_t>(bucket_limit);
            dropped++;
        }
    }
    return dropped;
}

} // namespace

constinit const delta_hash_tables delta_hash = make_hash_tables();

delta_index *delta_build_index(const void *source, size_t source_size)
{
    if (!source || !source_size)
        return nullptr;
    const auto *bytes = static_cast<const unsigned char *>(source);
    size_t blocks = (source_size - 1) / delta_window;

    uint64_t wanted = (source_size - 1) / 64;
    uint64_t bucket_count = 16;
    while (bucket_count < wanted && bucket_count < (uint64_t(1) << 31))
        bucket_count <<= 1;
    // Every table must fit the address space; a source so large that it
    // cannot be indexed is left without an index.
    uint64_t chain_bytes = static_cast<uint64_t>(blocks) * sizeof(chain_entry);
    uint64_t bucket_bytes = (bucket_count + 1) * sizeof(size_t);
    uint64_t layout_bytes =
        sizeof(delta_index) + bucket_bytes + static_cast<uint64_t>(blocks) * sizeof(delta_index_entry);
    if (chain_bytes > SIZE_MAX / 2 || bucket_bytes > SIZE_MAX / 2 || layout_bytes > SIZE_MAX / 2)
        return nullptr;
    auto buckets = static_cast<size_t>(bucket_count);
    auto mask = static_cast<uint32_t>(bucket_count - 1);

    auto *chain = static_cast<chain_entry *>(mem_alloc(static_cast<size_t>(chain_bytes)));
    auto *heads = static_cast<size_t *>(mem_alloc_zeroed(buckets, sizeof(size_t)));
    auto *counts = static_cast<size_t *>(mem_alloc_zeroed(buckets, sizeof(size_t)));

    // From the last block to the first, so that every chain ends up in
    // ascending position; a run of identical blocks keeps one entry, at its
    // first block.
    size_t used = 0;
    uint32_t previous = 0;
    for (size_t k = blocks; k-- > 0;) {
        size_t first = k * delta_window + 1;
        uint32_t hash = delta_hash_window(bytes + first);
        size_t position = first + delta_window - 1;
        if (used && hash == previous) {
            chain[used - 1].position = position;
            continue;
        }
        previous = hash;
        size_t bucket = hash & mask;
        chain[used] = {position, heads[bucket], hash};
        heads[bucket] = ++used;
        counts[bucket]++;
    }

    size_t kept = used;
    for (size_t b = 0; b < buckets; b++)
        if (counts[b] > bucket_limit)
            kept -= thin_chain(chain, heads[b], counts[b]);

    size_t memory_size = sizeof(delta_index) + static_cast<size_t>(bucket_bytes) +
                         kept * sizeof(delta_index_entry);
    auto *index = static_cast<delta_index *>(mem_alloc(memory_size));
    index->memory_size = memory_size;
    index->source = bytes;
    index->source_size = source_size;
    index->bucket_mask = mask;
    index->bucket_starts = reinterpret_cast<size_t *>(index + 1);
    index->entries = reinterpret_cast<delta_index_entry *>(index->bucket_starts + buckets + 1);

    size_t laid = 0;
    for (size_t b = 0; b < buckets; b++) {
        index->bucket_starts[b] = laid;
        for (size_t at = heads[b]; at; at = chain[at - 1].next, laid++)
            if (laid < kept)
                index->entries[laid] = {chain[at - 1].position, chain[at - 1].hash};
    }
    index->bucket_starts[buckets] = laid;
    free(counts);
    free(heads);
    free(chain);
    if (laid != kept)
        fatal_exit("delta index holds %zu entries where %zu were kept", laid, kept);
    return index;
}

void delta_release_index(delta_index *index)
{
    free(index);
}

size_t delta_index_size(const delta_index *index)
{
    return index ? index->memory_size : 0;
}
