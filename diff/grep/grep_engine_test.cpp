/*
 * Runs the grep engine on small in-memory buffers and checks the return value, the text written
 * and the buffer afterwards. The table of cases goes through run_case, which sets defaults, pushes
 * patterns, applies options, builds the expression, searches and releases, in that order. Output
 * reaches a std::string through the writer callback and its data pointer. Two further tests drive
 * the engine directly, one for patterns tied to a header field and one for settings copied before
 * their expression is built.
 */
#include "diff/grep/grep_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Appends, so output handed over in several pieces adds up to one string. The explicit length
// keeps NUL bytes, which some cases expect in the output.
void collect(search_settings *settings, const char *text, size_t length)
{
    static_cast<std::string *>(settings->writer_data)->append(text, length);
}

struct search_case {
    const char *label;
    std::vector<const char *> patterns; // "&", "!", "(", ")" are operators
    std::string buffer;
    // Null keeps the defaults of run_case; otherwise it can override them, as the last case does
    // by turning with_file_name back on.
    void (*options)(search_settings *);
    int expected_result;
    std::string expected_output;
};

struct search_result {
    int result;
    std::string output;
    std::string buffer_after;
};

search_result run_case(const search_case &c)
{
    search_settings settings;
    grep_init_settings(&settings);
    settings.regex_flags = REG_NEWLINE | REG_EXTENDED;
    settings.with_file_name = 0;
    for (const char *p : c.patterns) {
        std::string word = p;
        // A word that equals an operator sign becomes that operator, so a case cannot search for a
        // lone "&" or parenthesis. Other words, such as "^$", are patterns.
        int kind = word == "&"   ? grep_kind_and
                   : word == "!" ? grep_kind_not
                   : word == "(" ? grep_kind_open
                   : word == ")" ? grep_kind_close
                                 : grep_kind_pattern;
        grep_push_pattern(&settings, p, "test", 0, kind);
    }
    // Options come before grep_build_expression, so that fixed, word or ignore_case are in place
    // when the expression is built.
    if (c.options)
        c.options(&settings);
    std::string output;
    settings.writer = collect;
    // The writer reaches output through this plain pointer, so the string has to outlive the
    // search.
    settings.writer_data = &output;
    grep_build_expression(&settings);
    // The search takes a writable pointer. Giving it a copy leaves c.buffer untouched for the
    // comparison afterwards.
    std::string buffer = c.buffer;
    int result = grep_search_buffer(&settings, "f", buffer.data(), buffer.size());
    grep_release_settings(&settings);
    return {result, output, buffer};
}

TEST(GrepEngine, SelectsAndWritesLines)
{
    const search_case cases[] = {
        {"empty buffer", {"x"}, "", nullptr, 0, ""},
        {"empty buffer lists its name without a match", {"x"}, "",
         [](search_settings *s) { s->names_without_match = 1; }, 1, "f\n"},
        {"last line without newline", {"end"}, "a\nthe end", nullptr, 1, "the end\n"},
        {"final newline adds no empty line", {"^$"}, "a\n", nullptr, 0, ""},
        {"whole word found behind a longer one", {"cat"}, "concat cats cat\n",
         [](search_settings *s) { s->word = 1; s->fixed = 1; s->colour = 1;
                                  // The "<" shows where a coloured match starts: "concat" fails at
                                  // the left edge of the word and "cats" at the right, so just the
                                  // third word is marked.
                                  strcpy(s->colours[grep_colour_match], "<"); },
         1, "concat cats <cat\033[m\n"},
        {"word at start rejected, later kept", {"ab"}, "abc ab\nabx\n",
         [](search_settings *s) { s->word = 1; s->line_numbers = 1; }, 1, "1:abc ab\n"},
        {"fixed string ignoring case", {"HeLLo"}, "say hello\nno\n",
         [](search_settings *s) { s->fixed = 1; s->ignore_case = 1; }, 1, "say hello\n"},
        {"and with not", {"a", "&", "!", "b"}, "ab\na\nb\n", nullptr, 1, "a\n"},
        {"parenthesised or", {"(", "x", "y", ")", "&", "z"}, "xz\nyz\nz\nx\n", nullptr, 1,
         "xz\nyz\n"},
        {"all match needs every branch", {"a", "q"}, "a\nb\n",
         [](search_settings *s) { s->all_match = 1; }, 0, ""},
        {"all match selects either", {"a", "b"}, "a\nb\nc\n",
         [](search_settings *s) { s->all_match = 1; }, 1, "a\nb\n"},
        {"context joins near groups", {"^m"}, "m1\nx\nx\nm2\nx\n",
         [](search_settings *s) { s->leading_context = 2; s->line_numbers = 1; }, 1,
         "1:m1\n2-x\n3-x\n4:m2\n"},
        {"context separates far groups", {"^m"}, "m1\nx\nx\nx\nx\nx\nm2\n",
         [](search_settings *s) { s->leading_context = 2; s->line_numbers = 1; }, 1,
         "1:m1\n--\n5-x\n6-x\n7:m2\n"},
        {"trailing context", {"^m"}, "m\na\nb\nm\nc\n",
         [](search_settings *s) { s->trailing_context = 1; }, 1, "m\na\n--\nm\nc\n"},
        {"count without a match", {"q"}, "a\n", [](search_settings *s) { s->count_only = 1; },
         0, ""},
        {"count", {"a"}, "a\nb\na\n", [](search_settings *s) { s->count_only = 1; }, 1,
         "f:2\n"},
        {"invert", {"a"}, "a\nb\nc\n", [](search_settings *s) { s->invert = 1; }, 1, "b\nc\n"},
        {"binary buffer", {"z"}, "a\0z\n"s, nullptr, 1,
         "Binary file f matches\n"},
        {"function line before a match", {"body"}, "head()\n  one\n  body\n",
         [](search_settings *s) { s->function_headers = 1; s->line_numbers = 1; }, 1,
         "1=head()\n3:  body\n"},
        {"NUL after names", {"a"}, "a\n",
         [](search_settings *s) { s->with_file_name = 1; s->name_terminator = 1;
                                  // The expected text is joined from two literals because "\0"
                                  // followed directly by "1" would be read as one octal escape.
                                  s->line_numbers = 1; }, 1,
         "f\0"s + "1\0a\n"s},
    };
    for (const search_case &c : cases) {
        search_result got = run_case(c);
        EXPECT_EQ(got.result, c.expected_result) << c.label;
        EXPECT_EQ(got.output, c.expected_output) << c.label;
        EXPECT_EQ(got.buffer_after, c.buffer) << c.label << ": buffer restored";
    }
}

