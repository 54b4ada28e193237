/*
 * Checks decoding, widths, encoding names, charset conversion and wrapping by comparing results
 * with literal bytes. Validity with string width, and wrapping, run from tables whose label is
 * printed on a mismatch, so a new case is usually one more row. Two helpers carry the ownership
 * and setup: take turns a converted C string into a std::string and frees it, and wrapped runs the
 * wrapper on a buffer that already holds a byte. The tests share no state and can run in any
 * order.
 */
#include "base/text/utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text/text_buf.h"

namespace {

// Each row goes through both functions, because they treat errors differently: an invalid text
// gives 0 from the first and its byte count from the second. The over-long C0 AF therefore expects
// width 2, while a valid row expects the sum of its character widths.
TEST(Utf8Text, ValidityAndWidthOfStrings)
{
    struct {
        const char *label;
        const char *text;
        int valid;
        int width; // utf8_display_width
    } cases[] = {
        {"ascii", "hello", 1, 5},
        {"empty", "", 1, 0},
        {"two-byte", "caf\xc3\xa9", 1, 4},
        {"overlong 2-byte C0", "\xc0\xaf", 0, 2},
        {"overlong 2-byte C1", "\xc1\xbf", 0, 2},
        {"overlong 3-byte", "\xe0\x80\xaf", 0, 3},
        {"overlong 4-byte", "\xf0\x80\x80\xaf", 0, 4},
        {"surrogate D800", "\xed\xa0\x80", 0, 3},
        {"surrogate DFFF", "\xed\xbf\xbf", 0, 3},
        {"last before surrogates", "\xed\x9f\xbf", 1, 1},
        {"U+FFFE", "\xef\xbf\xbe", 0, 3},
        {"U+FFFF", "\xef\xbf\xbf", 0, 3},
        {"U+FFFD", "\xef\xbf\xbd", 1, 1},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", 1, 1},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 0, 4},
        {"F5 lead", "\xf5\x80\x80\x80", 0, 4},
        {"lone continuation", "a\x80", 0, 2},
        {"cut short", "ab\xe4\xb8", 0, 4},
        {"missing continuation", "\xc3(", 0, 2},
        {"combining acute", "e\xcc\x81", 1, 1},
        {"combining enclosing circle", "a\xe2\x83\x9d", 1, 1},
        {"zero width joiner", "a\xe2\x80\x8d" "b", 1, 2},
        {"CJK ideograph", "\xe4\xb8\xad\xe6\x96\x87", 1, 4},
        {"hangul syllable", "\xea\xb0\x80", 1, 2},
        {"fullwidth A", "\xef\xbc\xa1", 1, 2},
        {"U+303F half-width space", "\xe3\x80\xbf", 1, 1},
        {"plane 2 ideograph", "\xf0\xa0\x80\x80", 1, 2},
        {"emoji outside the wide ranges", "\xf0\x9f\x98\x80", 1, 1},
        {"tab counts -1", "a\tb", 1, 1},
        {"newline and CR", "a\r\nb", 1, 0},
        {"control byte", "a\x01", 1, 0},
        {"C1 control", "\xc2\x85", 1, -1},
        {"DEL", "\x7f", 1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utf8_is_valid(c.text), c.valid) << c.label;
        EXPECT_EQ(utf8_display_width(c.text), c.width) << c.label;
    }
}

// The count has to fall with the cursor: 4 bytes, minus 3 for the ideograph, minus 1 for 'x',
// leaves 0, and the next call must fail instead of reading the NUL.
TEST(Utf8Text, NextCharacterHonoursTheRemainingCount)
{
    const char text[] = "\xe4\xb8\xad" "x";
    const char *cursor = text;
    size_t remaining = 4;
    EXPECT_EQ(utf8_next_char_width(&cursor, &remaining), 2);
    EXPECT_EQ(cursor, text + 3);
    EXPECT_EQ(remaining, 1u);
    EXPECT_EQ(utf8_next_char_width(&cursor, &remaining), 1);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(utf8_next_char_width(&cursor, &remaining), 0);
    EXPECT_EQ(cursor, nullptr);

    cursor = text;
    remaining = 2; // the ideograph is cut short
    EXPECT_EQ(utf8_next_char_width(&cursor, &remaining), 0);
    EXPECT_EQ(cursor, nullptr);

    // Index 4 is the terminating NUL. It decodes as a character, so the cursor moves past it and
    // does not become null, which tells this 0 from the error result above.
    cursor = text + 4;
    EXPECT_EQ(utf8_next_char_width(&cursor, nullptr), 0) << "NUL has no width";
    EXPECT_EQ(cursor, text + 5);
}

TEST(Utf8Text, EncodingNames)
{
    EXPECT_EQ(utf8_encoding_is_utf8(nullptr), 1);
    EXPECT_EQ(utf8_encoding_is_utf8("UTF-8"), 1);
    EXPECT_EQ(utf8_encoding_is_utf8("utf8"), 1);
    EXPECT_EQ(utf8_encoding_is_utf8("Utf-8"), 1);
    EXPECT_EQ(utf8_encoding_is_utf8("UTF-16"), 0);
    // Guards against a prefix match: the names must also end together.
    EXPECT_EQ(utf8_encoding_is_utf8("UTF-8x"), 0);
    EXPECT_EQ(utf8_encoding_is_utf8(""), 0);
}

// Takes ownership of text. Null becomes a visible marker, since a std::string must not be built
// from a null pointer, and free accepts null.
std::string take(char *text)
{
    std::string copy = text ? text : "<null>";
    free(text);
    return copy;
}

TEST(Utf8Text, ReencodingRoundTrip)
{
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break, the 'e' would become part of \x9f.
    const char original[] = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln";
    char *latin = utf8_convert_charset(original, "ISO-8859-1", "UTF-8");
    ASSERT_NE(latin, nullptr);
    EXPECT_STREQ(latin, "Gr\xfc\xdf" "e aus K\xf6ln");
    EXPECT_EQ(take(utf8_convert_charset(latin, "UTF-8", "ISO-8859-1")), original);
    free(latin);

    // A target that needs more room than the input grows the buffer.
    std::string long_latin(5000, '\xe9');
    // Each E9 byte becomes the two bytes C3 A9, so 5000 bytes turn into 10000 and the first
    // allocation of 5001 is too small.
    char *wide = utf8_convert_charset(long_latin.c_str(), "UTF-8", "ISO-8859-1");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(strlen(wide), 10000u);
    EXPECT_EQ(take(utf8_convert_charset(wide, "ISO-8859-1", "UTF-8")), long_latin);
    free(wide);

    EXPECT_EQ(take(utf8_convert_charset(original, "UTF-8", "UTF-8")), original);
    // An empty text is a successful conversion to an empty text, not a null result.
    EXPECT_EQ(take(utf8_convert_charset("", "ISO-8859-1", "UTF-8")), "");
    EXPECT_EQ(utf8_convert_charset(original, "UTF-8", nullptr), nullptr);
    EXPECT_EQ(utf8_convert_charset(original, "NO-SUCH-CHARSET", "UTF-8"), nullptr);
    // A character the target lacks, and input invalid in the source.
    EXPECT_EQ(utf8_convert_charset("\xe4\xb8\xad", "ISO-8859-1", "UTF-8"), nullptr);
    EXPECT_EQ(utf8_convert_charset("\xc0\xaf", "ISO-8859-1", "UTF-8"), nullptr);
}

// Returns what utf8_wrap_text appended, and stores the column it reached when column is given.
std::string wrapped(const char *text, int first_indent, int indent, int width, int *column = nullptr)
{
    text_buf buffer;
    tbuf_scope keep(buffer);
    // Makes the buffer non-empty on entry. If the retry for invalid UTF-8 cut the buffer back to 0
    // instead of its earlier length, this byte would be lost and the comparison would fail.
    tbuf_append_text(&buffer, "<");
    int reached = utf8_wrap_text(&buffer, text, first_indent, indent, width);
    if (column)
        *column = reached;
    // Steps over the '<' and copies the text into the returned string before the local buffer goes
    // out of scope.
    return buffer.data + 1;
}

// The column is that of the last line: "aaa bbb ccc" at width 8 puts "aaa bbb" on 7 columns, and
// "ccc" would reach 11, so it moves down and the result is 3. With first_indent -5 and width 10,
// "aaa" ends at 8 and "bbb" would reach 12, so only "bbb" moves.
TEST(Utf8Wrap, Cases)
{
    struct {
        const char *label;
        const char *text;
        int first_indent;
        int indent;
        int width;
        const char *result;
        int column;
    } cases[] = {
        {"fits in width 8", "aaa bbb ccc", 0, 0, 8, "aaa bbb\nccc", 3},
        {"width 7 holds 6 columns", "aaa bbb ccc", 0, 0, 7, "aaa\nbbb\nccc", 3},
        {"indents", "aaa bbb ccc", 2, 4, 10, "  aaa bbb\n    ccc", 7},
        {"colour escape takes no columns", "aaa b\033[31mb\033[mb ccc", 0, 0, 8,
         "aaa b\033[31mb\033[mb\nccc", 3},
        {"columns already used", "aaa bbb", -5, 0, 10, "aaa\nbbb", 3},
        {"columns already used, first word fits", "aaa bbb", -2, 0, 10, "aaa bbb", 9},
        {"long word stays whole", "aaaaaaaaaaaa b", 0, 0, 5, "aaaaaaaaaaaa\nb", 1},
        {"newline before a letter joins", "aaa\nbbb", 0, 0, 20, "aaa bbb", 7},
        {"newline before a symbol keeps the break", "aaa\n- bbb", 0, 2, 20, "aaa\n  - bbb", 7},
        {"paragraph break", "aaa\n\nbbb", 0, 1, 20, "aaa\n\n bbb", 4},
        {"tab goes to the next multiple of 8", "a\tb", 0, 0, 20, "a\tb", 9},
        {"wide characters count 2", "\xe4\xb8\xad\xe4\xb8\xad \xe4\xb8\xad", 0, 0, 6,
         "\xe4\xb8\xad\xe4\xb8\xad\n\xe4\xb8\xad", 2},
        {"invalid UTF-8 counts bytes", "\xe9\xe9\xe9 \xe9\xe9", 0, 0, 6, "\xe9\xe9\xe9\n\xe9\xe9", 2},
        {"no width: only indents", "aaa bbb\nccc\n", 2, 3, 0, "  aaa bbb\n   ccc\n", 1},
        {"no width, negative first indent", "aaa\nbbb", -4, 1, 0, "aaa\n bbb", 1},
        {"empty text", "", 3, 3, 10, "", 3},
    };
    for (const auto &c : cases) {
        int column = 0;
        EXPECT_EQ(wrapped(c.text, c.first_indent, c.indent, c.width, &column), c.result) << c.label;
        EXPECT_EQ(column, c.column) << c.label;
    }
}

TEST(Utf8Wrap, AppendSpaces)
{
    text_buf buffer;
    tbuf_scope keep(buffer);
    tbuf_append_spaces(&buffer, 3);
    // Zero and negative counts must leave the three spaces as they are.
    tbuf_append_spaces(&buffer, 0);
    tbuf_append_spaces(&buffer, -2);
    EXPECT_STREQ(buffer.data, "   ");
}

} // namespace
