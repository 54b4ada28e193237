// Fuzz target: packet lines parsed from memory, and the masking of text
// received from another repository.
//
// The input is cut into packets with pkt_take_from_buffer until it stops.
// Each step must consume exactly the packet it reports (4 bytes and the
// payload), never more than remains; a short or bad length must consume
// nothing. Every payload is then masked as side-band text is, after which
// no control byte other than TAB, CR and LF may remain.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/text/text_buf.h"
#include "exchange/pkt_line.h"
#include "exchange/wire/side_band.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *cursor = reinterpret_cast<const char *>(data);
    size_t remaining = size;
    for (;;) {
        text_buf payload;
        tbuf_setup(&payload, 0);
        const char *before = cursor;
        size_t left = remaining;
        long result = pkt_take_from_buffer(&payload, &cursor, &remaining);
        if (result < 0) {
            if (cursor != before || remaining != left || payload.length)
                abort();
            tbuf_free_data(&payload);
            break;
        }
        size_t consumed = static_cast<size_t>(cursor - before);
        if (consumed != 4 + static_cast<size_t>(result) || left - remaining != consumed ||
            payload.length != static_cast<size_t>(result) ||
            memcmp(payload.data, before + 4, payload.length))
            abort();
        band_sanitize_text(payload.data, payload.length);
        for (size_t i = 0; i < payload.length; i++) {
            unsigned char c = static_cast<unsigned char>(payload.data[i]);
            if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f)
                abort();
        }
        tbuf_free_data(&payload);
        if (!remaining)
            break;
    }
    return 0;
}
