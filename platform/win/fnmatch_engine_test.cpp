// Tests of the platform layer's shell-pattern matcher. The table holds the
// expected results; where the host has its own fnmatch (every host but
// Windows), the table is checked against it too and random patterns are
// compared with it.
#include "platform/win/fnmatch_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#if !defined(_WIN32)
#define HOST_FNMATCH 1
#include <fnmatch.h>
#else
#define HOST_FNMATCH 0
#endif

namespace {

#if HOST_FNMATCH
static_assert(fnm_nomatch == FNM_NOMATCH && fnm_pathname == FNM_PATHNAME && fnm_noescape == FNM_NOESCAPE &&
              fnm_period == FNM_PERIOD && fnm_leading_dir == FNM_LEADING_DIR && fnm_casefold == FNM_CASEFOLD);
#endif

struct pattern_case {
    const char *pattern;
    const char *text;
    int flags;
    bool matches;
};

TEST(FnmatchEngine, MatchesAsTheTableSays)
{
    const pattern_case cases[] = {
        // Wildcards.
        {"*.c", "main.c", 0, true},
        {"*.c", "main.h", 0, false},
        {"a?c", "abc", 0, true},
        {"a?c", "ac", 0, false},
        {"*", "", 0, true},
        {"", "", 0, true},
        {"", "a", 0, false},
        {"a*b*c", "axxbyyc", 0, true},
        {"a*b*c", "axxbyy", 0, false},
        {"**", "a/b", fnm_pathname, false},
        // '/' and leading periods.
        {"*", "a/b", 0, true},
        {"*", "a/b", fnm_pathname, false},
        {"a?b", "a/b", fnm_pathname, false},
        {"a[!x]b", "a/b", fnm_pathname, false},
        {"a[!x]b", "a/b", 0, true},
        {"*/b", "a/b", fnm_pathname, true},
        {"*.c", ".c", 0, true},
        {"*.c", ".c", fnm_period, false},
        {"?c", ".c", fnm_period, false},
        {"[.]c", ".c", fnm_period, false},
        {".*", ".c", fnm_period, true},
        {"\\.*", ".x", fnm_period, true},
        {"a/*", "a/.c", fnm_period, true},
        {"a/*", "a/.c", fnm_period | fnm_pathname, false},
        {"a/.*", "a/.c", fnm_period | fnm_pathname, true},
        {"x*", "x.c", fnm_period, true},
        {"*?.", "x.", fnm_period, true},
        // Leading directories.
        {"a", "a/b/c", fnm_leading_dir, true},
        {"a", "ab", fnm_leading_dir, false},
        {"a*", "abc/d", fnm_leading_dir | fnm_pathname, true},
        {"a/b", "a/b/", fnm_leading_dir, true},
        {"a/*", "a/b/.x", fnm_leading_dir | fnm_pathname | fnm_period, true},
        // Brackets.
        {"[abc]", "b", 0, true},
        {"[!abc]", "b", 0, false},
        {"[^abc]", "d", 0, true},
        {"[]]", "]", 0, true},
        {"[!]]", "a", 0, true},
        {"[]-a]", "^", 0, true},
        {"[a-]", "-", 0, true},
        {"[%--]", "+", 0, true},
        {"[z-a]", "z", 0, false},
        {"[[:alpha:]]", "a", 0, true},
        {"[[:digit:][:upper:]]", "Q", 0, true},
        {"[[:alpha:]-z]", "-", 0, true},
        {"[[.a.]]", "a", 0, true},
        {"[[=a=]]", "a", 0, true},
        {"[\\]]", "]", 0, true},
        {"[!\\]]", "]", 0, false},
        {"[a-\\z]", "q", 0, true},
        {"[\\]]", "\\]", fnm_noescape, true},
        // Brackets that do not close are ordinary text.
        {"[a", "[a", 0, true},
        {"[]", "[]", 0, true},
        {"[!]", "[!]", 0, true},
        {"[a\\]", "[a]", 0, true},
        {"[[:al", "[[:al", 0, true},
        {"*[", "a[", 0, true},
        // Malformed patterns match nothing.
        {"a\\", "a\\", 0, false},
        {"\\", "\\", 0, false},
        {"[[:foo:]]", "[[:foo:]]", 0, false},
        {"[[:alpha:]", "[[:alpha:]", 0, false},
        {"[[.ab.]]", "a", 0, false},
        {"[a-", "[a-", 0, false},
        {"[a-b-", "[a-b-", 0, true},
        // Escapes.
        {"\\*", "*", 0, true},
        {"\\*", "a", 0, false},
        {"a\\b", "ab", 0, true},
        {"a\\b", "a\\b", fnm_noescape, true},
        {"[\\!a]", "!", 0, true},
        // Case folding.
        {"A*", "abc", fnm_casefold, true},
        {"[A-C]", "b", fnm_casefold, true},
        {"[a-c]", "B", fnm_casefold, true},
        {"[^a]", "A", fnm_casefold, false},
        {"[Z-a]", "_", fnm_casefold, false},
        {"[a-Z]", "q", fnm_casefold, true},
        {"[[:upper:]]", "a", fnm_casefold, false},
        {"[[:lower:]]", "A", fnm_casefold, false},
        {"[[:upper:]a]", "A", fnm_casefold, true},
        {"abc", "ABC", 0, false},
    };
    for (const pattern_case &c : cases) {
        SCOPED_TRACE(std::string("pattern ") + c.pattern + " text " + c.text + " flags " +
                     std::to_string(c.flags));
        EXPECT_EQ(fnm_match(c.pattern, c.text, c.flags), c.matches ? 0 : fnm_nomatch);
#if HOST_FNMATCH
        EXPECT_EQ(fnmatch(c.pattern, c.text, c.flags), c.matches ? 0 : FNM_NOMATCH);
#endif
    }
}

TEST(FnmatchEngine, DepartsFromTheHostWhereTheHostIsWrong)
{
    // A period that is not leading may be matched by a bracket expression.
    EXPECT_EQ(fnm_match("*?[.]", "x.", fnm_period), 0);
    EXPECT_EQ(fnm_match("a/*?[.]", "a/x.", fnm_period | fnm_pathname), 0);
    EXPECT_EQ(fnm_match("*?[.]", ".x", fnm_period), fnm_nomatch);
    // An escaped '/' is a '/'.
    EXPECT_EQ(fnm_match("*\\/b", "a/b", fnm_pathname), 0);
    EXPECT_EQ(fnm_match("a\\/b", "a/b", fnm_pathname), 0);
}

TEST(FnmatchEngine, ManyStarsOnALongTextFinishQuickly)
{
    std::string pattern;
    for (int i = 0; i < 30; i++)
        pattern += "*a";
    pattern += "*b";
    std::string text(20000, 'a');
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fnm_match(pattern.c_str(), text.c_str(), 0), fnm_nomatch);
    EXPECT_EQ(fnm_match(pattern.c_str(), (text + "b").c_str(), fnm_pathname), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

#if HOST_FNMATCH
TEST(FnmatchEngine, AgreesWithTheHostOnRandomPatterns)
{
    std::mt19937 rng(4242);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Brackets are well formed (the table covers those that are not) and
    // hold no '/': with FNM_PATHNAME the host reads such a bracket in a way
    // of its own.
    const char *pieces[] = {"a",    "b",    "A",     ".",     "/",           "*",   "?",
                            "[ab]", "[!a]", "[^b.]", "[a-b]", "[[:upper:]]", "\\*", "\\a",
                            "[]a]", "\\[",  "**",    "[.]",   "-",           "[*-A]", "\\/"};
    const int piece_count = sizeof pieces / sizeof pieces[0];
    const char text_bytes[] = "aabA./*[\\";
    auto random_byte = [&]() { return text_bytes[pick(sizeof text_bytes - 1)]; };
    int matched = 0;
    for (int round = 0; round < 100000; round++) {
        // Half of the texts are made to fit the pattern more or less.
        bool fitted = pick(2);
        std::string pattern, text;
        int length = 1 + pick(6);
        for (int i = 0; i < length; i++) {
            std::string piece = pieces[pick(piece_count)];
            pattern += piece;
            if (!fitted)
                continue;
            if (piece == "*" || piece == "**")
                for (int n = pick(3); n > 0; n--)
                    text += random_byte();
            else if (piece.size() == 1 && piece != "?")
                text += piece;
            else if (piece[0] == '[' || piece == "?")
                text += random_byte();
            else
                text += piece[1]; // an escaped byte
        }
        if (!fitted)
            for (int n = pick(8); n > 0; n--)
                text += random_byte();
        int flags = pick(32);
        // The host wrongly takes a bracket behind "*?" for a leading period
        // ("*?[.]" fails on "x."); the table covers that case.
        if ((flags & fnm_period) && pattern.find("*?") != std::string::npos)
            continue;
        // It also lets no '*' stand before an escaped '/' ("*\\/b" fails on
        // "a/b"); covered by the table too.
        if ((flags & fnm_pathname) && pattern.find("\\/") != std::string::npos)
            continue;
        int mine = fnm_match(pattern.c_str(), text.c_str(), flags);
        int theirs = fnmatch(pattern.c_str(), text.c_str(), flags);
        ASSERT_EQ(mine, theirs) << "pattern '" << pattern << "' text '" << text << "' flags " << flags;
        matched += mine == 0;
    }
    EXPECT_GT(matched, 10000);
}

#endif

} // namespace
