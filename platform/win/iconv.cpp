// iconv over Win32 code pages.
//
// Every conversion goes through code points: the source set decodes one
// character, the target set encodes it. The Unicode forms, US-ASCII and
// ISO-8859-1 are done here; other single-byte code pages through a table
// built once from MultiByteToWideChar; double-byte code pages one
// character at a time through MultiByteToWideChar and WideCharToMultiByte,
// refusing the system's best-fit substitutes.
#include "platform/win/iconv.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"

namespace {

// The kind selects the branch taken in decode_char and encode_char. cs_utf16 and cs_utf32 differ
// from the forms with a named byte order only in mark handling: as a source they may read a mark,
// as a target they write one.
enum charset_kind {
    cs_utf8,
    cs_utf16le,
    cs_utf16be,
    cs_utf16, // byte-order mark decides, big-endian without one
    cs_utf32le,
    cs_utf32be,
    cs_utf32,
    cs_ascii,
    cs_latin1,
    cs_single_byte, // table from the code page
    cs_double_byte, // the code page character by character
};

// Larger than any (unit << 8 | byte) entry, which stays below 0x1000000, so unused slots filled
// with it sort to the end of the encode table.
constexpr uint32_t no_char = 0xFFFFFFFF;

// Owns decode and encode, which are allocated only for cs_single_byte and stay null otherwise.
// lead_bytes is filled only for cs_double_byte.
struct charset {
    charset_kind kind;
    UINT code_page;
    uint16_t *decode;        // single byte: 256 UTF-16 units, 0xFFFF for none
    // With the unit in the high bits, sorting groups entries by character. In windows-1252, byte
    // 0x80 is U+20AC, giving the entry 0x20AC80.
    uint32_t *encode;        // single byte: 256 entries (unit << 8 | byte), sorted
    BYTE lead_bytes[MAX_LEADBYTES];
};

// Names, upper-cased and without '-', '_', '.', ':' and blanks.
struct name_entry {
    // Must be written in normalized form, since open_charset compares it exactly with the output
    // of normalize_name.
    const char *name;
    charset_kind kind;
    UINT code_page;
};

// Searched before numbered_code_page, so WINDOWS31J and MSKANJI are found here although they begin
// with prefixes that function would reject for their non-digit tails.
const name_entry known_names[] = {
    {"UTF8", cs_utf8, 65001},
    {"UTF16LE", cs_utf16le, 1200},
    {"UTF16BE", cs_utf16be, 1201},
    {"UTF16", cs_utf16, 1201},
    {"UCS2LE", cs_utf16le, 1200},
    {"UCS2BE", cs_utf16be, 1201},
    {"UTF32LE", cs_utf32le, 12000},
    {"UTF32BE", cs_utf32be, 12001},
    {"UTF32", cs_utf32, 12001},
    {"USASCII", cs_ascii, 20127},
    {"ASCII", cs_ascii, 20127},
    {"ANSIX341968", cs_ascii, 20127},
    {"US", cs_ascii, 20127},
    {"ISO88591", cs_latin1, 28591},
    {"ISO885911987", cs_latin1, 28591},
    {"LATIN1", cs_latin1, 28591},
    {"L1", cs_latin1, 28591},
    {"ISO88592", cs_single_byte, 28592},
    {"LATIN2", cs_single_byte, 28592},
    {"L2", cs_single_byte, 28592},
    {"ISO88593", cs_single_byte, 28593},
    {"LATIN3", cs_single_byte, 28593},
    {"ISO88594", cs_single_byte, 28594},
    {"LATIN4", cs_single_byte, 28594},
    {"ISO88595", cs_single_byte, 28595},
    {"CYRILLIC", cs_single_byte, 28595},
    {"ISO88596", cs_single_byte, 28596},
    {"ARABIC", cs_single_byte, 28596},
    {"ISO88597", cs_single_byte, 28597},
    {"GREEK", cs_single_byte, 28597},
    {"ISO88598", cs_single_byte, 28598},
    {"HEBREW", cs_single_byte, 28598},
    {"ISO88599", cs_single_byte, 28599},
    {"LATIN5", cs_single_byte, 28599},
    {"ISO885913", cs_single_byte, 28603},
    {"LATIN7", cs_single_byte, 28603},
    {"ISO885915", cs_single_byte, 28605},
    {"LATIN9", cs_single_byte, 28605},
    {"KOI8R", cs_single_byte, 20866},
    {"KOI8U", cs_single_byte, 21866},
    {"MACINTOSH", cs_single_byte, 10000},
    {"MAC", cs_single_byte, 10000},
    {"SHIFTJIS", cs_double_byte, 932},
    {"SJIS", cs_double_byte, 932},
    {"MSKANJI", cs_double_byte, 932},
    {"WINDOWS31J", cs_double_byte, 932},
    {"EUCJP", cs_double_byte, 20932},
    {"GBK", cs_double_byte, 936},
    {"GB2312", cs_double_byte, 936},
    {"EUCCN", cs_double_byte, 936},
    {"BIG5", cs_double_byte, 950},
    {"EUCKR", cs_double_byte, 949},
    {"UHC", cs_double_byte, 949},
};

// Code pages that are handled here rather than by the system.
const name_entry own_code_pages[] = {
    {"", cs_utf8, 65001},    {"", cs_utf16le, 1200},   {"", cs_utf16be, 1201},
    {"", cs_utf32le, 12000}, {"", cs_utf32be, 12001},  {"", cs_ascii, 20127},
    {"", cs_latin1, 28591},
};

// Drops separators so that spellings compare equal: "iso_8859-1:1987" becomes "ISO885911987".
// Other characters such as '/' are kept, so "UTF-8//TRANSLIT" matches no entry.
bool normalize_name(const char *name, char *out, size_t size)
{
    size_t length = 0;
    for (; *name; name++) {
        char c = *name;
        if (c == '-' || c == '_' || c == '.' || c == ':' || c == ' ')
            continue;
        // Plain ASCII arithmetic keeps the result independent of the C locale.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        // Keeps one place for the terminator: a 64-byte buffer holds at most 63 characters, and a
        // longer name is refused rather than cut, since a cut name could match the wrong set.
        if (length + 1 >= size)
            return false;
        out[length++] = c;
    }
    out[length] = '\0';
    // A name that is empty or made up only of separators is refused.
    return length > 0;
}

// The code page of "CPnnn", "WINDOWSnnn", "IBMnnn" or "MSnnn"; 0 when the
// name is none of those.
UINT numbered_code_page(const char *name)
{
    // No prefix here begins another one, so the first match settles the result and the order does
    // not matter.
    const char *prefixes[] = {"CP", "WINDOWS", "IBM", "MS"};
    for (const char *prefix : prefixes) {
        size_t length = strlen(prefix);
        if (strncmp(name, prefix, length))
            continue;
        const char *digits = name + length;
        // A bare prefix such as "CP" gives 0, which open_charset treats as unknown.
        if (!*digits)
            return 0;
        unsigned long value = 0;
        for (const char *d = digits; *d; d++) {
            // Checking value before it is multiplied bounds it at 1000009, so a long run of digits
            // cannot wrap round to a valid code page number.
            if (*d < '0' || *d > '9' || value > 100000)
                return 0;
            value = value * 10 + static_cast<unsigned long>(*d - '0');
        }
        return static_cast<UINT>(value);
    }
    return 0;
}

// Orders by unit first and by byte second, so when several bytes decode to one character the
// lowest byte comes first and is the one encode_char finds.
int compare_units(const void *a, const void *b)
{
    uint32_t x = *static_cast<const uint32_t *>(a), y = *static_cast<const uint32_t *>(b);
    return x < y ? -1 : x > y;
}

// Fills set for a numeric code page. Each false return comes before the tables are allocated, so a
// failed call leaves nothing to free.
bool open_code_page(charset &set, UINT code_page)
{
    // Lets "CP65001" or "CP1200" reach the same code as "UTF-8" or "UTF-16LE". 1201 and 12001 map
    // to the kinds with fixed byte order, so those numbers neither read nor write a mark.
    for (const name_entry &own : own_code_pages)
        if (own.code_page == code_page) {
            set.kind = own.kind;
            set.code_page = code_page;
            return true;
        }
    CPINFO info;
    if (!IsValidCodePage(code_page) || !GetCPInfo(code_page, &info))
        return false;
    // Stateful and multi-byte forms beyond two bytes are not supported.
    if (info.MaxCharSize > 2 || code_page == CP_UTF7 || (code_page >= 50000 && code_page < 60000))
        return false;
    set.code_page = code_page;
    // The system's answer decides between single and double byte, whatever kind the name table
    // gave.
    if (info.MaxCharSize == 2) {
        set.kind = cs_double_byte;
        memcpy(set.lead_bytes, info.LeadByte, sizeof set.lead_bytes);
        return true;
    }
    set.kind = cs_single_byte;
    // Both tables belong to set from here on and are released by close_charset.
    set.decode = static_cast<uint16_t *>(mem_alloc(256 * sizeof(uint16_t)));
    set.encode = static_cast<uint32_t *>(mem_alloc(256 * sizeof(uint32_t)));
    size_t count = 0;
    for (unsigned b = 0; b < 256; b++) {
        char byte = static_cast<char>(b);
        wchar_t unit = 0;
        // MB_ERR_INVALID_CHARS makes the call fail for a byte with no character instead of
        // returning a substitute, so the byte is marked 0xFFFF and gets no encode entry.
        if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, &byte, 1, &unit, 1) == 1) {
            set.decode[b] = static_cast<uint16_t>(unit);
            set.encode[count++] = static_cast<uint32_t>(unit) << 8 | b;
        } else {
            set.decode[b] = 0xFFFF;
        }
    }
    // Only the first count entries are filled at this point; the rest are still uninitialized and
    // must not be sorted.
    qsort(set.encode, count, sizeof(uint32_t), compare_units);
    // Padding with the largest value keeps all 256 slots in order, so the search in encode_char
    // can use a fixed upper bound instead of a stored count.
    for (size_t i = count; i < 256; i++)
        set.encode[i] = no_char;
    return true;
}

