/*
 * Rebuilds a target by walking a delta once from front to back. The two header sizes are read
 * first; then each instruction is checked against the base, the rest of the delta and the target's
 * remaining room before the output grows and bytes are copied. Both public entry points share one
 * routine and differ in a flag that picks the allocator and silences reports. Once the output
 * buffer exists, every failure leaves through a helper that frees it, so a caller gets a complete
 * result or null.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/delta/delta.h"

namespace {

// Reads one size number of the header; false when it runs past the end or
// does not fit 64 bits.
bool read_size(const unsigned char *&at, const unsigned char *end, uint64_t &value)
{
    value = 0;
    for (unsigned shift = 0;; shift += 7) {
        // The shift test also keeps an eleventh byte, at shift 70, from being shifted by more than
        // the type's width, which would be undefined.
        if (at == end || shift >= 64)
            return false;
        uint64_t group = *at & 0x7f;
        // Only shift 63 can fail here, where one bit of room is left: a tenth byte of 1 passes, a
        // 2 is refused.
        if (shift > 57 && (group >> (64 - shift)))
            return false;
        value |= group << shift;
        if (!(*at++ & 0x80))
            return true;
    }
}

// The target under construction. Its buffer starts no larger than a small
// multiple of the inputs and grows with the bytes actually produced, so a
// header that claims a huge target costs memory only as far as the delta
// really fills it.
struct apply_output {
    unsigned char *bytes;
    size_t capacity; // not counting the NUL
    size_t length;
    size_t target;
    bool quiet; // plain allocation, no reports, no pressure release
};

// False when a quiet output could not grow.
bool reserve_output(apply_output &out, size_t needed)
{
    if (needed <= out.capacity)
        return true;
    // Doubles, or goes straight to the target when doubling would pass it, so the capacity stays
    // within the target and cannot overflow. With a target of 100000, a capacity of 70000 becomes
    // 100000.
    size_t next = out.capacity > out.target / 2 ? out.target : out.capacity * 2;
    if (next < needed)
        next = needed;
    void *grown = out.quiet ? realloc(out.bytes, next + 1) : mem_resize(out.bytes, next + 1);
    // A failed realloc leaves the old block allocated and still owned by out, so the caller can
    // release it through give_up.
    if (!grown)
        return false;
    out.bytes = static_cast<unsigned char *>(grown);
    out.capacity = next;
    return true;
}

void *give_up(apply_output &out, const char *message)
{
    free(out.bytes);
    if (!out.quiet)
        report_error("%s", message);
    return nullptr;
}

void *corrupt_delta(apply_output &out)
{
    return give_up(out, "delta does not fit its base: corrupt delta");
}

void *apply_delta(const void *base, size_t base_size, const void *delta, size_t delta_size,
                  size_t *result_size, bool quiet)
{
    if (!delta || delta_size <= 3)
        return nullptr;
    const auto *source = static_cast<const unsigned char *>(base);
    const auto *at = static_cast<const unsigned char *>(delta);
    const unsigned char *const end = at + delta_size;

    uint64_t size = 0;
    if (!read_size(at, end, size) || size != base_size)
        return nullptr;
    apply_output out = {nullptr, 0, 0, 0, quiet};
    // SIZE_MAX itself is refused because the NUL needs one byte more. The buffer is still null at
    // this point, which free accepts.
    if (!read_size(at, end, size) || size >= SIZE_MAX)
        return corrupt_delta(out);
    out.target = static_cast<size_t>(size);

    // A base of 20 bytes and a delta of 11 start with at most 4 * 31 + 65536 = 65660 bytes,
    // whatever the header claims.
    uint64_t first_guess = 4 * (static_cast<uint64_t>(base_size) + delta_size) + 0x10000;
    out.capacity = out.target < first_guess ? out.target : static_cast<size_t>(first_guess);
    out.bytes = static_cast<unsigned char *>(quiet ? malloc(out.capacity + 1)
                                                   : mem_alloc(out.capacity + 1));
    if (!out.bytes)
        return nullptr;

    while (at < end) {
        unsigned char op = *at++;
        if (op & 0x80) {
            uint32_t offset = 0;
            uint32_t length = 0;
            for (int i = 0; i < 4; i++)
                if (op & (0x01 << i)) {
                    if (at == end)
                        return corrupt_delta(out);
                    offset |= static_cast<uint32_t>(*at++) << (8 * i);
                }
            for (int i = 0; i < 3; i++)
                if (op & (0x10 << i)) {
                    if (at == end)
                        return corrupt_delta(out);
                    length |= static_cast<uint32_t>(*at++) << (8 * i);
                }
            if (!length)
                length = 0x10000;
            // The sum is taken in 64 bits so that it cannot wrap: offset 0xffffffff with length 2
            // gives 0x100000001, not 1. The subtraction cannot go below zero, since no step lets
            // the length pass the target.
            if (static_cast<uint64_t>(offset) + length > base_size ||
                length > out.target - out.length)
                return corrupt_delta(out);
            if (!reserve_output(out, out.length + length))
                return give_up(out, "out of memory");
            memcpy(out.bytes + out.length, source + offset, length);
            out.length += length;
        } else if (op) {
            // Once the target is full its rest is 0, so a surplus insert of even one byte is
            // refused here.
            if (op > static_cast<size_t>(end - at) || op > out.target - out.length)
                return corrupt_delta(out);
            if (!reserve_output(out, out.length + op))
                return give_up(out, "out of memory");
            memcpy(out.bytes + out.length, at, op);
            at += op;
            out.length += op;
        } else {
            return give_up(out, "unexpected delta instruction 0");
        }
    }
    // The steps cannot overshoot the target, so a difference means the delta ended too early.
    if (out.length != out.target)
        return corrupt_delta(out);
    out.bytes[out.length] = 0;
    *result_size = out.length;
    return out.bytes;
}

} // namespace

void *delta_apply(const void *base, size_t base_size, const void *delta, size_t delta_size,
                  size_t *result_size)
{
    return apply_delta(base, base_size, delta, delta_size, result_size, false);
}

void *delta_apply_quiet(const void *base, size_t base_size, const void *delta,
                        size_t delta_size, size_t *result_size)
{
    return apply_delta(base, base_size, delta, delta_size, result_size, true);
}
