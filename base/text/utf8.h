// UTF-8 text: characters, validity, display width, re-encoding and word
// wrapping.
//
// Commit messages and names are bytes, normally UTF-8. This module decodes
// and encodes single characters, decides whether a text is valid UTF-8 (no
// over-long forms, no surrogates, nothing above U+10FFFF, no U+FFFE or
// U+FFFF), measures how many terminal columns a character or a text takes
// (combining marks 0, wide East Asian characters 2, control characters
// -1), converts text between character sets through iconv, and appends
// text word-wrapped to a width with a first-line and a continuation
// indent, colour escapes taking no columns. Requires base/text/text_buf.h,
// base/report/memory.h and the platform's iconv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text/text_buf.h"

// The code point of the character at *cursor, advancing the cursor past
// it; remaining as below. On an invalid or cut-short sequence (or a
// remaining count of 0) *cursor becomes null and the result is 0.
uint32_t utf8_next_code_point(const char **cursor, size_t *remaining);
// Appends the UTF-8 form of code point c (at most U+10FFFF).
void utf8_append_code_point(std::string *out, uint32_t c);
// The record of a table sorted by code point whose range [first, last]
// holds c, or null.
template <typename range>
const range *utf8_find_range(uint32_t c, const range *table, size_t count)
{
    size_t low = 0;
    size_t high = count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (c > table[middle].last)
            low = middle + 1;
        else if (c < table[middle].first)
            high = middle;
        else
            return &table[middle];
    }
    return nullptr;
}
// The display width of the character at *cursor, advancing the cursor past
// it. remaining, when given, is how many bytes may be read and is decreased
// by those used. On an invalid or cut-short sequence (or a remaining count
// of 0) *cursor becomes null and the result is 0.
int utf8_next_char_width(const char **cursor, size_t *remaining);
// 1 when the NUL-terminated text is valid UTF-8, else 0.
int utf8_is_valid(const char *text);
// The sum of the widths of the text's characters (a control character
// counts -1); the length in bytes when the text is not valid UTF-8.
int utf8_display_width(const char *text);
// 1 when the encoding name is null or names UTF-8 ("UTF-8" or "UTF8", in any
// letter case), else 0.
int utf8_encoding_is_utf8(const char *encoding);
// A new text (free it with free()): text converted from the source to the
// target encoding; null when the source is null, the conversion cannot be
// set up or the text cannot be converted.
char *utf8_convert_charset(const char *text, const char *target, const char *source);

// Appends count spaces (nothing when count is not positive).
void tbuf_append_spaces(text_buf *buffer, int count);
// Appends text word-wrapped so that no line reaches width columns, the
// first line indented by first_indent and the others by indent; a negative
// first_indent means that many columns of the current line are already
// used. A newline before a letter or digit joins the lines, two newlines
// keep a paragraph break, a newline before anything else keeps the line
// break. A width below 1 only indents each line. Returns the column
// reached at the end.
int utf8_wrap_text(text_buf *buffer, const char *text, int first_indent, int indent, int width);
