#include "base/text/case_fold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text/utf8.h"

namespace {

std::vector<uint32_t> code_points(const std::string &text)
{
    std::vector<uint32_t> points;
    for (const char *at = text.c_str(); *at;)
        points.push_back(utf8_next_code_point(&at, nullptr));
    return points;
}

TEST(CaseFold, ClassesOfLetters)
{
    const struct {
        const char *letter;
        const char *members; // the class, the standing letter first
    } cases[] = {
        {"É", "éÉ"},
        {"ä", "äÄ"},
        {"ς", "σΣς"},
        {"Σ", "σΣς"},
        {"Д", "дДᲁ"}, // with the long-legged de
        {"ǅ", "ǆǄǅ"},
        {"ß", "ßẞ"},
        {"µ", "μµΜ"},
        {"Q", "qQ"},
        {"7", "7"},
        {"€", "€"},
        // Classes that hold an ASCII letter are left out.
        {"ı", "ı"},
        {"ſ", "ſ"},
        {"\xe2\x84\xaa", "\xe2\x84\xaa"}, // the Kelvin sign
    };
    for (const auto &c : cases) {
        std::vector<uint32_t> want = code_points(c.members);
        std::vector<uint32_t> have = casefold_class(code_points(c.letter)[0]);
        ASSERT_FALSE(have.empty()) << c.letter;
        EXPECT_EQ(have[0], want[0]) << c.letter;
        std::sort(want.begin(), want.end());
        std::sort(have.begin(), have.end());
        EXPECT_EQ(have, want) << c.letter;
    }
}

TEST(CaseFold, FindsFixedStringsWithoutRegardToCase)
{
    const struct {
        std::string text;
        std::string pattern;
        int start; // -1: not found
        int end;
    } cases[] = {
        {"un caf\xc3\xa9 noir", "CAF\xc3\x89", 3, 8},
        {"\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82", "\xce\x9b\xce\x8c\xce\x93\xce\x9f\xce\xa3", 0, 10},
        {"x \xd0\x94\xd0\xbe\xd0\xbc-2", "\xd0\xb4\xd0\x9e\xd0\x9c", 2, 8},
        // Members of a class may differ in length.
        {"STRA\xe1\xba\x9e" "E", "stra\xc3\x9f" "e", 0, 8},
        // A first letter that occurs often before the real occurrence.
        {"\xc3\xa9\xc3\x89\xc3\xa9x", "\xc3\x89X", 4, 7},
        {"plain Text", "TEXT", 6, 10},
        {"abc", "", 0, 0},
        {"", "x", -1, -1},
        {"ab", "abc", -1, -1},
        // Bytes that are no character match only themselves.
        {"a\xff" "b", "A\xff" "B", 0, 3},
        {"caf\xc3\xa9", "CAF\xc3", -1, -1},
        // ASCII letters do not fold onto the dotless i.
        {"\xc4\xb1", "I", -1, -1},
        {"caf\xc3\xa9", "CAFE", -1, -1},
    };
    for (const auto &c : cases) {
        const char *found_end = nullptr;
        const char *found = casefold_find(c.text.data(), c.text.data() + c.text.size(),
                                          c.pattern.data(), c.pattern.size(), &found_end);
        if (c.start < 0) {
            EXPECT_EQ(found, nullptr) << c.text << " / " << c.pattern;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.text << " / " << c.pattern;
        EXPECT_EQ(found - c.text.data(), c.start) << c.text << " / " << c.pattern;
        EXPECT_EQ(found_end - c.text.data(), c.end) << c.text << " / " << c.pattern;
    }
}

// The whole match of the pattern in the text: "(so,eo)", "nomatch" or
// "compile N".
std::string whole_match(const char *pattern, int cflags, const std::string &text)
{
    regex_t compiled;
    int status = casefold_regcomp(&compiled, pattern, cflags);
    if (status)
        return "compile " + std::to_string(status);
    regmatch_t slot[1];
    status = regexec(&compiled, text.c_str(), 1, slot, 0);
    regfree(&compiled);
    if (status)
        return "nomatch";
    return "(" + std::to_string(slot[0].rm_so) + "," + std::to_string(slot[0].rm_eo) + ")";
}

TEST(CaseFold, RegcompFoldsLettersBeyondAscii)
{
    const int ere = REG_EXTENDED;
    const int icase = REG_ICASE;
    const struct {
        const char *pattern;
        int cflags;
        const char *text;
        std::string expected;
    } cases[] = {
        {"CAF\xc3\x89", icase, "un caf\xc3\xa9", "(3,8)"},
        {"CAF\xc3\x89", ere | icase, "un caf\xc3\xa9", "(3,8)"},
        {"\xce\x9b\xce\x8c\xce\x93\xce\x9f\xce\xa3$", icase, "\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82",
         "(0,10)"},
        {"\xc3\x89+", ere | icase, "x\xc3\xa9\xc3\x89\xc3\xa9", "(1,7)"},
        {"\xc3\x89\\{2\\}", icase, "\xc3\xa9\xc3\x89", "(0,4)"},
        {"a|\xd0\x94", ere | icase, "\xd0\xb4", "(0,2)"},
        {"\xd0\x94\\|a", icase, "\xd0\xb4", "(0,2)"},
        // Without REG_ICASE nothing folds; an escaped letter is itself.
        {"\xc3\x89", ere, "\xc3\xa9", "nomatch"},
        {"\\\xc3\x89", ere | icase, "\xc3\xa9", "nomatch"},
        // Back-references keep naming the pattern's groups.
        {"\xc3\xa9(x)\\1", ere | icase, "\xc3\x89xx", "(0,4)"},
        {"\xc3\xa9\\(x\\)\\1", icase, "\xc3\x89xx", "(0,4)"},
        {"(a)\xc3\xa9\\1", ere | icase, "A\xc3\x89" "a", "(0,4)"},
        {"\\(a\\)\xc3\xa9\\(b\\)\xc3\xa9\\2\\1", icase, "a\xc3\x89" "b\xc3\xa9" "ba", "(0,8)"},
        // One that could not name its group past the nine: as it stands.
        {"\xc3\xa9(a)(b)(c)(d)(e)(f)(g)(h)(i)\\9", ere | icase, "\xc3\x89" "abcdefghii", "nomatch"},
        {"\xc3\xa9(a)(b)(c)(d)(e)(f)(g)(h)(i)\\9", ere | icase, "\xc3\xa9" "abcdefghii", "(0,12)"},
        // Errors stay what they are.
        {"\xc3\xa9\\1", ere | icase, "", "compile " + std::to_string(REG_ESUBREG)},
        {"\xc3\xa9[a", ere | icase, "", "compile " + std::to_string(REG_EBRACK)},
        {"(\xc3\xa9", ere | icase, "", "compile " + std::to_string(REG_EPAREN)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(whole_match(c.pattern, c.cflags, c.text), c.expected) << c.pattern;
}

} // namespace
