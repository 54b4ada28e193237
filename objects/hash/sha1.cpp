/*
 * Computes SHA-1 digests by running 64-byte blocks through 80 steps that update five 32-bit
 * chaining words. sha1_feed first completes a partly filled pending block, then passes the
 * remaining whole blocks to the block function in one call and keeps the tail. sha1_finish sends
 * the padding and the length through that same path before writing the words out. A computation
 * keeps its data in the caller's sha1_state, which must go through sha1_start first; what the
 * states share is the pointer to the block function, resolved on first use.
 */
#include "objects/hash/sha1.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace {

// One constant per group of 20 steps: k1 for steps 0 to 19, k2 for 20 to 39, k3 for 40 to 59 and
// k4 for 60 to 79.
constexpr uint32_t k1 = 0x5a827999;
constexpr uint32_t k2 = 0x6ed9eba1;
constexpr uint32_t k3 = 0x8f1bbcdc;
constexpr uint32_t k4 = 0xca62c1d6;

// Reading byte by byte gives the same value on any host byte order and at any alignment. The casts
// come before the shifts because a byte would otherwise be promoted to signed int, where 0x80 <<
// 24 does not fit.
inline uint32_t load_be32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline void store_be32(unsigned char *p, uint32_t value)
{
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

inline uint32_t sha1_choose(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t sha1_parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
// The two terms cannot both have a bit set, since b & c needs both bits to be 1 and b ^ c needs
// them to differ. The sum therefore never carries: b = 1, c = 0, d = 1 gives 0 + 1 = 1.
inline uint32_t sha1_majority(uint32_t b, uint32_t c, uint32_t d) { return (b & c) + (d & (b ^ c)); }

// The best block function, picked on first use; sha1_force_portable
// replaces it. Every candidate gives the same results, so threads that race
// to pick it store the same value.
std::atomic<sha1_blocks_fn> chosen_blocks{nullptr};

sha1_blocks_fn best_blocks()
{
    return sha1_accelerated_available() ? sha1_blocks_accelerated : sha1_blocks_portable;
}

inline sha1_blocks_fn blocks_in_use()
{
    // Relaxed order is enough because the pointer publishes no other data: it leads to code, not
    // to something another thread had to prepare first.
    sha1_blocks_fn blocks = chosen_blocks.load(std::memory_order_relaxed);
    if (!blocks) {
        blocks = best_blocks();
        chosen_blocks.store(blocks, std::memory_order_relaxed);
    }
    return blocks;
}

}  // namespace

// One step: e takes the new value, b is rotated; the callers rotate the
// roles of the five registers from step to step instead of moving values.
#define SHA1_STEP(a, b, c, d, e, f, k, x)                          \
    do {                                                           \
        e += std::rotl(a, 5) + f(b, c, d) + (k) + (x);             \
        b = std::rotl(b, 30);                                      \
    } while (0)

// Message words: the first 16 loaded big-endian from the block, each later
// one mixed from four earlier ones in a window of 16.
#define SHA1_LOAD(t) (w[t] = load_be32(block + 4 * (t)))
// Modulo 16, t + 13, t + 8 and t + 2 are t - 3, t - 8 and t - 14, and slot t holds word t - 16
// until it is replaced here. Step 16 mixes slots 13, 8, 2 and 0 and overwrites slot 0, so the
// steps must run in ascending order, each once.
#define SHA1_MIX(t)                                                                      \
    (w[(t) & 15] = std::rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ \
                                 w[(t) & 15],                                            \
                             1))