TEST(GrepEngine, HeaderPatternsSearchOnlyTheIdentityOfTheirLine)
{
    const struct {
        const char *pattern;
        int field;
        int expected;
    } cases[] = {
        {"Ada", grep_field_author, 1},
        {"Ada", grep_field_committer, 0},      // another field's line
        {"1700000000", grep_field_author, 0},  // behind the last '>'
        {"Bea", grep_field_committer, 1},
        {"Body", grep_field_author, 0},        // only before the body
    };
    for (const auto &c : cases) {
        search_settings settings;
        grep_init_settings(&settings);
        settings.regex_flags = REG_NEWLINE;
        // The return value is what counts here, so the test installs no writer and passes a null
        // name.
        settings.status_only = 1;
        grep_push_header_field(&settings, c.field, c.pattern);
        grep_build_expression(&settings);
        // The empty line ends the header. The "author" line after it has the form of a header
        // line, so the "Body" case shows that the search stops there.
        std::string text = "tree 0\nauthor Ada <ada@example.org> 1700000000 +0000\n"
                           "committer Bea <bea@example.org> 1700000000 +0000\n\n"
                           "author Body <x> here\n";
        std::string copy = text;
        EXPECT_EQ(grep_search_buffer(&settings, nullptr, copy.data(), copy.size()), c.expected)
            << c.pattern;
        EXPECT_EQ(copy, text);
        grep_release_settings(&settings);
    }
}

TEST(GrepEngine, CopiesSearchLikeTheOriginal)
{
    search_settings settings;
    grep_init_settings(&settings);
    settings.regex_flags = REG_NEWLINE;
    grep_push_pattern(&settings, "a", "test", 0, grep_kind_pattern);
    // The kind makes this an operator whatever its text, so the three pushes read as "a" and "b".
    grep_push_pattern(&settings, "b", "test", 0, grep_kind_and);
    grep_push_pattern(&settings, "b", "test", 0, grep_kind_pattern);
    search_settings *copy = grep_copy_settings(&settings);
    std::string output;
    copy->writer = collect;
    copy->writer_data = &output;
    // The copy was taken from settings not yet built, so it needs its own build before searching.
    // Of the three lines "ab" alone holds both letters.
    grep_build_expression(copy);
    std::string text = "a\nab\nb\n";
    EXPECT_EQ(grep_search_buffer(copy, "f", text.data(), text.size()), 1);
    EXPECT_EQ(output, "ab\n");
    // Releasing frees what the copy holds, and the struct itself, which came from the heap, is
    // freed separately. The settings it was copied from are released on their own.
    grep_release_settings(copy);
    free(copy);
    grep_release_settings(&settings);
}

} // namespace
