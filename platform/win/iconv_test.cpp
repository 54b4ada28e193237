// Tests of the character-set converter over the system's code pages:
// conversions between single-byte, double-byte and Unicode forms with a
// small output buffer (so that a full buffer and continuing after it are
// exercised), the errors for invalid, cut and unmappable input, and where
// the pointers stand after a conversion stops.
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/iconv.h"

namespace {

// Converts all of input through an 8-byte output buffer; the result and
// the errno of the first failure (0 for none).
std::string convert(const char *to, const char *from, const std::string &input, int *error)
{
    *error = 0;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        *error = errno;
        return "";
    }
    std::string result;
    char *in = const_cast<char *>(input.data());
    size_t in_left = input.size();
    while (in_left > 0) {
        char buffer[8];
        char *out = buffer;
        size_t out_left = sizeof buffer;
        size_t status = iconv(cd, &in, &in_left, &out, &out_left);
        result.append(buffer, static_cast<size_t>(out - buffer));
        if (status == static_cast<size_t>(-1) && (errno != E2BIG || out == buffer)) {
            *error = errno;
            break;
        }
    }
    EXPECT_EQ(iconv_close(cd), 0);
    return result;
}

std::string repeated(const std::string &text, int times)
{
    std::string all;
    for (int i = 0; i < times; i++)
        all += text;
    return all;
}

const std::string e_acute = "\xc3\xa9";

TEST(WinIconv, ConvertsBetweenCharacterSets)
{
    struct row {
        const char *to, *from;
        std::string input, output;
    };
    const row rows[] = {
        {"UTF-8", "ISO-8859-1", "caf\xe9", "caf" + e_acute},
        {"ISO-8859-1", "UTF-8", "caf" + e_acute, "caf\xe9"},
        {"utf-8", "latin1", "\xe9", e_acute}, // names in any case, aliases
        {"UTF-8", "windows-1252", "\x80", "\xe2\x82\xac"},
        {"CP1252", "UTF-8", "\xe2\x82\xac", "\x80"},
        {"UTF-8", "ISO-8859-15", "\xa4", "\xe2\x82\xac"},
        {"UTF-8", "CP437", "\x82", e_acute},
        {"UTF-8", "CP850", "\x82", e_acute},
        {"UTF-8", "ISO-8859-2", "\xb1", "\xc4\x85"},
        {"UTF-8", "KOI8-R", "\xc1", "\xd0\xb0"},
        {"UTF-16LE", "UTF-8", "A" + e_acute, std::string("A\0\xe9\0", 4)},
        {"UTF-16BE", "UTF-8", "\xf0\x9f\x98\x80", std::string("\xd8\x3d\xde\x00", 4)},
        {"UTF-8", "UTF-16LE", std::string("=\xd8\x00\xde", 4), "\xf0\x9f\x98\x80"},
        {"UTF-8", "UTF-16", std::string("\xff\xfe" "A\0", 4), "A"},
        {"UTF-8", "UTF-16", std::string("\0A", 2), "A"}, // no mark: big-endian
        {"UTF-8", "Shift_JIS", "\x82\xa0", "\xe3\x81\x82"},
        {"SJIS", "UTF-8", "\xe3\x81\x82", "\x82\xa0"},
        {"UTF-8", "GBK", "\xc4\xe3", "\xe4\xbd\xa0"},
        {"UTF-8", "US-ASCII", "plain", "plain"},
        // Longer than the output buffer many times over.
        {"UTF-8", "ISO-8859-1", std::string(100, '\xe9'), repeated(e_acute, 100)},
        {"UTF-16LE", "UTF-8", repeated("\xe3\x81\x82", 40), repeated(std::string("\x42\x30", 2), 40)},
    };
    for (const row &r : rows) {
        int error;
        std::string got = convert(r.to, r.from, r.input, &error);
        EXPECT_EQ(error, 0) << r.from << " -> " << r.to;
        EXPECT_EQ(got, r.output) << r.from << " -> " << r.to;
    }
}

TEST(WinIconv, RefusesWhatCannotBeConverted)
{
    struct row {
        const char *to, *from;
        std::string input;
        int error;
    };
    const row rows[] = {
        {"UTF-8", "UTF-8", "a\xff", EILSEQ},
        {"UTF-8", "UTF-8", "a\xc3", EINVAL},          // cut sequence
        {"UTF-8", "UTF-8", "\xc0\x80", EILSEQ},       // overlong form
        {"UTF-8", "UTF-8", "\xed\xa0\x80", EILSEQ},   // a surrogate
        {"ISO-8859-1", "UTF-8", "\xe2\x82\xac", EILSEQ},
        {"US-ASCII", "ISO-8859-1", "\xe9", EILSEQ},
        {"Shift_JIS", "UTF-8", e_acute, EILSEQ},      // no near substitute
        {"UTF-8", "Shift_JIS", "\x82", EINVAL},       // cut double-byte character
        {"UTF-8", "UTF-16LE", std::string("\x3d\xd8", 2), EINVAL},
        {"UTF-8", "no-such-charset", "x", EINVAL},
        {"UTF-8//TRANSLIT", "UTF-8", "x", EINVAL},
    };
    for (const row &r : rows) {
        int error;
        convert(r.to, r.from, r.input, &error);
        EXPECT_EQ(error, r.error) << r.from << " -> " << r.to << " of " << r.input.size() << " bytes";
    }
}

TEST(WinIconv, PointersStandAtTheFirstByteNotConverted)
{
    iconv_t cd = iconv_open("UTF-8", "ISO-8859-1");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    char input[] = "ab\xe9";
    char *in = input;
    size_t in_left = 3;
    char output[3];
    char *out = output;
    size_t out_left = sizeof output;
    errno = 0;
    EXPECT_EQ(iconv(cd, &in, &in_left, &out, &out_left), static_cast<size_t>(-1));
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(in, input + 2);
    EXPECT_EQ(in_left, 1u);
    EXPECT_EQ(out, output + 2);
    EXPECT_EQ(out_left, 1u);
    EXPECT_EQ(iconv(cd, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(iconv_close(cd), 0);

    // An invalid byte: everything before it is converted, the pointer stops on it.
    cd = iconv_open("UTF-8", "UTF-8");
    char bad[] = "ok\xff" "after";
    in = bad;
    in_left = strlen(bad);
    char room[32];
    out = room;
    out_left = sizeof room;
    errno = 0;
    EXPECT_EQ(iconv(cd, &in, &in_left, &out, &out_left), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(in, bad + 2);
    EXPECT_EQ(std::string(room, static_cast<size_t>(out - room)), "ok");
    EXPECT_EQ(iconv_close(cd), 0);
}

} // namespace