// Resolves a name in two steps: the table of known names, then the numbered forms. On success the
// caller must later call close_charset; on failure there is nothing to release.
bool open_charset(charset &set, const char *name)
{
    // Zeroing first leaves the table pointers null, which lets close_charset run on a set of any
    // kind.
    set = charset{};
    char normal[64];
    if (!normalize_name(name, normal, sizeof normal))
        return false;
    for (const name_entry &entry : known_names)
        if (!strcmp(entry.name, normal)) {
            // These kinds need data from the system, the byte tables or the lead-byte ranges; the
            // others are complete with the kind alone.
            if (entry.kind == cs_single_byte || entry.kind == cs_double_byte)
                return open_code_page(set, entry.code_page);
            set.kind = entry.kind;
            set.code_page = entry.code_page;
            return true;
        }
    UINT code_page = numbered_code_page(normal);
    // 0 means no number was found. It must not be passed on, because Windows takes code page 0 as
    // the current ANSI code page.
    return code_page && open_code_page(set, code_page);
}

// Frees without regard to kind, as free accepts the null pointers of sets that have no tables.
void close_charset(charset &set)
{
    free(set.decode);
    free(set.encode);
}

bool is_lead_byte(const charset &set, unsigned char b)
{
    // The array holds pairs of first and last byte, both inclusive, and a zero first byte ends the
    // list.
    for (int i = 0; i + 1 < MAX_LEADBYTES && set.lead_bytes[i]; i += 2)
        if (b >= set.lead_bytes[i] && b <= set.lead_bytes[i + 1])
            return true;
    return false;
}

