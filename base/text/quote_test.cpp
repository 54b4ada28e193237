/*
 * Compares the exact bytes that the quoting functions write, and feeds quoted text back through
 * the readers to get the original again. Buffer results go through text_of and stream results
 * through written_by, so one table of cases can check both outputs of a function. The tests derive
 * from QuoteTest, which puts the global quoting setting back after a test that changed it. Buffers
 * are released by a tbuf_scope declared right after them, also when an ASSERT leaves the test
 * early.
 */
#include "base/text/quote.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/testing/file_text.h"
#include "base/testing/shell_command.h"

namespace {

// Built from the stored length rather than up to a terminator, so that NUL bytes inside the text
// take part in the comparison.
std::string text_of(const text_buf &buffer)
{
    return std::string(buffer.data, buffer.length);
}

// What a writer puts on a stream.
std::string written_by(const std::function<void(FILE *)> &writer)
{
    FILE *stream = tmpfile();
    EXPECT_NE(stream, nullptr);
    writer(stream);
    // The bytes must be fetched before fclose, because a tmpfile is deleted when it is closed.
    std::string bytes = test_support::stream_text(stream);
    fclose(stream);
    return bytes;
}

// Keeps the program-wide quoting setting of one test from leaking into others.
class QuoteTest : public testing::Test {
protected:
    // The initializer runs while the fixture is constructed, before the test body can change the
    // setting. The framework makes a new fixture for each test, and the destructor runs even when
    // an ASSERT returned early.
    int saved_setting = path_quoting_setting;
    ~QuoteTest() override { path_quoting_setting = saved_setting; }
};

// Texts that shells treat specially in one way or another.
const std::vector<std::string> awkward_texts = {
    "",
    "plain",
    "it's",
    "'",
    "''",
    "don't!",
    "!",
    "!!",
    "a b  c",
    " leading and trailing ",
    "line\nbreak\n",
    "tab\there",
    "$HOME ${x} $(echo no)",
    "`echo no`",
    "back\\slash\\",
    "\"double\"",
    "*?[a-z]~",
    "semi;colon&amp|pipe>redirect<",
    "#not a comment",
    "caf\xc3\xa9 \x01\x7f\xff",
};

} // namespace

// ---------------------------------------------------------------------------
// Shell single quotes.

TEST_F(QuoteTest, ShellQuotingEscapesQuotesAndBangs)
{
    struct shell_case {
        const char *text;
        const char *quoted;
    };
    // A quote or a bang closes the quoted run, is written with a backslash, and reopens the run.
    // So a'!b becomes 'a' then \' then '' then \! then 'b', where the empty pair in the middle
    // comes from two escapes in a row.
    const shell_case cases[] = {
        {"", "''"},
        {"a b", "'a b'"},
        {"it's", "'it'\\''s'"},
        {"!", "''\\!''"},
        {"a'!b", "'a'\\'''\\!'b'"},
        {"$x \\", "'$x \\'"},
    };
    for (const shell_case &each : cases) {
        text_buf buffer;
        tbuf_scope release(buffer);
        // The text already there must survive, which shows that quoting to a buffer appends.
        tbuf_append_text(&buffer, ">");
        quote_shell_append(&buffer, each.text);
        EXPECT_EQ(text_of(buffer), std::string(">") + each.quoted);
        EXPECT_EQ(written_by([&](FILE *stream) { quote_shell_to_stream(stream, each.text); }),
                  each.quoted);
    }
}

TEST_F(QuoteTest, ShellQuotingTheBufferIntoItself)
{
    text_buf buffer;
    tbuf_scope release(buffer);
    tbuf_append_text(&buffer, "it's mine");
    // The source is the buffer's own text, which may move while the buffer grows. The expected
    // result holds just the quoted form: in this case the old text is replaced, not kept in front
    // of it.
    quote_shell_append(&buffer, buffer.data);
    EXPECT_EQ(text_of(buffer), "'it'\\''s mine'");

    text_buf empty;
    tbuf_scope release_empty(empty);
    // Quoting an empty buffer into itself still has to give a pair of quotes, since an empty word
    // without them would vanish from a command line.
    quote_shell_append(&empty, empty.data);
    EXPECT_EQ(text_of(empty), "''");
}

