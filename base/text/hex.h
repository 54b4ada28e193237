// Content ids and their hexadecimal form.
//
// A content_id is the 20-byte SHA-1 that names an object; twenty zero bytes
// stand for no object. Its text form is 40 lower-case hexadecimal digits.
// hex_from_content_id writes into one of four static buffers used in turn,
// so a result stays valid until four further calls.
#pragma once

#include <array>
#include <cstddef>

constexpr size_t content_id_size = 20;
constexpr size_t content_id_hex_size = 40;

struct content_id {
    unsigned char hash[content_id_size];
};

constexpr std::array<signed char, 256> hex_make_digit_table()
{
    std::array<signed char, 256> values{};
    for (int c = 0; c < 256; c++) {
        if (c >= '0' && c <= '9')
            values[c] = static_cast<signed char>(c - '0');
        else if (c >= 'a' && c <= 'f')
            values[c] = static_cast<signed char>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            values[c] = static_cast<signed char>(c - 'A' + 10);
        else
            values[c] = -1;
    }
    return values;
}

// Value of a hexadecimal digit, -1 for any other byte.
inline constexpr std::array<signed char, 256> hex_digit_value = hex_make_digit_table();

// 0, or -1 at the first pair that is not two hexadecimal digits (the bytes
// before it have been written). Looks at the first 40 characters only.
int hex_to_content_id(const char *hex, unsigned char *id);
const char *hex_from_content_id(const unsigned char *id);
inline const char *hex_from_content_id(const content_id &id) { return hex_from_content_id(id.hash); }
