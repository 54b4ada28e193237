// Fuzz target: the delta applier on any base and delta, and the encoder's
// round trip on the same bytes.
//
// The input is a 2-byte little-endian base length, the base (cut short when
// the input ends first) and then the delta. An applied delta must produce
// exactly the size its header records with a NUL after it, or be refused;
// nothing else is allowed. Then the delta bytes are taken as a target and
// encoded against the base, and applying that delta must give them back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "objects/delta/delta.h"

namespace {

// The target size recorded in a delta's header (the applier checked it).
uint64_t recorded_target_size(const unsigned char *delta, size_t size)
{
    size_t at = 0;
    while (at < size && (delta[at] & 0x80))
        at++;
    at++;
    uint64_t value = 0;
    for (unsigned shift = 0; at < size && shift < 64; shift += 7) {
        value |= static_cast<uint64_t>(delta[at] & 0x7f) << shift;
        if (!(delta[at++] & 0x80))
            break;
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t base_size = data[0] | static_cast<size_t>(data[1]) << 8;
    data += 2;
    size -= 2;
    if (base_size > size)
        base_size = size;
    const uint8_t *base = data;
    const uint8_t *delta = data + base_size;
    size_t delta_size = size - base_size;

    size_t result_size = 0;
    void *result = delta_apply(base, base_size, delta, delta_size, &result_size);
    if (result) {
        if (result_size != recorded_target_size(delta, delta_size))
            abort();
        if (static_cast<char *>(result)[result_size] != '\0')
            abort();
        free(result);
    }

    delta_index *index = delta_build_index(base, base_size);
    if (index) {
        size_t encoded_size = 0;
        void *encoded = delta_encode(index, delta, delta_size, &encoded_size, 0);
        if (delta_size && !encoded)
            abort();
        if (encoded) {
            void *rebuilt = delta_apply(base, base_size, encoded, encoded_size, &result_size);
            if (!rebuilt || result_size != delta_size || memcmp(rebuilt, delta, delta_size))
                abort();
            free(rebuilt);
            free(encoded);
        }
        delta_release_index(index);
    }
    return 0;
}