void sha1_blocks_portable(uint32_t *words, const unsigned char *data, size_t count)
{
    uint32_t w[16];
    for (; count > 0; count--, data += sha1_block_size) {
        const unsigned char *block = data;
        uint32_t a = words[0], b = words[1], c = words[2], d = words[3], e = words[4];

    // Step 0 leaves its result in e, so step 1 names e as its first register, and so on round the
    // five. The roles repeat every five steps, and as 80 is a multiple of 5 the variables are back
    // in their starting roles when they are added to words.
    SHA1_STEP(a, b, c, d, e, sha1_choose, k1, SHA1_LOAD(0));
    SHA1_STEP(e, a, b, c, d, sha1_choose, k1, SHA1_LOAD(1));
    SHA1_STEP(d, e, a, b, c, sha1_choose, k1, SHA1_LOAD(2));
    SHA1_STEP(c, d, e, a, b, sha1_choose, k1, SHA1_LOAD(3));
    SHA1_STEP(b, c, d, e, a, sha1_choose, k1, SHA1_LOAD(4));
    SHA1_STEP(a, b, c, d, e, sha1_choose, k1, SHA1_LOAD(5));
    SHA1_STEP(e, a, b, c, d, sha1_choose, k1, SHA1_LOAD(6));
    SHA1_STEP(d, e, a, b, c, sha1_choose, k1, SHA1_LOAD(7));
    SHA1_STEP(c, d, e, a, b, sha1_choose, k1, SHA1_LOAD(8));
    SHA1_STEP(b, c, d, e, a, sha1_choose, k1, SHA1_LOAD(9));
    SHA1_STEP(a, b, c, d, e, sha1_choose, k1, SHA1_LOAD(10));
    SHA1_STEP(e, a, b, c, d, sha1_choose, k1, SHA1_LOAD(11));
    SHA1_STEP(d, e, a, b, c, sha1_choose, k1, SHA1_LOAD(12));
    SHA1_STEP(c, d, e, a, b, sha1_choose, k1, SHA1_LOAD(13));
    SHA1_STEP(b, c, d, e, a, sha1_choose, k1, SHA1_LOAD(14));
    SHA1_STEP(a, b, c, d, e, sha1_choose, k1, SHA1_LOAD(15));
    SHA1_STEP(e, a, b, c, d, sha1_choose, k1, SHA1_MIX(16));
    SHA1_STEP(d, e, a, b, c, sha1_choose, k1, SHA1_MIX(17));
    SHA1_STEP(c, d, e, a, b, sha1_choose, k1, SHA1_MIX(18));
    SHA1_STEP(b, c, d, e, a, sha1_choose, k1, SHA1_MIX(19));

    SHA1_STEP(a, b, c, d, e, sha1_parity, k2, SHA1_MIX(20));
    SHA1_STEP(e, a, b, c, d, sha1_parity, k2, SHA1_MIX(21));
    SHA1_STEP(d, e, a, b, c, sha1_parity, k2, SHA1_MIX(22));
    SHA1_STEP(c, d, e, a, b, sha1_parity, k2, SHA1_MIX(23));
    SHA1_STEP(b, c, d, e, a, sha1_parity, k2, SHA1_MIX(24));
    SHA1_STEP(a, b, c, d, e, sha1_parity, k2, SHA1_MIX(25));
    SHA1_STEP(e, a, b, c, d, sha1_parity, k2, SHA1_MIX(26));
    SHA1_STEP(d, e, a, b, c, sha1_parity, k2, SHA1_MIX(27));
    SHA1_STEP(c, d, e, a, b, sha1_parity, k2, SHA1_MIX(28));
    SHA1_STEP(b, c, d, e, a, sha1_parity, k2, SHA1_MIX(29));
    SHA1_STEP(a, b, c, d, e, sha1_parity, k2, SHA1_MIX(30));
    SHA1_STEP(e, a, b, c, d, sha1_parity, k2, SHA1_MIX(31));
    SHA1_STEP(d, e, a, b, c, sha1_parity, k2, SHA1_MIX(32));
    SHA1_STEP(c, d, e, a, b, sha1_parity, k2, SHA1_MIX(33));
    SHA1_STEP(b, c, d, e, a, sha1_parity, k2, SHA1_MIX(34));
    SHA1_STEP(a, b, c, d, e, sha1_parity, k2, SHA1_MIX(35));
    SHA1_STEP(e, a, b, c, d, sha1_parity, k2, SHA1_MIX(36));
    SHA1_STEP(d, e, a, b, c, sha1_parity, k2, SHA1_MIX(37));
    SHA1_STEP(c, d, e, a, b, sha1_parity, k2, SHA1_MIX(38));
    SHA1_STEP(b, c, d, e, a, sha1_parity, k2, SHA1_MIX(39));

    SHA1_STEP(a, b, c, d, e, sha1_majority, k3, SHA1_MIX(40));
    SHA1_STEP(e, a, b, c, d, sha1_majority, k3, SHA1_MIX(41));
    SHA1_STEP(d, e, a, b, c, sha1_majority, k3, SHA1_MIX(42));
    SHA1_STEP(c, d, e, a, b, sha1_majority, k3, SHA1_MIX(43));
    SHA1_STEP(b, c, d, e, a, sha1_majority, k3, SHA1_MIX(44));
    SHA1_STEP(a, b, c, d, e, sha1_majority, k3, SHA1_MIX(45));
    SHA1_STEP(e, a, b, c, d, sha1_majority, k3, SHA1_MIX(46));
    SHA1_STEP(d, e, a, b, c, sha1_majority, k3, SHA1_MIX(47));
    SHA1_STEP(c, d, e, a, b, sha1_majority, k3, SHA1_MIX(48));
    SHA1_STEP(b, c, d, e, a, sha1_majority, k3, SHA1_MIX(49));
    SHA1_STEP(a, b, c, d, e, sha1_majority, k3, SHA1_MIX(50));
    SHA1_STEP(e, a, b, c, d, sha1_majority, k3, SHA1_MIX(51));
    SHA1_STEP(d, e, a, b, c, sha1_majority, k3, SHA1_MIX(52));
    SHA1_STEP(c, d, e, a, b, sha1_majority, k3, SHA1_MIX(53));
    SHA1_STEP(b, c, d, e, a, sha1_majority, k3, SHA1_MIX(54));
    SHA1_STEP(a, b, c, d, e, sha1_majority, k3, SHA1_MIX(55));
    SHA1_STEP(e, a, b, c, d, sha1_majority, k3, SHA1_MIX(56));
    SHA1_STEP(d, e, a, b, c, sha1_majority, k3, SHA1_MIX(57));
    SHA1_STEP(c, d, e, a, b, sha1_majority, k3, SHA1_MIX(58));
    SHA1_STEP(b, c, d, e, a, sha1_majority, k3, SHA1_MIX(59));

    SHA1_STEP(a, b, c, d, e, sha1_parity, k4, SHA1_MIX(60));
    SHA1_STEP(e, a, b, c, d, sha1_parity, k4, SHA1_MIX(61));
    SHA1_STEP(d, e, a, b, c, sha1_parity, k4, SHA1_MIX(62));
    SHA1_STEP(c, d, e, a, b, sha1_parity, k4, SHA1_MIX(63));
    SHA1_STEP(b, c, d, e, a, sha1_parity, k4, SHA1_MIX(64));
    SHA1_STEP(a, b, c, d, e, sha1_parity, k4, SHA1_MIX(65));
    SHA1_STEP(e, a, b, c, d, sha1_parity, k4, SHA1_MIX(66));
    SHA1_STEP(d, e, a, b, c, sha1_parity, k4, SHA1_MIX(67));
    SHA1_STEP(c, d, e, a, b, sha1_parity, k4, SHA1_MIX(68));
    SHA1_STEP(b, c, d, e, a, sha1_parity, k4, SHA1_MIX(69));
    SHA1_STEP(a, b, c, d, e, sha1_parity, k4, SHA1_MIX(70));
    SHA1_STEP(e, a, b, c, d, sha1_parity, k4, SHA1_MIX(71));
    SHA1_STEP(d, e, a, b, c, sha1_parity, k4, SHA1_MIX(72));
    SHA1_STEP(c, d, e, a, b, sha1_parity, k4, SHA1_MIX(73));
    SHA1_STEP(b, c, d, e, a, sha1_parity, k4, SHA1_MIX(74));
    SHA1_STEP(a, b, c, d, e, sha1_parity, k4, SHA1_MIX(75));
    SHA1_STEP(e, a, b, c, d, sha1_parity, k4, SHA1_MIX(76));
    SHA1_STEP(d, e, a, b, c, sha1_parity, k4, SHA1_MIX(77));
    SHA1_STEP(c, d, e, a, b, sha1_parity, k4, SHA1_MIX(78));
    SHA1_STEP(b, c, d, e, a, sha1_parity, k4, SHA1_MIX(79));

        // Adding the values from before the block makes these words the starting point of the next
        // one.
        words[0] += a;
        words[1] += b;
        words[2] += c;
        words[3] += d;
        words[4] += e;
    }
}

