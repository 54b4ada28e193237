/*
 * Checks the message filter against one fixed commit text. A table of cases sets patterns, flags
 * and the expected verdict, and each case goes through the full sequence of init, add, compile,
 * match and release on a filter of its own. Two smaller tests cover a filter without patterns and
 * an expression that cannot be compiled.
 */
#include "history/walk/message_filter.h"

#include <gtest/gtest.h>

#include "platform/regex.h"

namespace {

const char commit_text[] =
    "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
    "author Ada Lindqvist <ada@example.org> 1700000000 +0100\n"
    "committer Bo Ferreira <bo@example.net> 1700000500 +0100\n"
    "\n"
    "Fix the parser\n"
    "\n"
    "It mishandled author lines (really).\n";

// A null text marks an unused slot, which is what the entries left out of a case's initializer
// become.
struct pattern {
    int field;
    const char *text;
};

// The flags are added to those msgfilter_init sets, so 0 still means REG_NEWLINE.
struct filter_case {
    pattern patterns[3];
    int regex_flags;
    bool fixed;
    bool all_match;
    bool matches;
};

TEST(MessageFilter, PatternsSelectByFieldAndKind)
{
    constexpr int message = msgfilter_field_message;
    constexpr int author = msgfilter_field_author;
    constexpr int committer = msgfilter_field_committer;
    // Under all_match, "Fix" and "lines" pass although they stand on different message lines,
    // since hits are collected over the whole text. "pars(er|ing)" fails without REG_EXTENDED
    // because basic expressions take the parentheses literally.
    const filter_case cases[] = {
        {{{message, "parser"}}, 0, false, false, true},
        // Message patterns search the message only, not the header.
        {{{message, "Lindqvist"}}, 0, false, false, false},
        {{{message, "^It mis"}}, 0, false, false, true},
        // Identity patterns see the identity, never the date behind it.
        {{{author, "Lindqvist"}}, 0, false, false, true},
        {{{author, "1700000000"}}, 0, false, false, false},
        {{{author, "ada@example.org>$"}}, 0, false, false, true},
        {{{committer, "Lindqvist"}}, 0, false, false, false},
        {{{committer, "^Bo"}}, 0, false, false, true},
        // Every identity pattern must match, one of the message patterns.
        {{{author, "Ada"}, {committer, "Nobody"}}, 0, false, false, false},
        {{{message, "nothing"}, {message, "parser"}}, 0, false, false, true},
        {{{message, "nothing"}, {message, "parser"}}, 0, false, true, false},
        {{{message, "Fix"}, {message, "lines"}}, 0, false, true, true},
        {{{author, "Ada"}, {message, "nothing"}, {message, "parser"}}, 0, false, false, true},
        {{{author, "Ada"}, {message, "nothing"}, {message, "parser"}}, 0, false, true, false},
        // Regular-expression flavours and fixed strings.
        {{{message, "pars(er|ing)"}}, 0, false, false, false},
        {{{message, "pars(er|ing)"}}, REG_EXTENDED, false, false, true},
        {{{message, "FIX THE"}}, 0, false, false, false},
        {{{message, "FIX THE"}}, REG_ICASE, false, false, true},
        {{{message, "(really)."}}, 0, true, false, true},
        {{{message, "(REALLY)"}}, REG_ICASE, true, false, true},
        {{{message, "(REALLY)"}}, 0, true, false, false},
    };
    for (const filter_case &c : cases) {
        walk_message_filter filter;
        msgfilter_init(&filter);
        filter.regex_flags |= c.regex_flags;
        filter.fixed_strings = c.fixed;
        filter.all_match = c.all_match;
        for (const pattern &p : c.patterns)
            if (p.text)
                msgfilter_add(&filter, p.field, p.text);
        msgfilter_compile(&filter);
        EXPECT_EQ(msgfilter_matches(&filter, commit_text), c.matches)
            << c.patterns[0].text << (c.patterns[1].text ? " + ..." : "");
        msgfilter_release(&filter);
    }
}

// Nothing is allocated before the first pattern, so no release is needed here.
TEST(MessageFilter, NoPatternsKeepEverything)
{
    walk_message_filter filter;
    msgfilter_init(&filter);
    EXPECT_FALSE(msgfilter_has_patterns(&filter));
    EXPECT_TRUE(msgfilter_matches(&filter, commit_text));
}

TEST(MessageFilterDeathTest, APatternThatDoesNotCompileIsFatal)
{
    walk_message_filter filter;
    msgfilter_init(&filter);
    // Needed for the failure: in a basic expression the lone parenthesis would be an ordinary
    // character and would compile.
    filter.regex_flags |= REG_EXTENDED;
    msgfilter_add(&filter, msgfilter_field_message, "(unclosed");
    // The exit happens in a child process, whose error output must contain the pattern's text. The
    // parent's filter stays uncompiled, so the release below frees the pattern without calling
    // regfree.
    EXPECT_EXIT(msgfilter_compile(&filter), testing::ExitedWithCode(128), "unclosed");
    msgfilter_release(&filter);
}

} // namespace