// The caller must have checked that two bytes are available; read32 likewise needs four.
uint32_t read16(const unsigned char *in, bool big) { return big ? in[0] << 8 | in[1] : in[1] << 8 | in[0]; }

uint32_t read32(const unsigned char *in, bool big)
{
    // The top byte is widened to uint32_t before the shift, since a value of 0x80 or more shifted
    // by 24 would not fit in an int.
    return big ? uint32_t{in[0]} << 24 | in[1] << 16 | in[2] << 8 | in[3]
               : uint32_t{in[3]} << 24 | in[2] << 16 | in[1] << 8 | in[0];
}

// Surrogates, 0xD800 to 0xDFFF, are halves of UTF-16 pairs and not characters themselves.
bool valid_code_point(uint32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

// Results of decoding: bytes read (> 0), or these.
constexpr int incomplete = 0;
// Kept apart from incomplete because iconv reports the two differently: EILSEQ for invalid, EINVAL
// for incomplete.
constexpr int invalid = -1;

// Takes the payload bits of the first byte, then adds six bits from each following byte. C3 A9
// starts with c = 3 and gives 3 << 6 | 0x29 = 0xE9. Needs left to be at least 1.
int decode_utf8(const unsigned char *in, size_t left, uint32_t &c)
{
    unsigned char first = in[0];
    if (first < 0x80) {
        c = first;
        return 1;
    }
    int length;
    uint32_t minimum;
    // C0 and C1 could only begin overlong forms, F5 and above would pass U+10FFFF, and 80 to BF
    // are continuation bytes, so all of these fall to the invalid branch.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        c = first & 0x1F;
        minimum = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        c = first & 0x0F;
        minimum = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        c = first & 0x07;
        minimum = 0x10000;
    } else {
        return invalid;
    }
    for (int i = 1; i < length; i++) {
        // Tested inside the loop so that the bytes present are judged first: "E2 41" is invalid
        // even though a third byte is absent, while "E2 82" is incomplete.
        if (static_cast<size_t>(i) >= left)
            return incomplete;
        if ((in[i] & 0xC0) != 0x80)
            return invalid;
        c = c << 6 | (in[i] & 0x3F);
        // Reject overlong forms, surrogates and values past U+10FFFF as
        // soon as the bytes read so far show them.
        if (i == 1) {
            if ((length == 3 && first == 0xE0 && in[1] < 0xA0) || (length == 3 && first == 0xED && in[1] > 0x9F) ||
                (length == 4 && first == 0xF0 && in[1] < 0x90) || (length == 4 && first == 0xF4 && in[1] > 0x8F))
                return invalid;
        }
    }
    if (c < minimum || !valid_code_point(c))
        return invalid;
    return length;
}

