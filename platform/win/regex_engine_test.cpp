// Tests of the platform layer's regular-expression engine. The tables hold
// the expected results; where the host has its own regcomp/regexec (every
// host but Windows), the tables are checked against it too and random
// expressions are compared with it.
#include "platform/win/regex_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <cstdio>
#include <string>
#include <vector>

#if !defined(_WIN32)
// The macro is defined on both sides, as 1 or 0, because the later blocks test its value with #if
// and not whether it exists.
#define HOST_REGEX 1
#include <regex.h>
#else
#define HOST_REGEX 0
#endif

namespace {

#if HOST_REGEX
// The tests hand one cflags value to both engines without translating it, so a host with other
// flag values must stop the build here and not give odd mismatches at run time.
static_assert(rx_extended == REG_EXTENDED && rx_icase == REG_ICASE && rx_newline == REG_NEWLINE &&
              rx_nosub == REG_NOSUB);
static_assert(rx_notbol == REG_NOTBOL && rx_noteol == REG_NOTEOL && rx_startend == REG_STARTEND);
// Error codes are compared as plain numbers between the engines, which makes equal values a
// precondition. REG_EEND, REG_ESIZE and REG_ERPAREN are GNU names, so a host whose header lacks
// them does not compile this test.
static_assert(rx_nomatch == REG_NOMATCH && rx_badpat == REG_BADPAT && rx_ecollate == REG_ECOLLATE &&
              rx_ectype == REG_ECTYPE && rx_eescape == REG_EESCAPE && rx_esubreg == REG_ESUBREG &&
              rx_ebrack == REG_EBRACK && rx_eparen == REG_EPAREN && rx_ebrace == REG_EBRACE &&
              rx_badbr == REG_BADBR && rx_erange == REG_ERANGE && rx_espace == REG_ESPACE &&
              rx_badrpt == REG_BADRPT && rx_eend == REG_EEND && rx_esize == REG_ESIZE &&
              rx_erparen == REG_ERPAREN);
#endif

constexpr int ere = rx_extended;
constexpr int bre = 0;

// A compiled program released at the end of the scope.
struct compiled {
    // Must stay declared before status. Members are initialised in declaration order, so program
    // is zeroed first and then filled by rx_compile in the initialiser of status; the other way
    // round the zeroing would wipe the compiled pointer.
    rx_program program{};
    int status;
    compiled(const std::string &pattern, int cflags) : status(rx_compile(&program, pattern.c_str(), cflags)) {}
    // Runs after a failed compilation too, which rx_free permits, so the tests can return early
    // without checking status first.
    ~compiled() { rx_free(&program); }
};

// Offsets of a match as text: "nomatch", or "(so,eo)(so,eo)..." for the
// whole match and each group.
std::string describe(int status, const rx_match *m, size_t count)
{
    // The slots are read for rx_ok alone; after any other status their contents say nothing about
    // a match.
    if (status == rx_nomatch)
        return "nomatch";
    // Large enough for two 64-bit numbers: at most 20 characters each, plus the brackets, the
    // comma and the NUL, makes 44 bytes.
    char piece[64];
    if (status != rx_ok) {
        snprintf(piece, sizeof(piece), "error %d", status);
        return piece;
    }
    std::string out;
    for (size_t i = 0; i < count; i++) {
        // rx_offset is ptrdiff_t, which is not long on every platform, so the casts make the
        // arguments fit %ld. A group that took no part prints as (-1,-1).
        snprintf(piece, sizeof(piece), "(%ld,%ld)", static_cast<long>(m[i].rm_so),
                 static_cast<long>(m[i].rm_eo));
        out += piece;
    }
    return out;
}

// Returns the outcome in the notation of describe(), so that a whole result is compared as one
// string. from and to count only when eflags holds rx_startend, and a negative to stands for the
// end of the text.
std::string run_engine(const std::string &pattern, int cflags, const std::string &text, int eflags = 0,
                       rx_offset from = 0, rx_offset to = -1)
{
    compiled re(pattern, cflags);
    // A compile failure becomes a string of its own, such as "compile 8", which cannot be mistaken
    // for offsets or for "nomatch".
    if (re.status != rx_ok)
        return "compile " + std::to_string(re.status);
    // One slot for the whole match and one for each group. The size comes from re_nsub, so it can
    // be known only after compilation.
    std::vector<rx_match> m(re.program.re_nsub + 1);
    // Slot 0 carries the range in and the whole match out, so it has to be filled again before
    // each execution.
    if (eflags & rx_startend) {
        m[0].rm_so = from;
        m[0].rm_eo = to < 0 ? static_cast<rx_offset>(text.size()) : to;
    }
    int status = rx_execute(&re.program, text.c_str(), m.size(), m.data(), eflags);
    return describe(status, m.data(), m.size());
}

#if HOST_REGEX
// The counterpart of run_engine() for the host, with the same defaults and the same notation, so
// both can be held against one expected string.
std::string run_host(const std::string &pattern, int cflags, const std::string &text, int eflags = 0,
                     regoff_t from = 0, regoff_t to = -1)
{
    regex_t re;
    int status = regcomp(&re, pattern.c_str(), cflags);
    // After a failed regcomp there is nothing to hand to regfree, hence the return before the
    // release at the end.
    if (status != 0)
        return "compile " + std::to_string(status);
    std::vector<regmatch_t> m(re.re_nsub + 1);
    if (eflags & REG_STARTEND) {
        m[0].rm_so = from;
        m[0].rm_eo = to < 0 ? static_cast<regoff_t>(text.size()) : to;
    }
    status = regexec(&re, text.c_str(), m.size(), m.data(), eflags);
    // regoff_t may be narrower than rx_offset, so the slots are converted one by one and not
    // reinterpreted. The vectors start zeroed, so copying them after a failed search reads defined
    // values.
    std::vector<rx_match> copy(m.size());
    for (size_t i = 0; i < m.size(); i++)
        copy[i] = {m[i].rm_so, m[i].rm_eo};
    regfree(&re);
    return describe(status, copy.data(), copy.size());
}
#endif

// expected uses the notation of describe(): the pair for the whole match first, then one pair for
// each group in the order of the opening parentheses.
struct match_case {
    const char *pattern;
    int cflags;
    const char *text;
    const char *expected;
};

TEST(RegexEngine, MatchesAsTheTableSays)
{
    // The overall length decides before the groups do: for (a|ab)(c|bcd) on "abcd", ab then c
    // covers 3 bytes and a then bcd covers 4, so the groups are (0,1)(1,4). A group keeps its last
    // match even when a later round skips it: (a|(b))* on "ba" leaves group 2 at (0,1). Offsets
    // count bytes, so a two-byte letter after "un caf" ends at 8.
    const match_case cases[] = {
        // Literals, dot, leftmost-longest.
        {"abc", ere, "xxabcx", "(2,5)"},
        {"a.c", ere, "a\nc", "(0,3)"},
        {"b+", ere, "abbbc", "(1,4)"},
        {"a|ab|abc", ere, "abcd", "(0,3)"},
        {"(a|ab)(c|bcd)", ere, "abcd", "(0,4)(0,1)(1,4)"},
        {"x*", ere, "aaa", "(0,0)"},
        {"a{2,3}", ere, "aaaa", "(0,3)"},
        {"a{,2}b", ere, "aaab", "(1,4)"},
        {"a{2}", bre, "a{2}", "(0,4)"},
        {"a\\{2\\}", bre, "aaa", "(0,2)"},
        {"(ab)*c", ere, "ababc", "(0,5)(2,4)"},
        {"\\(ab\\)*c", bre, "ababc", "(0,5)(2,4)"},
        {"(a)|(b)", ere, "b", "(0,1)(-1,-1)(0,1)"},
        {"(a|(b))*", ere, "ba", "(0,2)(1,2)(0,1)"},
        {"(a*)*", ere, "b", "(0,0)(0,0)"},
        {"(a*)+", ere, "b", "(0,0)(0,0)"},
        {"(a*)*", ere, "aa", "(0,2)(0,2)"},
        {"(a|aa)*", ere, "aaa", "(0,3)(2,3)"},
        {"(a*)(a*)", ere, "aaa", "(0,3)(0,3)(3,3)"},
        {"a*(a*)", ere, "aa", "(0,2)(2,2)"},
        {"(a){0}b", ere, "ab", "(1,2)(-1,-1)"},
        {"()", ere, "x", "(0,0)(0,0)"},
        // Brackets and classes.
        {"[]a]+", ere, "x]a]", "(1,4)"},
        {"[^]a]", ere, "]ab", "(2,3)"},
        {"[a-]+", ere, "x-a-", "(1,4)"},
        {"[--/]+", ere, "+-./0", "(1,4)"},
        {"[[:digit:][:upper:]]+", ere, "aB9Cd", "(1,4)"},
        {"[[:space:]]", ere, "a\tb", "(1,2)"},
        {"[[:punct:]]+", ere, "ab!?c", "(2,4)"},
        {"[[.-.]a]+", ere, "x-a", "(1,3)"},
        {"[[=e=]]", ere, "xe", "(1,2)"},
        {"[\\w]+", ere, "a\\w", "(1,3)"},
        {"[^a]", ere, "a\n", "(1,2)"},
        // Anchors in both syntaxes.
        {"^a", ere, "ba", "nomatch"},
        {"a$", ere, "ab", "nomatch"},
        {"x^", ere, "x^", "nomatch"},
        {"a^", bre, "a^", "(0,2)"},
        {"a$b", bre, "a$b", "(0,3)"},
        {"^*a", bre, "*a", "(0,2)"},
        {"\\(*a\\)", bre, "*a", "(0,2)(0,2)"},
        {"\\(^a\\)", bre, "a", "(0,1)(0,1)"},
        {"x\\(^a\\)", bre, "x^a", "nomatch"},
        {"^^", bre, "^", "(0,1)"},
        {"$$", bre, "$", "(0,1)"},
        {"a\\|^b", bre, "b", "(0,1)"},
        // GNU additions.
        {"a\\+", bre, "aaa", "(0,3)"},
        {"a\\?b", bre, "ab", "(0,2)"},
        {"\\+a", bre, "+a", "(0,2)"},
        {"a\\|b", bre, "b", "(0,1)"},
        {"a+?", bre, "a+?", "(0,3)"},
        {"\\w+", ere, " ab_1 ", "(1,5)"},
        {"\\W+", ere, "ab  c", "(2,4)"},
        {"\\s\\S", ere, "ab c", "(2,4)"},
        {"\\bb", ere, "ab b", "(3,4)"},
        {"\\Bb", ere, "ab b", "(1,2)"},
        {"\\<b", ere, "ab b", "(3,4)"},
        {"a\\>", ere, "ab a", "(3,4)"},
        {"\\`a", ere, "aa", "(0,1)"},
        {"a\\'", ere, "aa", "(1,2)"},
        {"\\b", ere, "", "nomatch"},
        {"\\B", ere, "", "(0,0)"},
        {"\\q\\{", ere, "q{", "(0,2)"},
        {"a\\b*b", bre, "a*b", "(0,3)"},
        {"x\\b\\?", bre, "x?", "(0,2)"},
        {"[b-_]+", ere | rx_icase, "`[bB_z", "(1,6)"},
        {"[A-z]", ere | rx_icase, "_[q", "(2,3)"},
        // Back-references.
        {"(a)\\1", ere, "xaa", "(1,3)(1,2)"},
        {"\\(.\\)\\1", bre, "xyy", "(1,3)(1,2)"},
        {"(a*)\\1", ere, "aaaa", "(0,4)(0,2)"},
        {"(a)?\\1", ere, "x", "nomatch"},
        {"(a)?b\\1", ere, "b", "nomatch"},
        {"((a)|b)\\2", ere, "aa", "(0,2)(0,1)(0,1)"},
        {"([a-c])\\1", ere | rx_icase, "bB", "(0,2)(0,1)"},
        {"^(.+)-\\1$", ere, "abc-abc", "(0,7)(0,3)"},
        // Case folding.
        {"A", ere | rx_icase, "xa", "(1,2)"},
        {"[A-C]+", ere | rx_icase, "abcd", "(0,3)"},
        {"[^a]", ere | rx_icase, "Ab", "(1,2)"},
        {"[[:upper:]]+", ere | rx_icase, "ab", "(0,2)"},
        // Bytes beyond ASCII fold to nothing; case classes of UTF-8 letters
        // come as groups of their members.
        {"\xc3\x89", ere | rx_icase, "\xc3\xa9", "nomatch"},
        {"[\xc9]", ere | rx_icase, "\xe9", "nomatch"},
        {"CAF(\xc3\xa9|\xc3\x89)", ere | rx_icase, "un caf\xc3\xa9", "(3,8)(6,8)"},
        {"caf\\(\xc3\xa9\\|\xc3\x89\\)x", bre | rx_icase, "CAF\xc3\x89X", "(0,6)(3,5)"},
        {"(\xcf\x83|\xce\xa3|\xcf\x82)+$", ere | rx_icase, "o\xcf\x82\xce\xa3", "(1,5)(3,5)"},
        // Line mode.
        {"^b", ere | rx_newline, "a\nb", "(2,3)"},
        {"a$", ere | rx_newline, "a\nb", "(0,1)"},
        {"a.b", ere | rx_newline, "a\nb", "nomatch"},
        {"a[^x]b", ere | rx_newline, "a\nb", "nomatch"},
        {"a\\Wb", ere | rx_newline, "a\nb", "(0,3)"},
        {"a[\n]b", ere | rx_newline, "a\nb", "(0,3)"},
        {"\\`b", ere | rx_newline, "a\nb", "nomatch"},
    };
    for (const match_case &c : cases) {
        // Both checks below run on the same row, and the trace names the pattern and text, which
        // the compared strings do not contain.
        SCOPED_TRACE(std::string("pattern ") + c.pattern + " text " + c.text);
        EXPECT_EQ(run_engine(c.pattern, c.cflags, c.text), c.expected);
#if HOST_REGEX
        EXPECT_EQ(run_host(c.pattern, c.cflags, c.text), c.expected);
#endif
    }
}

// Where the host's engine is wrong, this one keeps to POSIX.
TEST(RegexEngine, DepartsFromTheHostWhereTheHostIsWrong)
{
    // The host is not consulted for these rows, since its answers differ. In (a(^.*)?)+ on
    // "baabaa" the rounds take the letters at 1 and 2; neither place is a line start, so group 2
    // takes no part and the result is (1,3)(2,3)(-1,-1). In line mode a$. still fails on "a\n":
    // the anchor holds before the newline, but the dot skips it.
    const match_case cases[] = {
        // An anchor inside a repeated group holds only where it holds.
        {"(^a)+", ere, "aaa", "(0,1)(0,1)"},
        {"\\(^a\\)\\+", bre | rx_icase | rx_newline, "aaa-b", "(0,1)(0,1)"},
        {"(a(^.*)?)+", ere, "baabaa", "(1,3)(2,3)(-1,-1)"},
        {"((^a*)*)+b", ere, "xb", "(1,2)(1,1)(-1,-1)"},
        // Without line mode a newline is an ordinary byte, also beside ^ and $.
        {".^", ere, "\nb", "nomatch"},
        {"a$.", ere, "a\n", "nomatch"},
        {"a$.", ere | rx_newline, "a\n", "nomatch"},
        // With case folding an escaped letter is that letter.
        {"\\a", ere | rx_icase, "xA", "(1,2)"},
    };
    for (const match_case &c : cases) {
        SCOPED_TRACE(std::string("pattern ") + c.pattern + " text " + c.text);
        EXPECT_EQ(run_engine(c.pattern, c.cflags, c.text), c.expected);
    }
}

TEST(RegexEngine, ReportsCompileErrors)
{
    // An unfinished count and a wrong one differ: "a{1x" ends without a brace and gives rx_ebrace,
    // "a{x}" is closed and gives rx_badbr. 32767 is the largest count, so 32768 gives rx_esize.
    // With rx_icase the ends of a range compare as capitals: [b-_] becomes 66 to 95 and is
    // accepted although b itself is 98, while [Z-a] becomes 90 to 65 and gives rx_erange.
    const struct {
        const char *pattern;
        int cflags;
        int expected;
    } cases[] = {
        {"*a", ere, rx_badrpt},         {"a|*b", ere, rx_badrpt},     {"(*a)", ere, rx_badrpt},
        {"^*a", ere, rx_badrpt},        {"$*", ere, rx_badrpt},       {"\\b*", ere, rx_badrpt},
        {"{1}", ere, rx_badrpt},        {"a{", ere, rx_ebrace},       {"a{1", ere, rx_ebrace},
        {"a{1x", ere, rx_ebrace},       {"a{x}", ere, rx_badbr},      {"a{2,1}", ere, rx_badbr},
        {"a{}", ere, rx_badbr},         {"a{1,x}", ere, rx_badbr},    {"a{32768}", ere, rx_esize},
        {"a{99999999999}", ere, rx_esize}, {"a{+", ere, rx_ebrace},   {"a{+,", ere, rx_badbr},
        {"a{1,2,", ere, rx_badbr},      {"a{1,x", ere, rx_ebrace},    {"a{ 1}", ere, rx_badbr},
        {"a\\{1}", bre, rx_ebrace},     {"a\\{1}\\}", bre, rx_badbr}, {"(", ere, rx_eparen},
        {"(a|b", ere, rx_eparen},
        {"[a", ere, rx_ebrack},         {"[]", ere, rx_ebrack},       {"[[:alpha:]", ere, rx_ebrack},
        {"[[:foo:]]", ere, rx_ectype},  {"[[.ab.]]", ere, rx_ecollate}, {"[z-a]", ere, rx_erange},
        {"[a-[:alpha:]]", ere, rx_erange}, {"[[:alpha:]-z]", ere, rx_erange},
        {"[[=a=]-b]", ere, rx_erange},  {"[a-c-e]", ere, rx_erange},  {"[Z-a]", ere | rx_icase, rx_erange},
        {"[]-Z]", ere | rx_icase, rx_erange}, {"[b-_]", ere | rx_icase, rx_ok},
        {"[$-=-", bre, rx_erange},      {"[|-[:,.", bre, rx_ebrack},  {"[", ere, rx_badpat},
        {"a[^", bre, rx_badpat},        {"a{1\\,2}", ere, rx_ok},      {"b{\\1,|", ere, rx_badbr},
        {"a{1\\}", ere, rx_ebrace},     {"\\b\\{1\\}", bre, rx_badrpt},
        {"a\\", ere, rx_eescape},       {"\\1", ere, rx_esubreg},     {"(a\\1)", ere, rx_esubreg},
        {"(a)|\\1", ere, rx_esubreg},   {"\\(", bre, rx_eparen},      {"\\)", bre, rx_eparen},
        {"a\\{2", bre, rx_ebrace},      {"a\\{x\\}", bre, rx_badbr},  {"\\{1\\}", bre, rx_badrpt},
        {"a**", bre, rx_badrpt},        {"a*\\{2\\}", bre, rx_badrpt}, {"a\\{1\\}*", bre, rx_badrpt},
        {"a\\+*", bre, rx_badrpt},      {"^\\{1\\}", bre, rx_badrpt},
        // Accepted forms that look suspicious.
        {"a**", ere, rx_ok},            {"a+?", ere, rx_ok},          {"a{1}{2}", ere, rx_ok},
        {"a{,}", ere, rx_ok},           {"a)", ere, rx_ok},           {"a||b", ere, rx_ok},
        {"|a", ere, rx_ok},             {"()", ere, rx_ok},           {"a*\\?", bre, rx_ok},
        {"a*\\+", bre, rx_ok},          {"\\(\\)", bre, rx_ok},       {"[a-a]", ere, rx_ok},
        {"[a-Z]", ere | rx_icase, rx_ok}, {"a{32767}", ere, rx_ok},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("pattern ") + c.pattern);
        compiled re(c.pattern, c.cflags);
        EXPECT_EQ(re.status, c.expected);
        if (re.status != rx_ok) {
            // The null pointer is part of the contract of rx_compile and is what tells a caller
            // that the record holds no program.
            EXPECT_EQ(re.program.compiled, nullptr);
        }
#if HOST_REGEX
        regex_t host;
        int host_status = regcomp(&host, c.pattern, c.cflags);
        // The expected code is checked against the host as well, so a wrong row shows up as a
        // failure of both engines and a wrong engine as a failure of one.
        EXPECT_EQ(host_status, c.expected);
        if (host_status == 0)
            regfree(&host);
#endif
    }
}

