// Deltas: rebuilding one object from another with copy and insert steps.
//
// A delta starts with the source size and the target size, each in groups of
// 7 bits, least significant first (bit 7 set on every byte but a number's
// last). Instructions follow up to the end: a byte with bit 7 set copies from
// the source (its low four bits say which bytes of a 32-bit offset follow,
// bits 4-6 which bytes of a 24-bit size, absent bytes being 0 and a size of 0
// meaning 0x10000); a byte of 1-127 inserts that many literal bytes, which
// follow it; a 0 byte is invalid.
//
// delta_build_index hashes a source once; delta_encode then writes deltas of
// many targets against it. delta_apply rebuilds a target from a base and a
// delta and checks every step, so that deltas from other repositories may be
// handed to it as they come. Buffers returned are from base/report/memory.h and are
// released with free(). Requires base/report/memory.h and base/report/report.h.
#pragma once

#include <cstddef>
#include <cstdint>

// One hashed block of the source: its last byte's position and its hash.
struct delta_index_entry {
    size_t position;
    uint32_t hash;
};

// The index of one source, laid out in one allocation: this record, the
// bucket starts, then the entries bucket by bucket. Bucket b holds the
// entries from bucket_starts[b] to bucket_starts[b + 1], in ascending source
// position. The source is borrowed and must outlive the index.
struct delta_index {
    size_t memory_size;
    const unsigned char *source;
    size_t source_size;
    uint32_t bucket_mask; // bucket count - 1; the count is a power of two
    size_t *bucket_starts;
    delta_index_entry *entries;
};

// Null for an empty or missing source, or when the index would not fit in
// the address space.
delta_index *delta_build_index(const void *source, size_t source_size);
void delta_release_index(delta_index *index);
// The index's memory size, 0 for null.
size_t delta_index_size(const delta_index *index);

// A new delta of the target against the index's source, its size stored in
// *delta_size. Null for a missing index, an empty target, or when the delta
// would be longer than max_delta_size (0 for no maximum).
void *delta_encode(const delta_index *index, const void *target, size_t target_size,
                   size_t *delta_size, size_t max_delta_size);

// The target rebuilt from the base, in a new buffer of *result_size + 1
// bytes whose last byte is NUL. Null when the delta's source size is not the
// base size or the delta is 3 bytes or less (no message), and for any
// malformed or misfitting delta (with an error report).
void *delta_apply(const void *base, size_t base_size, const void *delta, size_t delta_size,
                  size_t *result_size);
// The same for any thread: plain malloc, and null for every fault (memory
// included) with no message.
void *delta_apply_quiet(const void *base, size_t base_size, const void *delta,
                        size_t delta_size, size_t *result_size);

// Internal to the delta code: the rolling hash over a 16-byte window, a
// fingerprint modulo a polynomial of degree 31 (values stay below 2^31).
// feed[i] cancels the bits i that leave the top when a byte is fed; drop[b]
// is the hash of a window whose first byte is b and whose others are 0, so
// that dropping the oldest byte before feeding the next one gives the hash
// of the new window.
constexpr size_t delta_window = 16;

struct delta_hash_tables {
    uint32_t feed[256];
    uint32_t drop[256];
};
extern const delta_hash_tables delta_hash;

inline uint32_t delta_hash_feed(uint32_t hash, unsigned char byte)
{
    return ((hash << 8) | byte) ^ delta_hash.feed[hash >> 23];
}

inline uint32_t delta_hash_roll(uint32_t hash, unsigned char oldest, unsigned char byte)
{
    return delta_hash_feed(hash ^ delta_hash.drop[oldest], byte);
}

// The hash of the window of 16 bytes starting at data.
inline uint32_t delta_hash_window(const unsigned char *data)
{
    uint32_t hash = 0;
    for (size_t i = 0; i < delta_window; i++)
        hash = delta_hash_feed(hash, data[i]);
    return hash;
}