TEST_F(QuoteTest, ShellQuotingRoundTripsThroughUnquote)
{
    for (const std::string &text : awkward_texts) {
        text_buf buffer;
        tbuf_scope release(buffer);
        quote_shell_append(&buffer, text.c_str());
        char *word = quote_shell_unquote(buffer.data);
        // An ASSERT, not an EXPECT, because the next line would build a string from a null
        // pointer.
        ASSERT_NE(word, nullptr) << text;
        EXPECT_EQ(std::string(word), text);
    }
}

TEST_F(QuoteTest, ShellQuotingRoundTripsThroughARealShell)
{
    for (const std::string &text : awkward_texts) {
        text_buf command;
        tbuf_scope release(command);
        // With %s, printf writes its argument without a newline and without interpreting
        // backslashes, so the output must equal the text byte for byte. The empty text arrives as
        // an empty argument and prints nothing.
        tbuf_append_text(&command, "printf %s ");
        quote_shell_append(&command, text.c_str());
        test_support::shell_result printed = test_support::run_shell(command.data);
        EXPECT_EQ(printed.status, 0) << command.data;
        EXPECT_EQ(printed.output, text) << command.data;
    }
}

TEST_F(QuoteTest, ShellUnquoteRejectsMalformedWords)
{
    const char *rejected[] = {
        "abc",        // no opening quote
        " 'abc'",     // blank before the opening quote
        "'abc",       // no closing quote
        "'abc'x",     // something after the closing quote
        "'abc' ",     // even white space, when the word must be the whole text
        "'a'\\x'b'",  // a backslash escaping something else
        "'a'\\'",     // an escaped quote without the quote that reopens
        "",
    };
    for (const char *text : rejected) {
        // The function takes writable text, so the literal is copied first.
        std::string copy(text);
        EXPECT_EQ(quote_shell_unquote(copy.data()), nullptr) << text;
    }

    // With a rest wanted, white space ends the word; anything else does not.
    std::string words("'one'  \t'two'");
    char *rest = nullptr;
    char *word = quote_shell_unquote_next(words.data(), &rest);
    ASSERT_NE(word, nullptr);
    EXPECT_STREQ(word, "one");
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "'two'");
    // The same variable gives the start of this word and receives the next rest. After the last
    // word it becomes null, which is how a caller knows when to stop.
    word = quote_shell_unquote_next(rest, &rest);
    ASSERT_NE(word, nullptr);
    EXPECT_STREQ(word, "two");
    EXPECT_EQ(rest, nullptr);

    std::string glued("'one'x 'two'");
    EXPECT_EQ(quote_shell_unquote_next(glued.data(), &rest), nullptr);
}

// The vector, count and capacity are carried from call to call, so the expected counts below build
// on the earlier ones.
TEST_F(QuoteTest, ShellWordsToArgv)
{
    const char **argv = nullptr;
    int count = 0;
    int capacity = 0;

    // Empty text is a success with no words, unlike in quote_shell_unquote, which rejects it.
    std::string empty;
    EXPECT_EQ(quote_shell_words_to_argv(empty.data(), &argv, &count, &capacity), 0);
    EXPECT_EQ(count, 0);

    std::string words("'a' 'b c'\n'it'\\''s' ''");
    EXPECT_EQ(quote_shell_words_to_argv(words.data(), &argv, &count, &capacity), 0);
    // A blank and a newline both separate words. The escaped quote does not split its word, and
    // the final '' counts as an empty word, which gives four.
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(argv[0], "a");
    EXPECT_STREQ(argv[1], "b c");
    EXPECT_STREQ(argv[2], "it's");
    EXPECT_STREQ(argv[3], "");
    EXPECT_GE(capacity, count);

    // Words are appended after those already there, growing the vector.
    text_buf many;
    tbuf_scope release(many);
    for (int i = 0; i < 40; i++)
        tbuf_printf(&many, "%s'w%d'", i ? " " : "", i);
    EXPECT_EQ(quote_shell_words_to_argv(many.data, &argv, &count, &capacity), 0);
    // Four words from the earlier call plus forty new ones. The first new word therefore sits at
    // index 4 and the last at 43, while index 0 must still hold its old text after the growth.
    ASSERT_EQ(count, 44);
    EXPECT_STREQ(argv[4], "w0");
    EXPECT_STREQ(argv[43], "w39");
    EXPECT_STREQ(argv[0], "a");

    // The first word is well formed, but the second has no opening quote, and that alone makes the
    // call fail.
    std::string bad("'a' b");
    EXPECT_EQ(quote_shell_words_to_argv(bad.data(), &argv, &count, &capacity), -1);
    // Only the vector is freed; it must come from the malloc family for this to work.
    free(argv);
}