#undef SHA1_STEP
#undef SHA1_LOAD
#undef SHA1_MIX

// Turning it off stores the best function at once instead of clearing the pointer. The setting
// covers the whole process and may change while a state is midway through its input, since both
// functions keep the same five words in the same order.
void sha1_force_portable(bool on)
{
    chosen_blocks.store(on ? sha1_blocks_portable : best_blocks(), std::memory_order_relaxed);
}

sha1_blocks_fn sha1_current_blocks()
{
    return blocks_in_use();
}

// pending stays unset: with byte_count at 0, none of its bytes count as input yet.
void sha1_start(sha1_state *state)
{
    state->byte_count = 0;
    state->words[0] = 0x67452301;
    state->words[1] = 0xefcdab89;
    state->words[2] = 0x98badcfe;
    state->words[3] = 0x10325476;
    state->words[4] = 0xc3d2e1f0;
}

void sha1_compress_block(sha1_state *state, const unsigned char *block)
{
    blocks_in_use()(state->words, block, 1);
}

void sha1_feed(sha1_state *state, const void *data, size_t length)
{
    // Also keeps a null data pointer with zero length away from memcpy.
    if (!length)
        return;
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    // Taken before byte_count grows, because it must say how many bytes earlier calls left in
    // pending.
    size_t pending = static_cast<size_t>(state->byte_count % sha1_block_size);
    state->byte_count += length;

    if (pending) {
        // With 60 bytes pending and 10 fed, take is 4: the block is completed and compressed, and
        // the other 6 bytes go to the start of pending below.
        size_t take = sha1_block_size - pending;
        if (take > length)
            take = length;
        memcpy(state->pending + pending, bytes, take);
        bytes += take;
        length -= take;
        if (pending + take < sha1_block_size)
            return;
        sha1_compress_block(state, state->pending);
    }

    size_t whole = length / sha1_block_size;
    if (whole) {
        blocks_in_use()(state->words, bytes, whole);
        bytes += whole * sha1_block_size;
        length -= whole * sha1_block_size;
    }
    // Whatever was pending has been compressed by now, so the tail of at most 63 bytes starts at
    // the front of the buffer.
    if (length)
        memcpy(state->pending, bytes, length);
}

void sha1_finish(unsigned char *out, sha1_state *state)
{
    static const unsigned char padding[sha1_block_size] = {0x80};
    // Must be read before the padding goes in, because sha1_feed adds the padding to byte_count as
    // well.
    uint64_t bit_count = state->byte_count * 8;
    unsigned char count_bytes[8];
    for (int i = 0; i < 8; i++)
        count_bytes[i] = static_cast<unsigned char>(bit_count >> (56 - 8 * i));

    // 1 to 64 bytes of padding bring the count to 56 modulo 64.
    size_t pad = ((55 - static_cast<size_t>(state->byte_count % sha1_block_size)) & 63) + 1;
    // A 3-byte message gets (52 & 63) + 1 = 53 bytes, reaching 56. At 56 bytes the subtraction
    // wraps and the mask gives 63, so 64 bytes are added to reach 120, which is 56 modulo 64.
    sha1_feed(state, padding, pad);
    // These 8 bytes fill the last block exactly, so sha1_feed compresses it and the words are
    // final.
    sha1_feed(state, count_bytes, sizeof count_bytes);

    for (int i = 0; i < 5; i++)
        store_be32(out + 4 * i, state->words[i]);
}