TEST(RegexEngine, CountsGroups)
{
    // An escaped parenthesis is a literal in the extended syntax, so the three plain ones are the
    // groups and the last character opens nothing.
    compiled re("(a(b)|(c))\\(", ere);
    ASSERT_EQ(re.status, rx_ok);
    EXPECT_EQ(re.program.re_nsub, 3u);
    // In the basic syntax the roles are swapped: \(a\) is the one group and (b) stands for three
    // literal characters.
    compiled basic("\\(a\\)(b)", bre);
    ASSERT_EQ(basic.status, rx_ok);
    EXPECT_EQ(basic.program.re_nsub, 1u);
}

TEST(RegexEngine, StartEndRangeAndExecutionFlags)
{
    // Rows without rx_startend leave from and to at 0, where they are ignored. Offsets in the
    // results count from the start of the text and not of the range: b searched in [1,4) of "abcb"
    // is found at (1,2).
    const struct {
        const char *pattern;
        int cflags;
        const char *text;
        int eflags;
        rx_offset from, to;
        const char *expected;
    } cases[] = {
        {"b", ere, "abcb", rx_startend, 1, 4, "(1,2)"},
        {"c$", ere, "abcb", rx_startend, 0, 3, "(2,3)"},
        {"^b", ere, "ab", rx_startend, 1, 2, "nomatch"}, // text before the range is context
        {"\\bb", ere, "ab", rx_startend, 1, 2, "nomatch"},
        {"\\<b", ere, "ab", rx_startend, 1, 2, "nomatch"},
        {"a\\b", ere, "ab", rx_startend, 0, 1, "(0,1)"}, // the range end is the text end
        {"^b", ere | rx_newline, "a\nb", rx_startend, 2, 3, "(2,3)"},
        {"^b", ere, "a\nb", rx_startend, 2, 3, "nomatch"},
        {"\\`b", ere, "ab", rx_startend, 1, 2, "nomatch"},
        {"^a", ere, "a", rx_notbol, 0, 0, "nomatch"},
        {"a$", ere, "a", rx_noteol, 0, 0, "nomatch"},
        {"^", ere, "", rx_notbol, 0, 0, "nomatch"},
        {"\\`a", ere, "a", rx_notbol, 0, 0, "(0,1)"},
        {"a\\'", ere, "a", rx_noteol, 0, 0, "(0,1)"},
        {"^b", ere | rx_newline, "a\nb", rx_notbol, 0, 0, "(2,3)"},
        {"a$", ere | rx_newline, "a\nb", rx_noteol, 0, 0, "(0,1)"},
        {"b$", ere | rx_newline, "a\nb", rx_noteol, 0, 0, "nomatch"},
        {"x*", ere, "abc", rx_startend, 3, 3, "(3,3)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("pattern ") + c.pattern + " flags " + std::to_string(c.eflags));
        EXPECT_EQ(run_engine(c.pattern, c.cflags, c.text, c.eflags, c.from, c.to), c.expected);
#if HOST_REGEX
        EXPECT_EQ(run_host(c.pattern, c.cflags, c.text, c.eflags, static_cast<regoff_t>(c.from),
                           static_cast<regoff_t>(c.to)),
                  c.expected);
#endif
    }

    // Bytes beyond a NUL are searched when the range covers them; '.' does
    // not match NUL, other sets do.
    const char text[] = "a\0b";
    // Only the status is compared here. The text goes in as an array and not through run_engine(),
    // and the explicit range is what carries the search past the NUL at offset 1.
    const struct {
        const char *pattern;
        int expected;
    } nul_cases[] = {{"a.b", rx_nomatch}, {"a[^x]b", rx_ok}, {"a\\Wb", rx_ok}, {"a[[:cntrl:]]b", rx_ok}};
    for (const auto &c : nul_cases) {
        SCOPED_TRACE(c.pattern);
        compiled re(c.pattern, ere);
        // The range covers the three bytes a, NUL and b, leaving out the terminator. It is set
        // afresh for each pattern because a successful search overwrites slot 0.
        rx_match m[1] = {{0, 3}};
        EXPECT_EQ(rx_execute(&re.program, text, 1, m, rx_startend), c.expected);
#if HOST_REGEX
        regex_t host;
        regcomp(&host, c.pattern, REG_EXTENDED);
        // The host gets a range of its own, since the call before it may have written to the other
        // one.
        regmatch_t hm[1] = {{0, 3}};
        EXPECT_EQ(regexec(&host, text, 1, hm, REG_STARTEND), c.expected);
        regfree(&host);
#endif
    }
}

TEST(RegexEngine, NoSubReportsOnlyTheOutcome)
{
    compiled re("a(.)c", ere | rx_nosub);
    ASSERT_EQ(re.status, rx_ok);
    // Slot 0 gives the range and slot 1 holds a marker. Group 1 of this match would be (2,3), so a
    // 7 still in place shows that the slots were not filled.
    rx_match m[2] = {{1, 4}, {7, 7}};
    EXPECT_EQ(rx_execute(&re.program, "xabcq", 2, m, rx_startend), rx_ok);
    EXPECT_EQ(m[0].rm_so, 1);
    EXPECT_EQ(m[0].rm_eo, 4);
    EXPECT_EQ(m[1].rm_so, 7);
    // A null slot array is allowed with a count of 0, provided rx_startend is absent, because that
    // flag reads the range from slot 0.
    EXPECT_EQ(rx_execute(&re.program, "xabcq", 0, nullptr, 0), rx_ok);
    EXPECT_EQ(rx_execute(&re.program, "xab", 0, nullptr, 0), rx_nomatch);

    // Slots past the groups are cleared.
    compiled groups("(a)(b)?", ere);
    // Deliberately more slots than the pattern needs: two groups use slots 0 to 2. Slot 2 is -1
    // because (b)? took no part, slots 3 and 4 because no such groups exist. The array starts
    // uninitialised, so each value printed must come from the call.
    rx_match slots[5];
    ASSERT_EQ(rx_execute(&groups.program, "a", 5, slots, 0), rx_ok);
    EXPECT_EQ(describe(rx_ok, slots, 5), "(0,1)(0,1)(-1,-1)(-1,-1)(-1,-1)");
}

TEST(RegexEngine, ErrorTextsAreCutAndSized)
{
    char buffer[8];
    // With size 0 nothing is written, so a null buffer can be used to ask for the size alone.
    size_t full = rx_error_text(rx_ebrack, nullptr, nullptr, 0);
    // Makes sure the next call really has to cut the message; with a shorter text the checks after
    // it would prove nothing about cutting.
    EXPECT_GT(full, 8u);
    EXPECT_EQ(rx_error_text(rx_ebrack, nullptr, buffer, sizeof buffer), full);
    // Eight bytes hold seven characters and the NUL, while the returned size stays that of the
    // full message.
    EXPECT_EQ(strlen(buffer), 7u);
    // The loop runs one past the last code, so an unknown number must also yield a text that is
    // not empty and is correctly sized.
    for (int code = rx_ok; code <= rx_erparen + 1; code++) {
        // Must be larger than the longest message, or a cut text would make strlen(text) + 1
        // smaller than the returned size.
        char text[128];
        size_t size = rx_error_text(code, nullptr, text, sizeof text);
        EXPECT_EQ(size, strlen(text) + 1);
        EXPECT_GT(strlen(text), 0u);
    }
}

TEST(RegexEngine, FreeIsHarmlessAfterFailureAndTwice)
{
    // Left uninitialised on purpose: rx_compile has to set the record even when it fails, or the
    // rx_free after it would act on a stray pointer.
    rx_program program;
    EXPECT_EQ(rx_compile(&program, "(", ere), rx_eparen);
    rx_free(&program);
    // The same record is used again after a failure and a release, so neither may leave state
    // behind that disturbs a new compilation.
    EXPECT_EQ(rx_compile(&program, "a", ere), rx_ok);
    rx_free(&program);
    // The second call finds the null pointer that the first one left, which is what makes the
    // repetition harmless.
    rx_free(&program);
    EXPECT_EQ(program.compiled, nullptr);
}

TEST(RegexEngine, LimitsCompiledSize)
{
    // The temporary lives until the end of the full expression, so status is read before the
    // program is released. Expanded, the pattern would need 1000 times 1000 copies of the letter,
    // and the next one reaches the same million through three levels of 100.
    EXPECT_EQ(compiled("(a{1000}){1000}", ere).status, rx_espace);
    EXPECT_EQ(compiled("((a{100}){100}){100}", ere).status, rx_espace);
    // One letter inside 5000 groups: no count is expanded here, so this tests the limit on nesting
    // and not the one on repetition.
    std::string deep(5000, '(');
    deep.push_back('a');
    deep.append(5000, ')');
    EXPECT_EQ(compiled(deep, ere).status, rx_espace);
    // In the extended syntax a star may follow a star, so each one repeats everything before it
    // and the expression becomes 5000 levels deep without a parenthesis.
    std::string stars(1, 'a');
    stars.append(5000, '*');
    EXPECT_EQ(compiled(stars, ere).status, rx_espace);
    // The limit also has a lower side: about 2000 literals from an ordinary count must still
    // compile.
    EXPECT_EQ(compiled("(ab){1000}", ere).status, rx_ok);
}

double seconds_to_run(const std::string &pattern, int cflags, const std::string &text, int *status)
{
    compiled re(pattern, cflags);
    EXPECT_EQ(re.status, rx_ok);
    // Started after compilation, so the figure covers the execution alone. The steady clock is
    // used because it does not jump when the system time is changed.
    auto start = std::chrono::steady_clock::now();
    // Three slots are enough for the whole match and two groups, the most that the patterns of the
    // callers have.
    rx_match m[3];
    *status = rx_execute(&re.program, text.c_str(), 3, m, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(RegexEngine, HostilePatternsFinishQuickly)
{
    // The patterns expecting rx_nomatch need a character that the text lacks or place one after
    // its end, so a plain backtracking search would try every way of dividing the letters before
    // giving up. 20000 letters also make a time that grows with the square of the length show.
    const std::string as(20000, 'a');
    const struct {
        const char *pattern;
        int expected;
    } cases[] = {
        {"(a*)*b", rx_nomatch},     {"(a|aa)*c", rx_nomatch},     {"(a+)+$x", rx_nomatch},
        {"(a?){30}a{30}", rx_ok},   {"((a*)*|b)*c", rx_nomatch},  {"(.*)*(.*)*x", rx_nomatch},
        {"(x+x+)+y", rx_nomatch},   {"(a|a)*(b|b)*$", rx_ok},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        int status;
        double took = seconds_to_run(c.pattern, ere, as, &status);
        EXPECT_EQ(status, c.expected);
        // The bound is wide because it has to tell linear from explosive growth on slow machines
        // too; it does not measure speed.
        EXPECT_LT(took, 5.0);
    }
    // Back-references are searched with a budget: a hopeless search gives
    // up with rx_espace rather than running for ever.
    int status;
    double took = seconds_to_run("(a*)*\\1b", ere, std::string(200, 'a'), &status);
    // The text has no b, so rx_nomatch is the true answer, but the budget may run out first. Both
    // are accepted, so the budget can be changed without touching this test.
    EXPECT_TRUE(status == rx_nomatch || status == rx_espace);
    EXPECT_LT(took, 10.0);
    // A simple back-reference over a long text stays linear.
    took = seconds_to_run("(ab)\\1x", ere, std::string(100000, 'a') + "ababx", &status);
    // Each a in the long run fails at the very next byte, which is not b, so the 100000 starting
    // points cost little. rx_ok shows that a long text alone does not use up the step budget.
    EXPECT_EQ(status, rx_ok);
    EXPECT_LT(took, 5.0);
}

#if HOST_REGEX
// ---------------------------------------------------------------------------
// Random expressions compared with the host's engine.

struct random_regex {
    std::mt19937 rng;
    bool extended = true;
    // Groups opened so far in the current pattern; atom() stops opening new ones at four.
    int groups = 0;
    bool group_in_loop = false;   // some group lies inside a repetition
    bool alternation = false;
    bool anchor_in_loop = false;  // an anchor inside a repetition

    explicit random_regex(unsigned seed) : rng(seed) {}

    // Gives 0 to n - 1, so n must be positive. The modulo is used because the output of mt19937 is
    // fixed by the standard, while that of the library's distributions is not. Each call advances
    // the generator, so adding one changes all later patterns.
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    std::string atom(int depth, bool in_loop)
    {
        // Few groups: the host's engine can take exponential time to place
        // many nested groups.
        switch (pick(depth > 2 || groups >= 4 ? 8 : 11)) {
        case 0:
        case 1:
        case 2: return std::string(1, "abA"[pick(3)]);
        case 3: return ".";
        case 4: {
            // [B-a] is a valid range by byte value but runs backwards once case is folded, so with
            // rx_icase it makes both engines report an error. The number passed to pick() below
            // must equal the length of this table.
            const char *sets[] = {"[ab]", "[^a]",   "[a-b]", "[[:alpha:]]", "[^b\n]",
                                  "[]a]", "[b-]",   "[A-b]", "[B-a]",       "[[:upper:]]"};
            return sets[pick(10)];
        }
        case 5:
        case 6:
            if (!extended)
                return "a";
            // in_loop includes the operator drawn by piece(), even though piece() then leaves an
            // anchor bare. Some patterns without a repeated anchor are therefore marked too, which
            // costs a comparison but cannot cause a false mismatch.
            anchor_in_loop |= in_loop;
            return depth % 2 ? "^" : "$";
        case 7: return std::string(1, "ab"[pick(2)]);
        // Reached for picks 8 to 10. When the draw is limited to 8, because depth exceeds 2 or
        // four groups exist, this case is out of reach, and that ends the recursion through
        // alternation_of(), branch() and piece().
        default: {
            groups++;
            if (in_loop)
                group_in_loop = true;
            std::string inner = alternation_of(depth + 1, in_loop);
            return extended ? "(" + inner + ")" : "\\(" + inner + "\\)";
        }
        }
    }

    std::string piece(int depth, bool in_loop)
    {
        int op = pick(9);
        // Five of the nine draws repeat the atom. This is decided before the atom is built,
        // because groups and anchors inside it must know that they lie in a loop.
        bool repeated = op < 5;
        std::string body = atom(depth, in_loop || repeated);
        // atom() makes no anchors in the basic syntax, so they are put in here, replacing about a
        // quarter of the single letters a and b.
        if (!extended && (body == "a" || body == "b") && pick(4) == 0) {
            body = pick(2) ? "^" : "$"; // anchors where the basic syntax may take them literally
            anchor_in_loop |= in_loop;
        }
        bool is_anchor = body == "^" || body == "$";
        // An anchor goes out without its operator. In the extended syntax a repeated anchor such
        // as ^* is rx_badrpt, which would use up the round on a compile error.
        if (!repeated || (is_anchor && extended))
            return body;
        if (is_anchor)
            return body;
        switch (op) {
        case 0: return body + "*";
        case 1: return body + (extended ? "+" : "\\+");
        case 2: return body + (extended ? "?" : "\\?");
        case 3: {
            // n is drawn as an addition to m, so the bounds are in order: m is 0 to 2 and n at
            // most 4. A count of 0 is possible and removes the atom from the match.
            int m = pick(3), n = m + pick(3);
            std::string count = std::to_string(m) + (pick(2) ? "," + std::to_string(n) : "");
            return body + (extended ? "{" + count + "}" : "\\{" + count + "\\}");
        }
        default: return body + (extended ? "{1,}" : "*");
        }
    }

    std::string branch(int depth, bool in_loop)
    {
        std::string out;
        // At least one piece, so no branch is empty; one to four at the two outer levels and one
        // or two further in, which keeps nested patterns small.
        int length = 1 + pick(depth > 1 ? 2 : 4);
        for (int i = 0; i < length; i++)
            out += piece(depth, in_loop);
        return out;
    }

    std::string alternation_of(int depth, bool in_loop)
    {
        std::string out = branch(depth, in_loop);
        // Each further branch has a chance of one in four, so the loop ends soon although it has
        // no fixed limit.
        while (pick(4) == 0) {
            alternation = true;
            out += (extended ? "|" : "\\|") + branch(depth, in_loop);
        }
        return out;
    }

    std::string pattern()
    {
        // The counters and marks describe the latest pattern, so a caller must read them before
        // asking for the next one.
        groups = 0;
        group_in_loop = alternation = anchor_in_loop = false;
        extended = pick(3) != 0;
        return alternation_of(0, false);
    }

    // Without line mode the host takes ^ and $ inside an expression as
    // anchors at a newline all the same; texts then have no newline.
    std::string text(bool newlines)
    {
        std::string out;
        int length = pick(10);
        // The newline is the last of the six characters, so drawing from five leaves it out. The
        // letter a appears twice to make matches more frequent.
        for (int i = 0; i < length; i++)
            out += "aabB-\n"[pick(newlines ? 6 : 5)];
        return out;
    }
};

TEST(RegexEngine, AgreesWithTheHostOnRandomExpressions)
{
    // The seed is fixed, so a failing round comes back on the next run with the same pattern and
    // texts.
    random_regex gen(20240601);
    int compared = 0, matched = 0, groups_compared = 0;
    for (int round = 0; round < 30000; round++) {
        std::string pattern = gen.pattern();
        int cflags = (gen.extended ? rx_extended : 0) | (gen.pick(4) == 0 ? rx_icase : 0) |
                     (gen.pick(2) ? rx_newline : 0);
        compiled re(pattern, cflags);
        regex_t host;
        int host_status = regcomp(&host, pattern.c_str(), cflags);
        // Checked before any round is skipped, so patterns that fail to compile or have anchors in
        // loops still have their status compared.
        ASSERT_EQ(re.status, host_status) << "pattern " << pattern << " flags " << cflags;
        // The host misplaces anchors inside repeated groups: (^a)+ takes
        // all of "aaa". Those are checked by the table instead.
        if (host_status != 0 || gen.anchor_in_loop) {
            if (host_status == 0)
                regfree(&host);
            continue;
        }
        // Group offsets are compared where the preferred parse is plain:
        // no group inside a repetition and no alternation.
        bool plain = !gen.group_in_loop && !gen.alternation;
        for (int t = 0; t < 4; t++) {
            // A newline is allowed in line mode or when the pattern has no ^ or $. The search is
            // textual, so the ^ of a set such as [^a] also keeps newlines out.
            std::string text =
                gen.text((cflags & rx_newline) || pattern.find_first_of("^$") == std::string::npos);
            // One time in four the flags become 1, 2 or 3: rx_notbol, rx_noteol or both.
            int eflags = gen.pick(4) == 0 ? gen.pick(3) + 1 : 0;
            rx_offset from = 0, to = static_cast<rx_offset>(text.size());
            if (gen.pick(4) == 0) {
                eflags |= rx_startend;
                // from may equal the text size and to may equal from, so empty ranges occur, but
                // neither passes the end: with 5 bytes and from at 3, to is 3, 4 or 5.
                from = gen.pick(static_cast<int>(text.size()) + 1);
                to = from + gen.pick(static_cast<int>(text.size() - static_cast<size_t>(from)) + 1);
            }
            // With a single slot the engines report the whole match and nothing else, which is all
            // that is compared for a pattern that is not plain.
            size_t slots = plain ? re.program.re_nsub + 1 : 1;
            std::vector<rx_match> mine(slots);
            std::vector<regmatch_t> theirs(slots);
            // Filled without regard to the flags, since the engines take slot 0 as input only
            // under rx_startend. Each has its own array because a match overwrites the range.
            mine[0] = {from, to};
            theirs[0] = {static_cast<regoff_t>(from), static_cast<regoff_t>(to)};
            int my_status = rx_execute(&re.program, text.c_str(), slots, mine.data(), eflags);
            int their_status = regexec(&host, text.c_str(), slots, theirs.data(), eflags);
            std::string where = "pattern '" + pattern + "' flags " + std::to_string(cflags) + " text '" +
                                text + "' eflags " + std::to_string(eflags) + " range " +
                                std::to_string(from) + "," + std::to_string(to);
            compared++;
            ASSERT_EQ(my_status, their_status) << where;
            if (my_status != rx_ok)
                continue;
            matched++;
            // The leftmost-longest rule leaves one possible answer for the whole match, so these
            // offsets are compared for alternations and repeated groups as well.
            ASSERT_EQ(mine[0].rm_so, theirs[0].rm_so) << where;
            ASSERT_EQ(mine[0].rm_eo, theirs[0].rm_eo) << where;
            if (!plain)
                continue;
            groups_compared++;
            for (size_t i = 1; i < slots; i++) {
                ASSERT_EQ(mine[i].rm_so, theirs[i].rm_so) << where << " group " << i;
                ASSERT_EQ(mine[i].rm_eo, theirs[i].rm_eo) << where << " group " << i;
            }
        }
        regfree(&host);
    }
    // The generator must exercise matches, not only failures.
    EXPECT_GT(matched, compared / 4);
    // Guards the comparison of groups separately, because a change to the generator could make
    // plain patterns rare while the total of matches stays high.
    EXPECT_GT(groups_compared, 1000);
}

TEST(RegexEngine, AgreesWithTheHostOnRandomBytePatterns)
{
    // Raw byte soup: mostly malformed patterns, to compare error handling.
    std::mt19937 rng(77);
    // Mostly operators and brackets, with a few letters and digits, so that counts, ranges,
    // classes and back-references can come together by chance.
    const char alphabet[] = "aZ()[]{}|*+?^$.\\-,:=12b<`_";
    for (int round = 0; round < 50000; round++) {
        std::string pattern;
        int length = 1 + static_cast<int>(rng() % 14);
        // The 1 takes off the terminating NUL of the array; a NUL inside the pattern would end it
        // early for both engines.
        for (int i = 0; i < length; i++)
            pattern += alphabet[rng() % (sizeof alphabet - 1)];
        int cflags = (rng() % 2 ? rx_extended : 0) | (rng() % 3 ? 0 : rx_icase);
        compiled re(pattern, cflags);
        regex_t host;
        int host_status = regcomp(&host, pattern.c_str(), cflags);
        ASSERT_EQ(re.status, host_status) << "pattern " << pattern << " flags " << cflags;
        // With case folding the host matches nothing for an escaped
        // lower-case letter; here it is the letter, as without folding.
        bool escaped_lower = (cflags & rx_icase) && pattern.find("\\a") != std::string::npos;
        if (host_status != 0 || escaped_lower) {
            if (host_status == 0)
                regfree(&host);
            continue;
        }
        // The texts contain the syntax characters themselves, so patterns in which these are
        // literals can match too. The empty text covers expressions that match nothing but a
        // position.
        for (const char *text : {"", "ab", "a(b)c{1}", "[a]|b*", "\\a.b-c^$"}) {
            rx_match mine[1];
            regmatch_t theirs[1];
            int my_status = rx_execute(&re.program, text, 1, mine, 0);
            int their_status = regexec(&host, text, 1, theirs, 0);
            ASSERT_EQ(my_status, their_status) << "pattern " << pattern << " text " << text;
            if (my_status == rx_ok) {
                ASSERT_EQ(mine[0].rm_so, theirs[0].rm_so) << "pattern " << pattern << " text " << text;
                ASSERT_EQ(mine[0].rm_eo, theirs[0].rm_eo) << "pattern " << pattern << " text " << text;
            }
        }
        regfree(&host);
    }
}

#endif

} // namespace