TEST_F(QuoteTest, ShellArgvAppend)
{
    const char *argv[] = {"vok", "commit", "-m", "it's done", nullptr};
    text_buf buffer;
    tbuf_scope release(buffer);
    tbuf_append_text(&buffer, "cmd");
    quote_shell_argv_append(&buffer, argv, 0);
    EXPECT_EQ(text_of(buffer), "cmd 'vok' 'commit' '-m' 'it'\\''s done'");

    // The words read back after the leading blank.
    const char **words = nullptr;
    int count = 0;
    int capacity = 0;
    // The offset 4 skips "cmd" and the blank after it. Reading has to start right at a quote,
    // since a blank before the opening quote is rejected.
    EXPECT_EQ(quote_shell_words_to_argv(buffer.data + 4, &words, &count, &capacity), 0);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(words[3], "it's done");
    free(words);

    text_buf limited;
    tbuf_scope release_limited(limited);
    // The five-, eight-, four- and fourteen-byte quoted words with a blank before each make 35
    // bytes, which fits in 40. The second call would bring the buffer to 70, so the limit covers
    // the whole buffer and not just what one call adds.
    quote_shell_argv_append(&limited, argv, 40);
    // The statement runs in a child process, so the fatal exit does not end the test program. The
    // exit code and the message on standard error are both checked.
    EXPECT_EXIT(quote_shell_argv_append(&limited, argv, 40), testing::ExitedWithCode(128),
                "too many or too long arguments");
}

// ---------------------------------------------------------------------------
// C-style quotes.

TEST_F(QuoteTest, CQuotingCases)
{
    struct c_case {
        std::string name;
        int setting;
        const char *quoted; // null: written unchanged
    };
    // With setting 1 the two high bytes of the accented letter become \303\251. With 0 they cause
    // no quoting by themselves, and they stay raw even when a tab forces the quotes.
    const c_case cases[] = {
        {"plain/path.txt", 1, nullptr},
        {"spaces ' and $!*?", 1, nullptr},
        {"", 1, nullptr},
        {"a\t", 1, "\"a\\t\""},
        {"\x01", 1, "\"\\001\""},
        {"\a\b\f\n\r\t\v", 1, "\"\\a\\b\\f\\n\\r\\t\\v\""},
        {"say \"hi\"", 1, "\"say \\\"hi\\\"\""},
        {"back\\slash", 1, "\"back\\\\slash\""},
        {"del\x7f", 1, "\"del\\177\""},
        {"\x1b[0m", 1, "\"\\033[0m\""},
        {"caf\xc3\xa9", 1, "\"caf\\303\\251\""},
        {"\xff", 1, "\"\\377\""},
        {"caf\xc3\xa9", 0, nullptr},
        {"caf\xc3\xa9\t", 0, "\"caf\xc3\xa9\\t\""},
        {"tab\t", 0, "\"tab\\t\""},
    };
    for (const c_case &each : cases) {
        path_quoting_setting = each.setting;
        std::string expected = each.quoted ? each.quoted : each.name;
        text_buf buffer;
        tbuf_scope release(buffer);
        tbuf_append_text(&buffer, ">");
        size_t result = quote_c_name(each.name.c_str(), &buffer, nullptr, 0);
        EXPECT_EQ(text_of(buffer), ">" + expected) << each.name;
        // The result counts the enclosing quotes: a followed by a tab gives "a\t", five
        // characters. An unchanged name gives 0 although its bytes were written.
        EXPECT_EQ(result, each.quoted ? expected.size() : 0u) << each.name;
        // The same to a stream, and counting alone.
        EXPECT_EQ(written_by([&](FILE *stream) {
                      quote_c_name(each.name.c_str(), nullptr, stream, 0);
                  }),
                  expected);
        // With neither a buffer nor a stream nothing is written, but the count must be the same.
        EXPECT_EQ(quote_c_name(each.name.c_str(), nullptr, nullptr, 0), result);
        // Without the enclosing quotes.
        text_buf bare;
        tbuf_scope release_bare(bare);
        size_t bare_result = quote_c_name(each.name.c_str(), &bare, nullptr, 1);
        // Taking off the first and last character removes the enclosing quotes; the escapes stay.
        // The five characters of "a\t" become three, and the returned count must shrink with them.
        std::string bare_expected =
            each.quoted ? expected.substr(1, expected.size() - 2) : expected;
        EXPECT_EQ(text_of(bare), bare_expected);
        EXPECT_EQ(bare_result, each.quoted ? bare_expected.size() : 0u);
    }
}