// Reads one unit, or two for a surrogate pair. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600.
int decode_utf16(const unsigned char *in, size_t left, bool big, uint32_t &c)
{
    if (left < 2)
        return incomplete;
    uint32_t unit = read16(in, big);
    // A low surrogate cannot come first, so more input would not help and the result is invalid,
    // not incomplete.
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        return invalid;
    if (unit < 0xD800 || unit > 0xDBFF) {
        c = unit;
        return 2;
    }
    // A high surrogate at the end of the input may be completed by the next call, so it is
    // reported as incomplete.
    if (left < 4)
        return incomplete;
    uint32_t low = read16(in + 2, big);
    if (low < 0xDC00 || low > 0xDFFF)
        return invalid;
    c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    return 4;
}

int decode_utf32(const unsigned char *in, size_t left, bool big, uint32_t &c)
{
    if (left < 4)
        return incomplete;
    c = read32(in, big);
    return valid_code_point(c) ? 4 : invalid;
}

// Decodes one character at in and returns the bytes it took. left must be at least 1, because
// several branches read in[0] unchecked; the loop in iconv ensures this. big matters only for
// cs_utf16 and cs_utf32.
int decode_char(const charset &set, bool big, const unsigned char *in, size_t left, uint32_t &c)
{
    switch (set.kind) {
    case cs_utf8: return decode_utf8(in, left, c);
    case cs_utf16le: return decode_utf16(in, left, false, c);
    case cs_utf16be: return decode_utf16(in, left, true, c);
    case cs_utf16: return decode_utf16(in, left, big, c);
    case cs_utf32le: return decode_utf32(in, left, false, c);
    case cs_utf32be: return decode_utf32(in, left, true, c);
    case cs_utf32: return decode_utf32(in, left, big, c);
    case cs_ascii:
        c = in[0];
        return c < 0x80 ? 1 : invalid;
    case cs_latin1:
        // ISO-8859-1 bytes equal their code points, so no byte is invalid.
        c = in[0];
        return 1;
    case cs_single_byte:
        c = set.decode[in[0]];
        return c == 0xFFFF ? invalid : 1;
    case cs_double_byte: {
        // The length comes from the lead byte alone. In Shift_JIS, 82 A0 is one character, and a
        // lone 82 at the end of the input is incomplete.
        int length = is_lead_byte(set, in[0]) ? 2 : 1;
        if (left < static_cast<size_t>(length))
            return incomplete;
        wchar_t units[2];
        // An illegal byte pair makes this return 0 because of the flag, which ends in the invalid
        // branch below.
        int count = MultiByteToWideChar(set.code_page, MB_ERR_INVALID_CHARS, reinterpret_cast<const char *>(in),
                                        length, units, 2);
        // Accepts one ordinary unit or one proper surrogate pair. Two units that form separate
        // characters are refused, as c can carry only one code point.
        if (count == 1 && (units[0] < 0xD800 || units[0] > 0xDFFF))
            c = units[0];
        else if (count == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF)
            c = 0x10000 + ((static_cast<uint32_t>(units[0]) - 0xD800) << 10) + (units[1] - 0xDC00u);
        else
            return invalid;
        return length;
    }
    }
    return invalid;
}

