// SHA-1, the digest that names every object and checks every pack, pack
// index and staging index file.
//
// A sha1_state is one running computation, owned by its caller: start it,
// feed it any number of byte runs split anywhere, and finish it into 20
// bytes. Whole 64-byte blocks are compressed straight from the caller's
// data. On x86 processors with the SHA instructions the blocks go through
// the accelerated block function, chosen once at run time; everywhere else
// through the portable unrolled one. Both give the same digests. Requires
// nothing beyond the C++ library.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t sha1_block_size = 64;
constexpr size_t sha1_digest_size = 20;

struct sha1_state {
    uint64_t byte_count;          // bytes fed so far
    uint32_t words[5];            // the running digest
    unsigned char pending[sha1_block_size];  // byte_count % 64 bytes not yet compressed
};

void sha1_start(sha1_state *state);
void sha1_feed(sha1_state *state, const void *data, size_t length);
// Writes the digest; the state is used up.
void sha1_finish(unsigned char *out, sha1_state *state);
// One 64-byte block into the chaining words (the byte count is not touched).
void sha1_compress_block(sha1_state *state, const unsigned char *block);

// The block functions behind the state: each compresses count consecutive
// 64-byte blocks into the five chaining words.
using sha1_blocks_fn = void (*)(uint32_t *words, const unsigned char *data, size_t count);

void sha1_blocks_portable(uint32_t *words, const unsigned char *data, size_t count);
// Whether this processor runs sha1_blocks_accelerated (x86 with the SHA,
// SSSE3 and SSE4.1 instructions).
bool sha1_accelerated_available();
// Only to be called when sha1_accelerated_available() says so.
void sha1_blocks_accelerated(uint32_t *words, const unsigned char *data, size_t count);

// Makes the states use the portable block function even where the
// accelerated one is available (on), or return to the best one (off). For
// tests and benchmarks that measure both forms on one machine.
void sha1_force_portable(bool on);
// The block function the states use now.
sha1_blocks_fn sha1_current_blocks();