TEST_F(QuoteTest, CQuotingCountedNames)
{
    struct counted_case {
        std::string name;
        long length;
        const char *quoted; // null: the first length bytes unchanged
    };
    // The length decides what is looked at: with 3 the tab is included and forces quotes, with 2
    // it is not seen. A counted name may hold a NUL, written as \000, while -1 means up to the
    // terminator.
    const counted_case cases[] = {
        {"ab\tcd", 3, "\"ab\\t\""},
        {"ab\tcd", 2, nullptr},
        {"abcd", 0, nullptr},
        {std::string("a\0b", 3), 3, "\"a\\000b\""},
        {"ab\tcd", -1, "\"ab\\tcd\""},
    };
    for (const counted_case &each : cases) {
        text_buf buffer;
        tbuf_scope release(buffer);
        size_t result = quote_c_counted(each.name.data(), each.length, &buffer, nullptr, 0);
        // The cast of the length is reached just for cases without a quoted form, and those have
        // lengths 2 and 0, so -1 is never converted.
        std::string expected = each.quoted ? std::string(each.quoted)
                                           : each.name.substr(0, static_cast<size_t>(each.length));
        EXPECT_EQ(text_of(buffer), expected);
        EXPECT_EQ(result, each.quoted ? expected.size() : 0u);
    }
}

TEST_F(QuoteTest, CQuotedPairsAndWrittenNames)
{
    text_buf pair;
    tbuf_scope release(pair);
    quote_c_pair(&pair, "dir/", "file", 0);
    EXPECT_EQ(text_of(pair), "dir/file");
    tbuf_clear(&pair);
    // A special byte in either part puts both parts inside one pair of quotes; quoting the name
    // alone would split the path.
    quote_c_pair(&pair, "dir/", "f\tile", 0);
    EXPECT_EQ(text_of(pair), "\"dir/f\\tile\"");
    tbuf_clear(&pair);
    // Without enclosing quotes the escapes are still written, so the caller can supply quotes
    // around a longer text.
    quote_c_pair(&pair, "d\"r/", "file", 1);
    EXPECT_EQ(text_of(pair), "d\\\"r/file");

    struct write_case {
        const char *prefix; // null: quote_write_name
        const char *name;
        int terminator;
        std::string expected;
    };
    // A NUL terminator switches quoting off, as the raw tab shows, because such a reader can find
    // the end of a name without it. Expected texts that hold a NUL need an explicit count, or the
    // string would stop in front of it.
    const write_case cases[] = {
        {nullptr, "a\tb", '\n', "\"a\\tb\"\n"},
        {nullptr, "plain", '\n', "plain\n"},
        {nullptr, "a\tb", '\0', std::string("a\tb\0", 4)},
        {"pre/xyz", "a\tb", '\n', "\"pre/a\\tb\"\n"},
        {"p\nre/xyz", "ab", '\n', "\"p\\nre/ab\"\n"},
        {"pre/xyz", "ab", '\n', "pre/ab\n"},
        {"pre/xyz", "a\tb", '\0', std::string("pre/a\tb\0", 8)},
    };
    for (const write_case &each : cases) {
        // The prefix length leaves out the last three bytes, so "pre/xyz" counts as "pre/" and the
        // xyz must not show up in the output.
        std::string got = written_by([&](FILE *stream) {
            if (each.prefix)
                quote_write_prefixed_name(each.prefix, strlen(each.prefix) - 3, each.name, stream,
                                          each.terminator);
            else
                quote_write_name(each.name, stream, each.terminator);
        });
        EXPECT_EQ(got, each.expected) << each.name;
    }
}