void put16(unsigned char *out, uint32_t unit, bool big)
{
    out[big ? 0 : 1] = static_cast<unsigned char>(unit >> 8);
    out[big ? 1 : 0] = static_cast<unsigned char>(unit);
}

// The inverse of decode_utf16: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D and lower ten
// bits 0x200 give D83D DE00. c must be a valid code point, which the decoders ensure.
int encode_utf16(uint32_t c, bool big, unsigned char *out)
{
    if (c < 0x10000) {
        put16(out, c, big);
        return 2;
    }
    c -= 0x10000;
    put16(out, 0xD800 + (c >> 10), big);
    put16(out + 2, 0xDC00 + (c & 0x3FF), big);
    return 4;
}

int encode_utf32(uint32_t c, bool big, unsigned char *out)
{
    // i counts from the most significant byte; only the position it is stored at depends on the
    // byte order.
    for (int i = 0; i < 4; i++)
        out[big ? i : 3 - i] = static_cast<unsigned char>(c >> (24 - 8 * i));
    return 4;
}

// Bytes written into out (room for 8), or invalid when the target set has
// no such character.
int encode_char(const charset &set, uint32_t c, unsigned char *out)
{
    switch (set.kind) {
    case cs_utf8:
        if (c < 0x80) {
            out[0] = static_cast<unsigned char>(c);
            return 1;
        }
        if (c < 0x800) {
            out[0] = static_cast<unsigned char>(0xC0 | c >> 6);
            out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            return 2;
        }
        // For example U+20AC: 0x20AC >> 12 is 2, the middle six bits are 2 and the low six are
        // 0x2C, giving E2 82 AC.
        if (c < 0x10000) {
            out[0] = static_cast<unsigned char>(0xE0 | c >> 12);
            out[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            return 3;
        }
        out[0] = static_cast<unsigned char>(0xF0 | c >> 18);
        out[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 4;
    case cs_utf16le: return encode_utf16(c, false, out);
    case cs_utf16be:
    // Without a named byte order the output is big-endian, and the mark that iconv puts in front
    // goes through this same branch, so the two agree.
    case cs_utf16: return encode_utf16(c, true, out);
    case cs_utf32le: return encode_utf32(c, false, out);
    case cs_utf32be:
    case cs_utf32: return encode_utf32(c, true, out);
    case cs_ascii:
    case cs_latin1:
        if (c >= (set.kind == cs_ascii ? 0x80u : 0x100u))
            return invalid;
        out[0] = static_cast<unsigned char>(c);
        return 1;
    case cs_single_byte: {
        // The table holds single UTF-16 units, so larger code points cannot be in it. The limit
        // also keeps c << 8 within 32 bits.
        if (c > 0xFFFF)
            return invalid;
        // The key has a zero byte part, so it is not above any entry for c. For U+20AC the key
        // 0x20AC00 leads to the entry 0x20AC80, and the low byte 0x80 is the answer.
        uint32_t key = c << 8;
        // Binary search for the first entry of this unit.
        size_t low = 0, high = 256;
        while (low < high) {
            size_t middle = (low + high) / 2;
            if (set.encode[middle] < key)
                low = middle + 1;
            else
                high = middle;
        }
        // The search yields the first entry not below the key, which may belong to a later
        // character, be padding or lie past the end, so the unit must be compared.
        if (low == 256 || set.encode[low] == no_char || set.encode[low] >> 8 != c)
            return invalid;
        out[0] = static_cast<unsigned char>(set.encode[low] & 0xFF);
        return 1;
    }
    case cs_double_byte: {
        wchar_t units[2];
        int count = 1;
        if (c < 0x10000) {
            units[0] = static_cast<wchar_t>(c);
        } else {
            units[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            units[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            count = 2;
        }
        BOOL defaulted = FALSE;
        // WC_NO_BEST_FIT_CHARS stops near matches, but the system would still write its default
        // character for one it lacks; defaulted reveals that, so it counts as invalid.
        int length = WideCharToMultiByte(set.code_page, WC_NO_BEST_FIT_CHARS, units, count,
                                         reinterpret_cast<char *>(out), 8, nullptr, &defaulted);
        if (length <= 0 || defaulted)
            return invalid;
        return length;
    }
    }
    return invalid;
}

} // namespace

// Holds both sets plus the state that carries over from one iconv call to the next. A stream can
// therefore be converted in pieces, with its mark handled only at the start.
struct iconv_converter {
    charset from;
    charset to;
    bool from_big_endian; // byte order of a "UTF-16"/"UTF-32" source
    bool read_mark;       // the source's byte-order mark is still to be looked for
    bool write_mark;      // the target's byte-order mark is still to be written
};

namespace {

// Sets the state for the start of a stream and leaves the open sets alone. Big-endian is the order
// used if no mark is found.
void reset(iconv_converter &cd)
{
    cd.from_big_endian = true;
    cd.read_mark = cd.from.kind == cs_utf16 || cd.from.kind == cs_utf32;
    cd.write_mark = cd.to.kind == cs_utf16 || cd.to.kind == cs_utf32;
}

} // namespace

iconv_t iconv_open(const char *tocode, const char *fromcode)
{
    iconv_converter *cd = static_cast<iconv_converter *>(mem_alloc_zeroed(1, sizeof(iconv_converter)));
    // If this fails, to holds no tables, so only the converter is freed. Once it has succeeded, a
    // failure on the source set must close to as well.
    if (!open_charset(cd->to, tocode)) {
        free(cd);
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    if (!open_charset(cd->from, fromcode)) {
        close_charset(cd->to);
        free(cd);
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    reset(*cd);
    return cd;
}

// Converts character by character and moves the pointers only after a character's bytes are
// stored. A caller can therefore empty the buffer after E2BIG, or supply more input after EINVAL,
// and call again with the same converter.
size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    if (!cd || cd == reinterpret_cast<iconv_t>(-1)) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    // Only the state is reset here; nothing is written to outbuf, and the counts are not touched.
    if (!inbuf || !*inbuf) {
        reset(*cd);
        return 0;
    }
    const unsigned char *in = reinterpret_cast<const unsigned char *>(*inbuf);
    size_t in_left = *inbytesleft;
    // With no output buffer, the first character that decodes and encodes stops with E2BIG.
    unsigned char *out = outbuf ? reinterpret_cast<unsigned char *>(*outbuf) : nullptr;
    size_t out_left = outbytesleft ? *outbytesleft : 0;
    int failure = 0;
    while (in_left > 0) {
        if (cd->read_mark) {
            size_t unit = cd->from.kind == cs_utf16 ? 2 : 4;
            // Too little input to tell whether a mark is there. read_mark stays set, so the next
            // call looks again.
            if (in_left < unit) {
                failure = EINVAL;
                break;
            }
            // Reads the same bytes in both orders. FF FE gives 0xFFFE as big-endian and 0xFEFF as
            // little-endian, so the source is little-endian.
            uint32_t big = unit == 2 ? read16(in, true) : read32(in, true);
            uint32_t little = unit == 2 ? read16(in, false) : read32(in, false);
            // Cleared whether or not a mark is found, so a later U+FEFF is converted as an
            // ordinary character.
            cd->read_mark = false;
            if (big == 0xFEFF || little == 0xFEFF) {
                cd->from_big_endian = big == 0xFEFF;
                in += unit;
                // The mark is consumed without output; continue rechecks in_left, as the input may
                // end right after it.
                in_left -= unit;
                continue;
            }
        }
        uint32_t c = 0;
        int read = decode_char(cd->from, cd->from_big_endian, in, in_left, c);
        if (read == incomplete) {
            failure = EINVAL;
            break;
        }
        if (read == invalid) {
            failure = EILSEQ;
            break;
        }
        // Room for a mark of at most 4 bytes followed by the 8 that encode_char may use.
        unsigned char bytes[16];
        int length = 0;
        if (cd->write_mark)
            length = encode_char(cd->to, 0xFEFF, bytes);
        int written = encode_char(cd->to, c, bytes + length);
        if (written == invalid) {
            failure = EILSEQ;
            break;
        }
        length += written;
        // The mark and the first character are stored together or not at all: "A" to UTF-16 needs
        // 4 bytes, FE FF 00 41, and with fewer nothing is written.
        if (!out || static_cast<size_t>(length) > out_left) {
            failure = E2BIG;
            break;
        }
        memcpy(out, bytes, static_cast<size_t>(length));
        out += length;
        out_left -= static_cast<size_t>(length);
        in += read;
        in_left -= static_cast<size_t>(read);
        // Cleared only once the bytes are stored, so a first character that failed or did not fit
        // still gets its mark on the next try.
        cd->write_mark = false;
    }
    *inbuf = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
    *inbytesleft = in_left;
    if (outbuf) {
        *outbuf = reinterpret_cast<char *>(out);
        *outbytesleft = out_left;
    }
    // The pointers and counts are already updated here, so a failure still reports the progress
    // made. With "ab\xe9" from ISO-8859-1 to UTF-8 and 3 bytes of room, two are written and one
    // input byte is left.
    if (failure) {
        errno = failure;
        return static_cast<size_t>(-1);
    }
    return 0;
}

// Releases the tables of both sets before the converter that holds them; cd must not be used
// afterwards.
int iconv_close(iconv_t cd)
{
    if (!cd || cd == reinterpret_cast<iconv_t>(-1)) {
        errno = EBADF;
        return -1;
    }
    close_charset(cd->from);
    close_charset(cd->to);
    free(cd);
    return 0;
}
