// UTF-8 decoding and widths, re-encoding through iconv, and word wrapping.
#include "base/text/utf8.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/report/memory.h"
#include "base/text/text.h"
#include "platform/iconv.h"

namespace {

// An inclusive range of code points; a single code point is stored with first equal to last.
// utf8_find_range reads the members by these names, and its binary search needs each table in
// ascending order without overlaps, so a new range must go in at its sorted place.
struct code_interval {
    uint32_t first;
    uint32_t last;
};

// Non-spacing and enclosing marks and format characters from U+0300 on
// (Unicode 14.0): they take no column.
const code_interval zero_width_table[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF},
    {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0600, 0x0605},
    {0x0610, 0x061A}, {0x061C, 0x061C}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DD}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED},
    {0x070F, 0x070F}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0},
    {0x07EB, 0x07F3}, {0x07FD, 0x07FD}, {0x0816, 0x0819}, {0x081B, 0x0823},
    {0x0825, 0x0827}, {0x0829, 0x082D}, {0x0859, 0x085B}, {0x0890, 0x0891},
    {0x0898, 0x089F}, {0x08CA, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C},
    {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957}, {0x0962, 0x0963},
    {0x0981, 0x0981}, {0x09BC, 0x09BC}, {0x09C1, 0x09C4}, {0x09CD, 0x09CD},
    {0x09E2, 0x09E3}, {0x09FE, 0x09FE}, {0x0A01, 0x0A02}, {0x0A3C, 0x0A3C},
    {0x0A41, 0x0A42}, {0x0A47, 0x0A48}, {0x0A4B, 0x0A4D}, {0x0A51, 0x0A51},
    {0x0A70, 0x0A71}, {0x0A75, 0x0A75}, {0x0A81, 0x0A82}, {0x0ABC, 0x0ABC},
    {0x0AC1, 0x0AC5}, {0x0AC7, 0x0AC8}, {0x0ACD, 0x0ACD}, {0x0AE2, 0x0AE3},
    {0x0AFA, 0x0AFF}, {0x0B01, 0x0B01}, {0x0B3C, 0x0B3C}, {0x0B3F, 0x0B3F},
    {0x0B41, 0x0B44}, {0x0B4D, 0x0B4D}, {0x0B55, 0x0B56}, {0x0B62, 0x0B63},
    {0x0B82, 0x0B82}, {0x0BC0, 0x0BC0}, {0x0BCD, 0x0BCD}, {0x0C00, 0x0C00},
    {0x0C04, 0x0C04}, {0x0C3C, 0x0C3C}, {0x0C3E, 0x0C40}, {0x0C46, 0x0C48},
    {0x0C4A, 0x0C4D}, {0x0C55, 0x0C56}, {0x0C62, 0x0C63}, {0x0C81, 0x0C81},
    {0x0CBC, 0x0CBC}, {0x0CBF, 0x0CBF}, {0x0CC6, 0x0CC6}, {0x0CCC, 0x0CCD},
    {0x0CE2, 0x0CE3}, {0x0D00, 0x0D01}, {0x0D3B, 0x0D3C}, {0x0D41, 0x0D44},
    {0x0D4D, 0x0D4D}, {0x0D62, 0x0D63}, {0x0D81, 0x0D81}, {0x0DCA, 0x0DCA},
    {0x0DD2, 0x0DD4}, {0x0DD6, 0x0DD6}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECD},
    {0x0F18, 0x0F19}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39},
    {0x0F71, 0x0F7E}, {0x0F80, 0x0F84}, {0x0F86, 0x0F87}, {0x0F8D, 0x0F97},
    {0x0F99, 0x0FBC}, {0x0FC6, 0x0FC6}, {0x102D, 0x1030}, {0x1032, 0x1037},
    {0x1039, 0x103A}, {0x103D, 0x103E}, {0x1058, 0x1059}, {0x105E, 0x1060},
    {0x1071, 0x1074}, {0x1082, 0x1082}, {0x1085, 0x1086}, {0x108D, 0x108D},
    {0x109D, 0x109D}, {0x135D, 0x135F}, {0x1712, 0x1714}, {0x1732, 0x1733},
    {0x1752, 0x1753}, {0x1772, 0x1773}, {0x17B4, 0x17B5}, {0x17B7, 0x17BD},
    {0x17C6, 0x17C6}, {0x17C9, 0x17D3}, {0x17DD, 0x17DD}, {0x180B, 0x180F},
    {0x1885, 0x1886}, {0x18A9, 0x18A9}, {0x1920, 0x1922}, {0x1927, 0x1928},
    {0x1932, 0x1932}, {0x1939, 0x193B}, {0x1A17, 0x1A18}, {0x1A1B, 0x1A1B},
    {0x1A56, 0x1A56}, {0x1A58, 0x1A5E}, {0x1A60, 0x1A60}, {0x1A62, 0x1A62},
    {0x1A65, 0x1A6C}, {0x1A73, 0x1A7C}, {0x1A7F, 0x1A7F}, {0x1AB0, 0x1ACE},
    {0x1B00, 0x1B03}, {0x1B34, 0x1B34}, {0x1B36, 0x1B3A}, {0x1B3C, 0x1B3C},
    {0x1B42, 0x1B42}, {0x1B6B, 0x1B73}, {0x1B80, 0x1B81}, {0x1BA2, 0x1BA5},
    {0x1BA8, 0x1BA9}, {0x1BAB, 0x1BAD}, {0x1BE6, 0x1BE6}, {0x1BE8, 0x1BE9},
    {0x1BED, 0x1BED}, {0x1BEF, 0x1BF1}, {0x1C2C, 0x1C33}, {0x1C36, 0x1C37},
    {0x1CD0, 0x1CD2}, {0x1CD4, 0x1CE0}, {0x1CE2, 0x1CE8}, {0x1CED, 0x1CED},
    {0x1CF4, 0x1CF4}, {0x1CF8, 0x1CF9}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0x20D0, 0x20F0},
    {0x2CEF, 0x2CF1}, {0x2D7F, 0x2D7F}, {0x2DE0, 0x2DFF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xA66F, 0xA672}, {0xA674, 0xA67D}, {0xA69E, 0xA69F},
    {0xA6F0, 0xA6F1}, {0xA802, 0xA802}, {0xA806, 0xA806}, {0xA80B, 0xA80B},
    {0xA825, 0xA826}, {0xA82C, 0xA82C}, {0xA8C4, 0xA8C5}, {0xA8E0, 0xA8F1},
    {0xA8FF, 0xA8FF}, {0xA926, 0xA92D}, {0xA947, 0xA951}, {0xA980, 0xA982},
    {0xA9B3, 0xA9B3}, {0xA9B6, 0xA9B9}, {0xA9BC, 0xA9BD}, {0xA9E5, 0xA9E5},
    {0xAA29, 0xAA2E}, {0xAA31, 0xAA32}, {0xAA35, 0xAA36}, {0xAA43, 0xAA43},
    {0xAA4C, 0xAA4C}, {0xAA7C, 0xAA7C}, {0xAAB0, 0xAAB0}, {0xAAB2, 0xAAB4},
    {0xAAB7, 0xAAB8}, {0xAABE, 0xAABF}, {0xAAC1, 0xAAC1}, {0xAAEC, 0xAAED},
    {0xAAF6, 0xAAF6}, {0xABE5, 0xABE5}, {0xABE8, 0xABE8}, {0xABED, 0xABED},
    {0xFB1E, 0xFB1E}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB}, {0x101FD, 0x101FD}, {0x102E0, 0x102E0}, {0x10376, 0x1037A},
    {0x10A01, 0x10A03}, {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F}, {0x10A38, 0x10A3A},
    {0x10A3F, 0x10A3F}, {0x10AE5, 0x10AE6}, {0x10D24, 0x10D27}, {0x10EAB, 0x10EAC},
    {0x10F46, 0x10F50}, {0x10F82, 0x10F85}, {0x11001, 0x11001}, {0x11038, 0x11046},
    {0x11070, 0x11070}, {0x11073, 0x11074}, {0x1107F, 0x11081}, {0x110B3, 0x110B6},
    {0x110B9, 0x110BA}, {0x110BD, 0x110BD}, {0x110C2, 0x110C2}, {0x110CD, 0x110CD},
    {0x11100, 0x11102}, {0x11127, 0x1112B}, {0x1112D, 0x11134}, {0x11173, 0x11173},
    {0x11180, 0x11181}, {0x111B6, 0x111BE}, {0x111C9, 0x111CC}, {0x111CF, 0x111CF},
    {0x1122F, 0x11231}, {0x11234, 0x11234}, {0x11236, 0x11237}, {0x1123E, 0x1123E},
    {0x112DF, 0x112DF}, {0x112E3, 0x112EA}, {0x11300, 0x11301}, {0x1133B, 0x1133C},
    {0x11340, 0x11340}, {0x11366, 0x1136C}, {0x11370, 0x11374}, {0x11438, 0x1143F},
    {0x11442, 0x11444}, {0x11446, 0x11446}, {0x1145E, 0x1145E}, {0x114B3, 0x114B8},
    {0x114BA, 0x114BA}, {0x114BF, 0x114C0}, {0x114C2, 0x114C3}, {0x115B2, 0x115B5},
    {0x115BC, 0x115BD}, {0x115BF, 0x115C0}, {0x115DC, 0x115DD}, {0x11633, 0x1163A},
    {0x1163D, 0x1163D}, {0x1163F, 0x11640}, {0x116AB, 0x116AB}, {0x116AD, 0x116AD},
    {0x116B0, 0x116B5}, {0x116B7, 0x116B7}, {0x1171D, 0x1171F}, {0x11722, 0x11725},
    {0x11727, 0x1172B}, {0x1182F, 0x11837}, {0x11839, 0x1183A}, {0x1193B, 0x1193C},
    {0x1193E, 0x1193E}, {0x11943, 0x11943}, {0x119D4, 0x119D7}, {0x119DA, 0x119DB},
    {0x119E0, 0x119E0}, {0x11A01, 0x11A0A}, {0x11A33, 0x11A38}, {0x11A3B, 0x11A3E},
    {0x11A47, 0x11A47}, {0x11A51, 0x11A56}, {0x11A59, 0x11A5B}, {0x11A8A, 0x11A96},
    {0x11A98, 0x11A99}, {0x11C30, 0x11C36}, {0x11C38, 0x11C3D}, {0x11C3F, 0x11C3F},
    {0x11C92, 0x11CA7}, {0x11CAA, 0x11CB0}, {0x11CB2, 0x11CB3}, {0x11CB5, 0x11CB6},
    {0x11D31, 0x11D36}, {0x11D3A, 0x11D3A}, {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D45},
    {0x11D47, 0x11D47}, {0x11D90, 0x11D91}, {0x11D95, 0x11D95}, {0x11D97, 0x11D97},
    {0x11EF3, 0x11EF4}, {0x13430, 0x13438}, {0x16AF0, 0x16AF4}, {0x16B30, 0x16B36},
    {0x16F4F, 0x16F4F}, {0x16F8F, 0x16F92}, {0x16FE4, 0x16FE4}, {0x1BC9D, 0x1BC9E},
    {0x1BCA0, 0x1BCA3}, {0x1CF00, 0x1CF2D}, {0x1CF30, 0x1CF46}, {0x1D167, 0x1D169},
    {0x1D173, 0x1D182}, {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244},
    {0x1DA00, 0x1DA36}, {0x1DA3B, 0x1DA6C}, {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84},
    {0x1DA9B, 0x1DA9F}, {0x1DAA1, 0x1DAAF}, {0x1E000, 0x1E006}, {0x1E008, 0x1E018},
    {0x1E01B, 0x1E021}, {0x1E023, 0x1E024}, {0x1E026, 0x1E02A}, {0x1E130, 0x1E136},
    {0x1E2AE, 0x1E2AE}, {0x1E2EC, 0x1E2EF}, {0x1E8D0, 0x1E8D6}, {0x1E944, 0x1E94A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// Wide East Asian characters take two columns.
const code_interval wide_table[] = {
    {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3040, 0xA4CF},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// The element count is deduced from the array, so a table can grow without a separate size to keep
// in step.
template <size_t count>
bool in_table(uint32_t c, const code_interval (&table)[count])
{
    return utf8_find_range(c, table, count) != nullptr;
}

int code_point_width(uint32_t c)
{
    if (!c)
        return 0;
    // Covers the C0 controls, DEL and the C1 controls; U+0085, for example, gives -1. NUL has to
    // be taken out first, or it would give -1 as well.
    if (c < 32 || (c >= 0x7f && c < 0xa0))
        return -1;
    if (c < 0x300)
        return 1;
    // This lookup must come before the wide one: U+302A to U+302D lie inside the wide range 0x2E80
    // to 0x303E and still have to give 0. The bound spares the search for code points beyond the
    // table, whose last range ends at 0xE01EF.
    if (c <= 0xE0FFF && in_table(c, zero_width_table))
        return 0;
    // wide_table starts at 0x1100, so nothing lower can be wide. A lower first entry in that table
    // would need a lower bound here too.
    if (c < 0x1100)
        return 1;
    return in_table(c, wide_table) ? 2 : 1;
}

bool is_continuation(unsigned char byte)
{
    // Matches the bit pattern 10xxxxxx, 0x80 to 0xBF. NUL does not match, and the decoder relies
    // on that to stop at the end of a text.
    return (byte & 0xc0) == 0x80;
}

// Length of the colour escape (ESC '[' digits and ';' 'm') at text, or 0.
size_t colour_escape_length(const char *text)
{
    // Byte 1 is looked at only once byte 0 is known to be ESC, so an empty text is not read past
    // its NUL.
    if (text[0] != '\033' || text[1] != '[')
        return 0;
    // The NUL is neither a digit nor ';', so the scan ends there at the latest. For ESC "[31m"
    // length runs from 2 to 4 and the result is 5; for ESC "[m" it is 3.
    size_t length = 2;
    while (byte_is_digit(static_cast<unsigned char>(text[length])) || text[length] == ';')
        length++;
    return text[length] == 'm' ? length + 1 : 0;
}

// Folds only A to Z, by hand, so the result does not depend on the locale; other bytes must match
// exactly.
bool same_ignoring_case(const char *a, const char *b)
{
    for (; *a && *b; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    // At least one text has ended here, so this is true only when both have: "UTF-8x" against
    // "UTF-8" compares 'x' with NUL and fails.
    return *a == *b;
}

} // namespace

// The lead byte fixes the sequence length, and the following bytes are checked before their bits
// are combined. The cursor and the count advance only once the whole sequence is accepted; on
// failure the count keeps its value.
uint32_t utf8_next_code_point(const char **cursor, size_t *remaining)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(*cursor);
    // Without a count the text must end in NUL. The || chains below stop at the first byte that is
    // not a continuation, so a sequence cut off by the NUL is rejected without reading beyond it.
    size_t available = remaining ? *remaining : SIZE_MAX;
    size_t length;
    uint32_t c;
    if (!available) {
        *cursor = nullptr;
        return 0;
    }
    if (s[0] < 0x80) {
        length = 1;
        c = s[0];
    } else if (s[0] >= 0xc2 && s[0] <= 0xdf) {
        length = 2;
        if (available < 2 || !is_continuation(s[1]))
            goto invalid;
        // Lead bytes 0xC0 and 0xC1 do not reach this branch, as they could only spell values below
        // 0x80. C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
        c = (uint32_t(s[0] & 0x1f) << 6) | (s[1] & 0x3f);
    } else if (s[0] >= 0xe0 && s[0] <= 0xef) {
        length = 3;
        if (available < 3 || !is_continuation(s[1]) || !is_continuation(s[2]))
            goto invalid;
        // After E0, a second byte below A0 would spell a value under 0x800, an over-long form.
        // After ED, one from A0 on would give a surrogate, D800 to DFFF. EF BF BE and EF BF BF are
        // U+FFFE and U+FFFF.
        if ((s[0] == 0xe0 && s[1] < 0xa0) || (s[0] == 0xed && s[1] >= 0xa0) ||
            (s[0] == 0xef && s[1] == 0xbf && s[2] >= 0xbe))
            goto invalid;
        c = (uint32_t(s[0] & 0x0f) << 12) | (uint32_t(s[1] & 0x3f) << 6) | (s[2] & 0x3f);
    } else if (s[0] >= 0xf0 && s[0] <= 0xf4) {
        length = 4;
        if (available < 4 || !is_continuation(s[1]) || !is_continuation(s[2]) ||
            !is_continuation(s[3]))
            goto invalid;
        // After F0, a second byte below 90 would spell a value under 0x10000; after F4, one from
        // 90 on would exceed 0x10FFFF.
        if ((s[0] == 0xf0 && s[1] < 0x90) || (s[0] == 0xf4 && s[1] >= 0x90))
            goto invalid;
        c = (uint32_t(s[0] & 0x07) << 18) | (uint32_t(s[1] & 0x3f) << 12) |
            (uint32_t(s[2] & 0x3f) << 6) | (s[3] & 0x3f);
    } else {
        goto invalid;
    }
    *cursor += length;
    if (remaining)
        *remaining -= length;
    return c;

invalid:
    *cursor = nullptr;
    // A valid NUL also gives 0, so callers must test the cursor, not the result, to detect an
    // error.
    return 0;
}

int utf8_next_char_width(const char **cursor, size_t *remaining)
{
    uint32_t c = utf8_next_code_point(cursor, remaining);
    return *cursor ? code_point_width(c) : 0;
}

void utf8_append_code_point(std::string *out, uint32_t c)
{
    // The limits are where 7, 11 and 16 payload bits run out. U+4E2D takes the third branch and
    // becomes E4 B8 AD. c is not checked, so keeping it in range is up to the caller.
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xc0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xe0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        *out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        *out += static_cast<char>(0xf0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        *out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

int utf8_is_valid(const char *text)
{
    while (*text) {
        // The decoder would accept these three as well; skipping them saves the call without
        // changing the answer.
        if (*text == '\t' || *text == '\n' || *text == '\r') {
            text++;
            continue;
        }
        utf8_next_char_width(&text, nullptr);
        // Only the null cursor counts as failure. The width is ignored, so a control character
        // with width -1 is still valid.
        if (!text)
            return 0;
    }
    return 1;
}

int utf8_display_width(const char *text)
{
    int width = 0;
    for (const char *cursor = text; *cursor;) {
        width += utf8_next_char_width(&cursor, nullptr);
        // One bad sequence discards the sum so far and counts the whole text in bytes: "ab"
        // followed by the cut-short E4 B8 gives 4.
        if (!cursor)
            return static_cast<int>(strlen(text));
    }
    return width;
}

int utf8_encoding_is_utf8(const char *encoding)
{
    return !encoding || same_ignoring_case(encoding, "UTF-8") || same_ignoring_case(encoding, "UTF8");
}

char *utf8_convert_charset(const char *text, const char *target, const char *source)
{
    if (!source)
        return nullptr;
    iconv_t converter = iconv_open(target, source);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    size_t input_left = strlen(text);
    // iconv takes a non-const pointer but does not write to the input bytes. It advances input and
    // output and lowers both counts, which lets a later round resume where this one stopped.
    char *input = const_cast<char *>(text);
    // One byte more than room, kept back for the terminating NUL.
    size_t allocated = input_left + 1;
    char *result = static_cast<char *>(mem_alloc(allocated));
    char *output = result;
    size_t room = input_left;
    for (;;) {
        size_t converted = iconv(converter, &input, &input_left, &output, &room);
        if (converted != static_cast<size_t>(-1))
            break;
        // E2BIG only means that the output is full; any other error drops the partial result.
        // errno is tested before free and iconv_close, which could change it.
        if (errno != E2BIG) {
            free(result);
            iconv_close(converter);
            return nullptr;
        }
        // The resize may move the block, so the offset is taken first and output rebuilt from it
        // afterwards.
        size_t produced = static_cast<size_t>(output - result);
        allocated = produced + 2 * input_left + 32;
        result = static_cast<char *>(mem_resize(result, allocated));
        output = result + produced;
        // One less than the space added, again keeping the NUL's byte. For 5000 Latin-1 bytes E9,
        // the first 5000 bytes of room hold 2500 characters; with 2500 left, allocated becomes
        // 10032 and room 5031, enough for the remaining 5000 bytes.
        room = 2 * input_left + 31;
    }
    *output = '\0';
    iconv_close(converter);
    return result;
}

void tbuf_append_spaces(text_buf *buffer, int count)
{
    // Must precede the casts to size_t, which would turn a negative count into a huge one.
    if (count <= 0)
        return;
    // memset writes straight into the buffer's data, so the room has to exist first; the length is
    // raised only after the bytes are in place.
    tbuf_reserve(buffer, static_cast<size_t>(count));
    memset(buffer->data + buffer->length, ' ', static_cast<size_t>(count));
    tbuf_set_length(buffer, buffer->length + static_cast<size_t>(count));
}

namespace {

// Appends each line of text after its indent, without wrapping.
void indent_lines(text_buf *buffer, const char *text, int first_indent, int indent)
{
    // A negative indent stands for columns already used on the current line, so no spaces are due
    // there.
    int line_indent = first_indent < 0 ? 0 : first_indent;
    while (*text) {
        const char *end = strchr(text, '\n');
        // The newline belongs to its line, so a text ending in one does not get a further indent
        // after it.
        end = end ? end + 1 : text + strlen(text);
        tbuf_append_spaces(buffer, line_indent);
        tbuf_append(buffer, text, static_cast<size_t>(end - text));
        line_indent = indent;
        text = end;
    }
}

// The wrapping scan. Returns the column reached; *invalid is set when the
// text turned out not to be valid UTF-8 (only when bytes_as_columns is
// false).
int wrap_scan(text_buf *buffer, const char *text, int first_indent, int indent, int width,
              bool bytes_as_columns, bool *invalid)
{
    // Text from line_start on is not yet appended; break_point, when set, is
    // the white space after the last word appended to the current line.
    const char *line_start = text;
    const char *break_point = nullptr;
    int column = first_indent;
    int line_indent = first_indent;
    // The current line already holds something, so the start of the text counts as a break point:
    // even the first word may move to a new line, and no indent is written before it.
    if (first_indent < 0) {
        column = -first_indent;
        line_indent = 0;
        break_point = text;
    }
    const char *p = text;
    for (;;) {
        // Escapes move p but not column. They stay in the pending range and are appended along
        // with the word around them.
        while (size_t skip = colour_escape_length(p))
            p += skip;
        char c = *p;
        if (c && !byte_is_space(static_cast<unsigned char>(c))) {
            if (bytes_as_columns) {
                // Counting bytes cannot fail, so a scan in this mode does not set *invalid.
                column++;
                p++;
            } else {
                column += utf8_next_char_width(&p, nullptr);
                if (!p) {
                    *invalid = true;
                    // Lines appended so far stay in the buffer; utf8_wrap_text cuts them off
                    // again.
                    return 0;
                }
            }
            continue;
        }

        bool new_line = false;
        // A word has just ended at p. It goes on this line if it stays below width, or if the line
        // has no break point yet: a word of twelve letters at width 5 is appended whole, since
        // breaking before it would gain nothing.
        if (column < width || !break_point) {
            // Nothing is pending, so not even the indent is written: an empty text with
            // first_indent 3 appends nothing and returns 3.
            if (!c && p == line_start)
                return column;
            // Starting at the break point takes along the white space before the word. That space
            // is held back until the word is known to fit, so that a break can drop it.
            const char *from = break_point ? break_point : line_start;
            if (!break_point)
                tbuf_append_spaces(buffer, line_indent);
            tbuf_append(buffer, from, static_cast<size_t>(p - from));
            if (!c)
                return column;
            break_point = p;
            if (c == '\t') {
                // Moves to the next multiple of 8: column 1 becomes 8, and column 8 becomes 16.
                column = (column / 8 + 1) * 8;
            } else if (c == '\n') {
                // The newline itself is not copied; a space or a line break is appended in its
                // place, so the pending text starts after it.
                break_point = p + 1;
                unsigned char next = static_cast<unsigned char>(p[1]);
                // One newline is appended here and the second by the break below, which then skips
                // the second newline of the source.
                if (next == '\n') {
                    tbuf_append_byte(buffer, '\n');
                    new_line = true;
                } else if (!byte_is_alnum(next)) {
                    // Also taken when the newline ends the text; the scan then finds nothing
                    // pending and returns indent.
                    new_line = true;
                } else {
                    tbuf_append_byte(buffer, ' ');
                    column++;
                }
            } else {
                column++;
            }
            p++;
            if (!new_line)
                continue;
        }
        // Break the line at the break point and scan again from there.
        tbuf_append_byte(buffer, '\n');
        // Skips a single white space byte, the one the new line replaces. There may be none, as
        // after a joined newline or at the start of a text with a negative first_indent, and then
        // the word's first byte must not be lost.
        p = line_start = break_point + (byte_is_space(static_cast<unsigned char>(*break_point)) ? 1 : 0);
        // With no break point the next word is appended whatever its length, so the scan moves
        // forward after each break.
        break_point = nullptr;
        column = line_indent = indent;
    }
}

} // namespace

int utf8_wrap_text(text_buf *buffer, const char *text, int first_indent, int indent, int width)
{
    if (width < 1) {
        indent_lines(buffer, text, first_indent, indent);
        return 1;
    }
    // Remembered so that a failed first scan can be undone without touching what the caller had in
    // the buffer.
    size_t length_on_entry = buffer->length;
    bool invalid = false;
    int column = wrap_scan(buffer, text, first_indent, indent, width, false, &invalid);
    if (!invalid)
        return column;
    tbuf_set_length(buffer, length_on_entry);
    // The second scan starts over from the beginning of the text, so one malformed sequence makes
    // every byte outside the colour escapes count as one column, valid characters included.
    return wrap_scan(buffer, text, first_indent, indent, width, true, &invalid);
}
