// Plain-text helpers shared by every part of vok.
//
// The program-wide byte-class table that all text scanning uses (white
// space, decimal digits, letters, shell-pattern special characters), prefix
// and suffix tests, and the bounded copy that always terminates. Requires
// nothing but the C library.
#pragma once

#include <array>
#include <cstddef>

// Class bits of byte_class_table.
constexpr unsigned char byte_class_space = 1;
constexpr unsigned char byte_class_digit = 2;
constexpr unsigned char byte_class_alpha = 4;
constexpr unsigned char byte_class_glob = 8;

constexpr std::array<unsigned char, 256> byte_class_make_table()
{
    std::array<unsigned char, 256> bits{};
    for (int c = 0; c < 256; c++) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            bits[c] |= byte_class_space;
        if (c >= '0' && c <= '9')
            bits[c] |= byte_class_digit;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            bits[c] |= byte_class_alpha;
        if (c == '*' || c == '?' || c == '[' || c == '\\')
            bits[c] |= byte_class_glob;
    }
    return bits;
}

inline constexpr std::array<unsigned char, 256> byte_class_table = byte_class_make_table();

inline bool byte_is_space(unsigned char c) { return byte_class_table[c] & byte_class_space; }
inline bool byte_is_digit(unsigned char c) { return byte_class_table[c] & byte_class_digit; }
inline bool byte_is_alpha(unsigned char c) { return byte_class_table[c] & byte_class_alpha; }
inline bool byte_is_alnum(unsigned char c)
{
    return byte_class_table[c] & (byte_class_alpha | byte_class_digit);
}
inline bool byte_is_glob_special(unsigned char c) { return byte_class_table[c] & byte_class_glob; }

// 0 when text starts with prefix; otherwise the difference (prefix byte minus
// text byte, as unsigned bytes) at the first differing position.
int text_cmp_prefix(const char *text, const char *prefix);
// 0 when text ends with suffix, -1 when text is shorter than suffix,
// otherwise strcmp of text's tail with suffix.
int text_cmp_suffix(const char *text, const char *suffix);
// Copies at most size - 1 bytes and always terminates (size > 0). Returns the
// length of source, so that a result >= size means it did not fit.
size_t text_copy_bounded(char *destination, const char *source, size_t size);
