/*
 * Checks the colour module from outside, through its public calls: specifications to escapes,
 * switch values to 0, 1 or -1, the program-wide key, and coloured printing. Most tests walk a
 * table of inputs and expected results, and fatal cases run as death tests that check exit status
 * and message. Automatic colour depends on process-wide state, namely the environment, the pager
 * colour setting and descriptor 1, so the tests set what they need and put back the globals and
 * the descriptor they change.
 */
#include "base/output/color.h"
#include "base/output/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/config/settings.h"
#include "base/output/pager_in_use.h"
#include "base/testing/test_support.h"

namespace {

using test_support::scoped_env;

// Reads a NUL-terminated specification and returns its escape, checking on the way that the
// returned pointer is the end of the text.
std::string spec(const char *value)
{
    char out[color_max_text];
    // Filling the buffer with a byte other than NUL means that a NUL found at the end was written
    // by the call and not left there by chance.
    memset(out, 'x', sizeof(out));
    char *end = color_read_spec(value, "color.test", out);
    EXPECT_EQ(*end, '\0') << value;
    EXPECT_EQ(end, out + strlen(out)) << value;
    return out;
}

TEST(ColorSpec, SpecificationsGiveTheirEscapes)
{
    struct {
        const char *value;
        const char *expected;
    } cases[] = {
        // Any beginning of the reset word, the empty text included.
        {"", "\033[m"},
        {"r", "\033[m"},
        {"res", "\033[m"},
        {"reset", "\033[m"},
        {"RESET", "\033[m"},
        {"ReS", "\033[m"},
        // Colour words: the first colour is the foreground, the second the
        // background; "normal" leaves its colour unchanged.
        {"black", "\033[30m"},
        {"red", "\033[31m"},
        {"green", "\033[32m"},
        {"yellow", "\033[33m"},
        {"blue", "\033[34m"},
        {"magenta", "\033[35m"},
        {"cyan", "\033[36m"},
        {"white", "\033[37m"},
        {"Red", "\033[31m"},
        {"red green", "\033[31;42m"},
        {"normal red", "\033[41m"},
        {"red normal", "\033[31m"},
        {"normal", ""},
        {"normal normal", ""},
        {"  ", ""},
        // Numbers: 0..7 in the short form, 8..255 in the 256-colour form,
        // -1 as "normal".
        {"0", "\033[30m"},
        {"7", "\033[37m"},
        {"8", "\033[38;5;8m"},
        {"42", "\033[38;5;42m"},
        {"208", "\033[38;5;208m"},
        {"255", "\033[38;5;255m"},
        {"007", "\033[37m"},
        {"-1", ""},
        {"-1 3", "\033[43m"},
        {"red 208", "\033[31;48;5;208m"},
        {"100 9", "\033[38;5;100;48;5;9m"},
        {"blue 0", "\033[34;40m"},
        // Attributes, in ascending order of their codes, each once.
        {"bold", "\033[1m"},
        {"dim", "\033[2m"},
        {"ul", "\033[4m"},
        {"blink", "\033[5m"},
        {"reverse", "\033[7m"},
        {"BOLD", "\033[1m"},
        {"bold bold", "\033[1m"},
        {"reverse bold ul", "\033[1;4;7m"},
        {"red green bold", "\033[1;31;42m"},
        {"bold normal blue", "\033[1;44m"},
        {"dim normal", "\033[2m"},
        // Any white space separates words.
        {"\tbold\nred\r green  ", "\033[1;31;42m"},
        // The longest escape there is.
        {"reverse blink ul dim bold 255 255", "\033[1;2;4;5;7;38;5;255;48;5;255m"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(spec(c.value), c.expected) << '"' << c.value << '"';
    // Ties the constant to the longest case of the table: 30 characters, made of two for the
    // opening, nine for five attributes, two colours of eight, a semicolon before each and the
    // final 'm', plus the NUL.
    EXPECT_EQ(strlen("\033[1;2;4;5;7;38;5;255;48;5;255m") + 1, color_max_text);
}

// The bytes after the length would change the result or be fatal if they were read: "red bogus"
// cut at 4 is "red " with a trailing space, and "12345" cut at 3 is colour 123.
TEST(ColorSpec, OnlyTheGivenLengthIsRead)
{
    struct {
        const char *value;
        size_t length;
        const char *expected;
    } cases[] = {
        {"red green", 3, "\033[31m"},
        {"reset", 0, "\033[m"},
        {"resetting", 5, "\033[m"},
        {"bold red", 4, "\033[1m"},
        {"12345", 3, "\033[38;5;123m"},
        {"red bogus", 4, "\033[31m"},
    };
    for (const auto &c : cases) {
        char out[color_max_text];
        char *end = color_read_spec_len(c.value, c.length, "color.test", out);
        EXPECT_EQ(std::string(out), c.expected) << c.value << " / " << c.length;
        // The end pointer is measured against the expected text, so it must follow what was
        // written and not the length of the input.
        EXPECT_EQ(end, out + strlen(c.expected));
    }
}

TEST(ColorSpecDeathTest, BadSpecificationsAreFatal)
{
    const char *bad[] = {
        "bright",       // no such word
        "red bogus",    // one bad word among good ones
        "resets",       // longer than the reset word
        "red green blue", // a third colour
        "normal normal normal",
        "256",          // out of range
        "-2",
        "1000000000000",
        "12x",          // a number must span the whole word
        "x12",
        "-",
        "+5",
        "bo",           // attribute words are not abbreviated
        "redgreen",
    };
    for (const char *value : bad) {
        char out[color_max_text];
        // The statement runs in a child process, so the fatal exit does not end the test program.
        // The pattern is matched against the child's standard error, and the escaped dot stands
        // for the literal one in the key.
        EXPECT_EXIT(color_read_spec(value, "color.test", out), testing::ExitedWithCode(128),
                    "^fatal: .*'color\\.test'")
            << value;
    }
    // The message quotes only the given length of the value.
    EXPECT_EXIT(
        {
            char out[color_max_text];
            color_read_spec_len("red blah tail", 8, "color.slot", out);
        },
        testing::ExitedWithCode(128), "^fatal: [^\n]*'red blah'[^\n]*'color\\.slot'\n$");
}

// Each case states whether there is a terminal, so descriptor 1 is not consulted and the results
// do not depend on how the tests are run.
TEST(ColorSwitch, WordsAndBooleans)
{
    // The automatic cases need a terminal type that can show colours; the one inherited from the
    // environment might be missing or plain.
    scoped_env terminal("TERM", "xterm");
    scoped_env in_use(pager_in_use_variable, nullptr);
    struct {
        const char *key;
        const char *value;
        int terminal;
        int expected;
    } cases[] = {
        {nullptr, "never", 1, 0},
        {nullptr, "NEVER", 1, 0},
        {nullptr, "always", 0, 1},
        {nullptr, "Always", 0, 1},
        {nullptr, "auto", 1, 1},
        {nullptr, "auto", 0, 0},
        {"color.ui", "always", 0, 1},
        {"color.ui", "never", 1, 0},
        {"color.ui", "auto", 0, 0},
        // Without a key other words are not recognised.
        {nullptr, "true", 1, -1},
        {nullptr, "sometimes", 1, -1},
        {nullptr, "", 1, -1},
        {nullptr, nullptr, 1, -1},
        // With a key: a boolean, true meaning automatic.
        {"color.ui", "false", 1, 0},
        {"color.ui", "0", 1, 0},
        {"color.ui", "", 1, 0},
        {"color.ui", "true", 1, 1},
        {"color.ui", "true", 0, 0},
        {"color.ui", "yes", 1, 1},
        {"color.ui", "1", 0, 0},
        {"color.ui", nullptr, 1, 1},
        {"color.ui", nullptr, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(color_read_switch(c.key, c.value, c.terminal), c.expected)
            << (c.key ? c.key : "(none)") << " " << (c.value ? c.value : "(none)") << " "
            << c.terminal;
}

// The same word without a key gives -1 in the test above; with a key it goes on to the boolean
// parser, whose failure must name the key.
TEST(ColorSwitchDeathTest, BadBooleanWithAKeyIsFatal)
{
    EXPECT_EXIT(color_read_switch("color.ui", "sometimes", 1), testing::ExitedWithCode(128),
                "color\\.ui");
}

// Varies the four inputs of the automatic decision together: terminal, terminal type, pager in use
// and colour wanted in the pager. A real terminal outweighs an unwanted pager colour, but neither
// terminal nor pager makes up for a plain type.
TEST(ColorSwitch, AutomaticNeedsATerminalOrThePagerAndAColourTerminalType)
{
    // This is a plain global that the loop overwrites for each case, so its value is kept and
    // restored for later tests.
    int saved_pager_colour = pager_colour_setting;
    struct {
        int terminal;
        const char *term;
        const char *pager_in_use;
        int pager_colour;
        int expected;
    } cases[] = {
        {1, "xterm", nullptr, 1, 1},
        {1, "vt100", nullptr, 0, 1},
        {0, "xterm", nullptr, 1, 0},
        // The pager counts only when colour is wanted there.
        {0, "xterm", "true", 1, 1},
        {0, "xterm", "true", 0, 0},
        {0, "xterm", "false", 1, 0},
        {0, "xterm", "0", 1, 0},
        {1, "xterm", "true", 0, 1},
        // The terminal type must be known and not the plain one, exactly.
        {1, nullptr, nullptr, 1, 0},
        {1, "dumb", nullptr, 1, 0},
        {0, "dumb", "true", 1, 0},
        {1, "", nullptr, 1, 1},
        {1, "DUMB", nullptr, 1, 1},
        {1, "dumb-ish", nullptr, 1, 1},
    };
    for (const auto &c : cases) {
        scoped_env terminal("TERM", c.term);
        scoped_env in_use(pager_in_use_variable, c.pager_in_use);
        pager_colour_setting = c.pager_colour;
        EXPECT_EQ(color_read_switch(nullptr, "auto", c.terminal), c.expected)
            << c.terminal << " " << (c.term ? c.term : "(unset)") << " "
            << (c.pager_in_use ? c.pager_in_use : "(unset)") << " " << c.pager_colour;
        // A true boolean means automatic, so every case must give the same answer by this second
        // path.
        EXPECT_EQ(color_read_switch("color.ui", "true", c.terminal), c.expected);
    }
    pager_colour_setting = saved_pager_colour;
}

// Passes -1 so that the code tests descriptor 1 itself, which is pointed at something that is not
// a terminal for the duration of the calls.
TEST(ColorSwitch, UntestedTerminalLooksAtStandardOutput)
{
    scoped_env terminal("TERM", "xterm");
    scoped_env in_use(pager_in_use_variable, nullptr);
    // Buffered text has to go out before descriptor 1 is switched, or a later flush could send it
    // to /dev/null.
    out_flush();
    int saved = dup(1);
    ASSERT_GE(saved, 0);
    int file = open("/dev/null", O_WRONLY);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, 1), 1);
    // Descriptor 1 now refers to the same open file, so this extra descriptor is no longer needed.
    close(file);
    // Results are kept in variables and checked after descriptor 1 is restored, so that a failure
    // message is not lost in /dev/null.
    int to_file = color_read_switch(nullptr, "auto", -1);
    int with_key = color_read_switch("color.ui", nullptr, -1);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(to_file, 0);
    EXPECT_EQ(with_key, 0);
    // "always" is decided by the word alone, whatever descriptor 1 is.
    EXPECT_EQ(color_read_switch(nullptr, "always", -1), 1);
}

TEST(ColorSwitch, ProgramWideKey)
{
    scoped_env terminal("TERM", "xterm");
    int saved = default_colour_mode;
    EXPECT_EQ(color_config_default("color.ui", "always", nullptr), 0);
    EXPECT_EQ(default_colour_mode, 1);
    EXPECT_EQ(color_config_default("color.ui", "false", nullptr), 0);
    EXPECT_EQ(default_colour_mode, 0);
    // Other keys go on to the default callback and leave the switch alone.
    int saved_pager_colour = pager_colour_setting;
    // Shows that the default callback really received the key: the pager setting it looks after
    // becomes 0.
    EXPECT_EQ(color_config_default("color.pager", "false", nullptr), 0);
    EXPECT_EQ(pager_colour_setting, 0);
    // The key must match as a whole. Had "color.uix" been taken for the switch, "always" would
    // have turned the 0 left by the earlier step into 1.
    EXPECT_EQ(color_config_default("color.uix", "always", nullptr), 0);
    EXPECT_EQ(default_colour_mode, 0);
    pager_colour_setting = saved_pager_colour;
    default_colour_mode = saved;
}

// Each colour is printed through the plain or the line form, with the exact bytes compared. An
// empty colour must leave out the reset as well as the escape.
TEST(ColorPrint, ColourTextResetAndTrailingText)
{
    struct {
        int line;
        const char *colour;
        const char *expected;
    } cases[] = {
        {0, "\033[31m", "\033[31mon branch 7\033[m"},
        {1, "\033[31m", "\033[31mon branch 7\033[m\n"},
        {0, "", "on branch 7"},
        {1, "", "on branch 7\n"},
        {1, "\033[1;38;5;208m", "\033[1;38;5;208mon branch 7\033[m\n"},
    };
    for (const auto &c : cases) {
        // A temporary file is neither standard output nor standard error, so the text goes through
        // the C runtime and can be read back from the stream.
        FILE *stream = tmpfile();
        ASSERT_NE(stream, nullptr);
        int printed = c.line ? color_fprintf_line(stream, c.colour, "on %s %d", "branch", 7)
                             : color_fprintf(stream, c.colour, "on %s %d", "branch", 7);
        EXPECT_EQ(test_support::stream_text(stream), c.expected);
        // The count covers escapes and newline too: for red with a newline it is 5 + 11 + 3 + 1 =
        // 20.
        EXPECT_EQ(printed, static_cast<int>(strlen(c.expected)));
        fclose(stream);
    }
}

} // namespace