TEST_F(QuoteTest, CQuoteParseRoundTripsEveryByte)
{
    for (int setting = 0; setting <= 1; setting++) {
        path_quoting_setting = setting;
        for (int c = 0; c < 256; c++) {
            // A tab makes sure that the name is quoted under either setting.
            const char raw[] = {'x', static_cast<char>(c), '\t', 'y'};
            text_buf quoted;
            tbuf_scope release(quoted);
            // The length is given because raw has no terminator and c itself may be 0.
            ASSERT_GT(quote_c_counted(raw, 4, &quoted, nullptr, 0), 0u) << c;
            // Text after the closing quote shows that parsing stops there and that end points just
            // behind the quote.
            tbuf_append_text(&quoted, " rest");

            text_buf parsed;
            tbuf_scope release_parsed(parsed);
            // The parsed bytes have to be appended behind this one.
            tbuf_append_text(&parsed, "<");
            const char *end = nullptr;
            ASSERT_EQ(quote_c_parse(&parsed, quoted.data, &end), 0) << c << " " << quoted.data;
            EXPECT_EQ(text_of(parsed), "<" + std::string(raw, 4)) << c;
            EXPECT_STREQ(end, " rest");
        }
    }
    text_buf parsed;
    tbuf_scope release(parsed);
    // A null end is accepted here. The quoted text holds an escaped quote and an escaped
    // backslash, which parse to two bytes.
    EXPECT_EQ(quote_c_parse(&parsed, "\"\\\"\\\\\"", nullptr), 0);
    EXPECT_EQ(text_of(parsed), "\"\\");
}

TEST_F(QuoteTest, CQuoteParseRejectsAndRestores)
{
    // An octal escape needs three octal digits and must fit in a byte: \400 is 256, one too many,
    // \08x has an 8, and \1 is followed by the closing quote.
    const char *rejected[] = {
        "no opening quote\"",
        "\"missing the closing quote",
        "\"ends in a backslash\\",
        "\"bad \\q escape\"",
        "\"octal \\400 too big\"",
        "\"octal \\08x not a digit\"",
        "\"octal \\1\" short",
        "\"",
        "",
    };
    for (const char *text : rejected) {
        text_buf buffer;
        tbuf_scope release(buffer);
        // On failure both the buffer and end must be as before. Some of the rejected texts have
        // good bytes in front of the error, and these must not be left in the buffer.
        tbuf_append_text(&buffer, "kept");
        const char *end = "untouched";
        EXPECT_EQ(quote_c_parse(&buffer, text, &end), -1) << text;
        EXPECT_EQ(text_of(buffer), "kept") << text;
        EXPECT_STREQ(end, "untouched");
    }
}

// ---------------------------------------------------------------------------
// String-literal styles.

TEST_F(QuoteTest, StringLiteralStyles)
{
    // Contains bytes that the three styles treat differently: the newline stays raw in the first
    // only, and the tab, the double quote, the dollar sign, the brackets and the braces are
    // escaped in the last only.
    const char *text = "it's a \\ path\n\t\"$[x]{y}\"";
    EXPECT_EQ(written_by([&](FILE *s) { quote_single_escaped_to_stream(s, text); }),
              "'it\\'s a \\\\ path\n\t\"$[x]{y}\"'");
    EXPECT_EQ(written_by([&](FILE *s) { quote_single_newline_escaped_to_stream(s, text); }),
              "'it\\'s a \\\\ path\\n\t\"$[x]{y}\"'");
    EXPECT_EQ(written_by([&](FILE *s) { quote_double_escaped_to_stream(s, text); }),
              "\"it's a \\\\ path\\n\\t\\\"\\$\\[x\\]\\{y\\}\\\"\"");
    EXPECT_EQ(written_by([&](FILE *s) { quote_double_escaped_to_stream(s, "\v\f\r!"); }),
              "\"\\v\\f\\r!\"");
    EXPECT_EQ(written_by([&](FILE *s) { quote_single_escaped_to_stream(s, ""); }), "''");
    // A carriage return ends a source line for python, a control-Z ends a
    // sourced file for tcl: both are escaped in those forms only.
    EXPECT_EQ(written_by([&](FILE *s) { quote_single_escaped_to_stream(s, "a\rb\x1a"); }),
              "'a\rb\x1a'");
    EXPECT_EQ(written_by([&](FILE *s) { quote_single_newline_escaped_to_stream(s, "a\rb\x1a"); }),
              "'a\\rb\x1a'");
    // The literal is split because \x1a1 would be read as one hex escape. In the result, \032 uses
    // its full three digits, so the 1 behind it stays a separate character.
    EXPECT_EQ(written_by([&](FILE *s) { quote_double_escaped_to_stream(s, "a\x1a" "1"); }),
              "\"a\\0321\"");
}

