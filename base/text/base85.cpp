/*
 * Converts bytes to base-85 text and back, four bytes to five characters with the most significant
 * digit first. A short last group is padded with zero bytes yet still written as five characters,
 * so the decoder has to be told the byte count.
 */
#include "base/text/base85.h"

#include <cstdint>

#include "base/report/report.h"

const char b85_alphabet[86] =
    "0123456789"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "!#$%&()*+-;<=>?@^_`{|}~";

// The largest value that can be multiplied by 85 within 32 bits.
static constexpr uint32_t b85_last_safe_value = 50529027;

// Digit value + 1 for every alphabet character, 0 for any other byte.
static const unsigned char *b85_reverse_table()
{
    static const struct reverse_table {
        unsigned char values[256] = {};
        reverse_table()
        {
            // The terminating NUL is left out and keeps the value 0, so decoding stops with an
            // error at text that ends early.
            for (int i = 0; i < 85; i++)
                values[static_cast<unsigned char>(b85_alphabet[i])] =
                    static_cast<unsigned char>(i + 1);
        }
    } table;
    return table.values;
}

// The output needs five characters for each started group of four bytes and one for the NUL: 5
// bytes take 11.
void b85_encode(char *output, const void *data, size_t length)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (length) {
        uint32_t value = 0;
        for (int shift = 24; shift >= 0; shift -= 8) {
            if (length) {
                value |= uint32_t{*bytes++} << shift;
                length--;
            }
        }
        for (int i = 4; i >= 0; i--) {
            output[i] = b85_alphabet[value % 85];
            value /= 85;
        }
        output += 5;
    }
    *output = '\0';
}

static int b85_bad_character(unsigned char ch)
{
    if (ch >= 0x20 && ch < 0x7f)
        return report_error("invalid base-85 character '%c'", ch);
    return report_error("invalid base-85 character \\x%02x", ch);
}

// Groups decoded before an error stay in the output. A zero length succeeds without reading the
// text.
int b85_decode(void *output, const char *text, size_t output_length)
{
    const unsigned char *reverse = b85_reverse_table();
    auto *out = static_cast<unsigned char *>(output);
    while (output_length) {
        const char *group = text;
        uint32_t value = 0;
        for (int i = 0; i < 4; i++) {
            unsigned char ch = static_cast<unsigned char>(*text++);
            if (!reverse[ch])
                return b85_bad_character(ch);
            value = value * 85 + (reverse[ch] - 1u);
        }
        unsigned char ch = static_cast<unsigned char>(*text++);
        if (!reverse[ch])
            return b85_bad_character(ch);
        uint32_t digit = reverse[ch] - 1u;
        // At 50529027 the product is exactly 4294967295, so only a last digit of 0 still fits.
        if (value > b85_last_safe_value || UINT32_MAX - digit < value * 85)
            return report_error("invalid base-85 group '%.5s'", group);
        value = value * 85 + digit;

        size_t count = output_length < 4 ? output_length : 4;
        output_length -= count;
        // Bytes leave from the top, so a short last group drops its padding.
        for (size_t i = 0; i < count; i++) {
            *out++ = static_cast<unsigned char>(value >> 24);
            value <<= 8;
        }
    }
    return 0;
}