// ---------------------------------------------------------------------------
// Relative paths.

TEST_F(QuoteTest, MakeRelative)
{
    struct relative_case {
        const char *path;
        const char *prefix;
        const char *relative;
    };
    // Only whole directories are shared. "a/bc" has the bytes of "a/b" in common with the prefix,
    // yet it is a sibling and becomes "../bc". "a/b" without its slash is likewise named from the
    // parent, while "a/b/" is the prefix itself and gives an empty text.
    const relative_case cases[] = {
        {"a/b/c", nullptr, "a/b/c"},
        {"a/b/c", "", "a/b/c"},
        {"a/b/c", "a/b/", "c"},
        {"a/b/c/d", "a/b/", "c/d"},
        {"a/b/", "a/b/", ""},
        {"a/b", "a/b/", "../b"},
        {"a/x/y", "a/b/", "../x/y"},
        {"a/bc", "a/b/", "../bc"},
        {"c/d", "a/b/", "../../c/d"},
        {"top", "a/b/", "../../top"},
    };
    for (const relative_case &each : cases) {
        text_buf buffer;
        tbuf_scope release(buffer);
        // Earlier contents of the buffer must not get into the result.
        tbuf_append_text(&buffer, "junk");
        const char *relative = quote_make_relative(each.path, -1, &buffer, each.prefix, -1);
        EXPECT_STREQ(relative, each.relative) << each.path << " in " << each.prefix;
    }
}

TEST_F(QuoteTest, MakeRelativeWithCountedTexts)
{
    // One buffer serves all four calls, and each result is compared before the next call can
    // overwrite it.
    text_buf buffer;
    tbuf_scope release(buffer);
    // Only the first six bytes of the path count, and the text given back
    // ends with them.
    EXPECT_STREQ(quote_make_relative("a/b/cdef", 6, &buffer, "a/b/", -1), "cd");
    EXPECT_STREQ(quote_make_relative("a/x/cdef", 6, &buffer, "a/b/", -1), "../x/cd");
    EXPECT_STREQ(quote_make_relative("a/b/cdef", 6, &buffer, nullptr, -1), "a/b/cd");
    // Only the first four bytes of the prefix count.
    EXPECT_STREQ(quote_make_relative("a/b/c", -1, &buffer, "a/b/zzz", 4), "c");
}

TEST_F(QuoteTest, RelativePathIsQuotedAndNeverEmpty)
{
    struct relative_case {
        const char *path;
        long length;
        const char *prefix;
        const char *shown;
    };
    // Where the plain relative path would be empty, "./" is shown. When quotes are needed they
    // enclose the leading "../" as well.
    const relative_case cases[] = {
        {"a/b/", -1, "a/b/", "./"},
        {"a/b", -1, "a/b/", "../b"},
        {"a/b/t\tab", -1, "a/b/", "\"t\\tab\""},
        {"a/c\"d", -1, "a/b/", "\"../c\\\"d\""},
        {"a/b/cdef", 6, "a/b/", "cd"},
        {"a/b/c", -1, nullptr, "a/b/c"},
    };
    for (const relative_case &each : cases) {
        text_buf out;
        tbuf_scope release(out);
        tbuf_append_text(&out, "junk");
        EXPECT_STREQ(quote_relative_path(each.path, each.length, &out, each.prefix), each.shown)
            << each.path;
        // The shown text must also be what the buffer holds, in place of the junk.
        EXPECT_EQ(text_of(out), each.shown);
    }

    EXPECT_EQ(written_by([](FILE *s) {
                  quote_write_relative_path("a/b/t\tx", -1, "a/b/", -1, s, '\n');
              }),
              "\"t\\tx\"\n");
    // Seven bytes of the path end after the first x, so yz is dropped. The NUL terminator leaves
    // the tab raw, and the expected nine bytes are the eight of the path plus that NUL.
    EXPECT_EQ(written_by([](FILE *s) {
                  quote_write_relative_path("a/x/t\txyz", 7, "a/b/", -1, s, '\0');
              }),
              std::string("../x/t\tx\0", 9));
}
