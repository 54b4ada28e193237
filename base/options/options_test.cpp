/*
 * Checks the option parser by running short command lines against option tables and comparing the
 * returned status, the kept words, the printed text and the stored values. For table-driven rows,
 * check_cases builds a fresh parse_state and full_table, run_step does one start, step and finish
 * round with both output streams captured, and render turns the changed fields into one string to
 * compare. Tests that need other callbacks or layouts build small tables of their own. Calls that
 * end the process run in death-test children, several through parse_and_exit. Tables hold raw
 * pointers into the state they fill, so that state must outlive them.
 */
#include "base/options/options.h"

#include <gtest/gtest.h>

#include "base/report/report.h"
#include "base/testing/file_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char *const test_usage[] = {"test-cmd [options] <args>", nullptr};

// Only the addresses of these two matter. They give the pointer option a start and a target that
// differ from each other and from null, so setting it, negating it and leaving it alone can be
// told apart.
int marker_target;
int pointer_initial;

// Everything the test table stores into.
struct parse_state {
    // Starts with a bit already set, so the tests can tell adding a bit from assigning one:
    // setting 4 gives 1 | 4 = 5, and clearing it again gives back 1.
    int bits = 1;
    // Both low bits are set, so the negated-bit option has something to clear: 3 without bit 1 is
    // 2, and its "--no-" form brings back 3.
    int keep = 3;
    int count = 0;
    // The integers that start at -1 do so because 0 is a real result: "--no-fast" and
    // "--no-unified" store 0, which would look untouched if the field began at 0.
    int mode = -1;
    int number = -1;
    int depth = -1;
    int force = 0;
    int dashless = 0;
    int remove = 0;
    void *pointer = &pointer_initial;
    // Not null at the start, so that "--no-message", which stores null, is visible as a change.
    const char *text = "init";
    const char *mark = nullptr;
    const char *format = nullptr;
    const char *file = nullptr;
    const char *editor = nullptr;
    const char *remote = nullptr;
    // Calls are appended without a separator, so two pings read "ping(null,0)ping(null,0)". The
    // string keeps their order as well as their number.
    std::string log;
};

// Logs "name(argument,unset)"; the argument "bad" is refused.
int record_call(const opt_desc *option, const char *argument, int unset)
{
    // Entries that use this callback must pass the whole parse_state as their value, not one of
    // its fields, or this cast is wrong.
    parse_state *state = static_cast<parse_state *>(option->value);
    // The number entry has no long name, so "number" stands in for it. The call is logged before
    // the argument is judged, which is why a refused "--call=bad" still leaves "call(bad,0)" in
    // the state.
    state->log += std::string(option->long_name ? option->long_name : "number") + "(" +
                  (argument ? argument : "null") + "," + std::to_string(unset) + ")";
    return argument && !strcmp(argument, "bad") ? report_error("bad call") : 0;
}

// Builds one entry or more for each kind of option the shared cases use. The last field of an
// entry depends on its type: a bit to set or clear, a value to store, or a pointer cast to an
// integer, such as the default text "short". Order matters to the expectations: the ambiguity
// message for "--no" names the last two negatable long options, remove and secret, and the help
// test expects "-a, --all" as the first row.
std::vector<opt_desc> full_table(parse_state &s)
{
    return {
        opt_entry_bit('a', "all", &s.bits, "set bit 4", 4),
        {opt_type_negbit, 'n', "keep", &s.keep, nullptr, "clear bit 1", opt_flag_no_arg, nullptr, 1},
        opt_entry_count('v', "verbose", &s.count, "more output"),
        opt_entry_set_int('F', "fast", &s.mode, "mode 3", 3),
        {opt_type_set_ptr, 0, "marker", &s.pointer, nullptr, "point at the marker", opt_flag_no_arg,
         nullptr, reinterpret_cast<intptr_t>(&marker_target)},
        opt_entry_text(0, "mark", &s.mark, "name", "a mark"),
        opt_entry_text('m', "message", &s.text, "text", "the message"),
        {opt_type_text, 'p', "format", &s.format, "style", "output style", opt_flag_optional_arg,
         nullptr, reinterpret_cast<intptr_t>("short")},
        opt_entry_integer('U', "unified", &s.number, "n", "context lines"),
        {opt_type_integer, 0, "depth", &s.depth, "n", "depth", opt_flag_optional_arg, nullptr, 5},
        opt_entry_callback('c', "call", &s, "arg", "call back", record_call),
        {opt_type_callback, 'C', "ping", &s, nullptr, "ping", opt_flag_no_arg, record_call, 0},
        opt_entry_filename('o', "output", &s.file, "file", "write here"),
        {opt_type_text, 'e', "editor", &s.editor, "program", "editor", opt_flag_last_default,
         nullptr, reinterpret_cast<intptr_t>("vi")},
        {opt_type_bit, 'f', "force", &s.force, nullptr, "force", opt_flag_no_arg | opt_flag_no_negate,
         nullptr, 1},
        {opt_type_passthrough, 0, "keep-going", nullptr, nullptr, "passed on", opt_flag_no_arg,
         nullptr, 0},
        {opt_type_number, 0, nullptr, &s, nullptr, "count", 0, record_call, 0},
        {opt_type_set_int, 'x', nullptr, &s.dashless, nullptr, "dash-less",
         opt_flag_no_arg | opt_flag_no_negate | opt_flag_dashless, nullptr, 1},
        opt_entry_text(0, "remote", &s.remote, "name", "remote"),
        opt_entry_count(0, "remove", &s.remove, "remove"),
        {opt_type_bit, 0, "secret", &s.bits, nullptr, "hidden", opt_flag_no_arg | opt_flag_hidden,
         nullptr, 8},
        opt_entry_end(),
    };
}

// The fields that differ from their initial values, in table order.
std::string render(const parse_state &s)
{
    // A default-constructed state is the baseline, so a changed initial value in parse_state is
    // picked up here without further edits. An option that is set and then undone renders as
    // nothing.
    parse_state initial;
    std::string out;
    auto add = [&out](const std::string &item) {
        if (!out.empty())
            out += ' ';
        out += item;
    };
    // Turns null into the word "null", since building a std::string from a null pointer is
    // undefined.
    auto text = [](const char *value) { return std::string(value ? value : "null"); };
    if (s.bits != initial.bits)
        add("bits=" + std::to_string(s.bits));
    if (s.keep != initial.keep)
        add("keep=" + std::to_string(s.keep));
    if (s.count != initial.count)
        add("count=" + std::to_string(s.count));
    if (s.mode != initial.mode)
        add("mode=" + std::to_string(s.mode));
    // Anything that is neither the initial pointer nor the marker prints as "null"; the cases
    // reach this only through "--no-marker".
    if (s.pointer != initial.pointer)
        add(std::string("pointer=") + (s.pointer == &marker_target ? "marker" : text(nullptr)));
    if (s.mark)
        add("mark=" + text(s.mark));
    // The null test must come first, because strcmp may not be given null. An empty text still
    // counts as a change and prints "text=".
    if (!s.text || strcmp(s.text, initial.text))
        add("text=" + text(s.text));
    if (s.format)
        add("format=" + text(s.format));
    if (s.number != initial.number)
        add("number=" + std::to_string(s.number));
    if (s.depth != initial.depth)
        add("depth=" + std::to_string(s.depth));
    if (s.file)
        add("file=" + text(s.file));
    if (s.editor)
        add("editor=" + text(s.editor));
    if (s.force)
        add("force=" + std::to_string(s.force));
    if (s.dashless)
        add("dashless=" + std::to_string(s.dashless));
    if (s.remote)
        add("remote=" + text(s.remote));
    if (s.remove)
        add("remove=" + std::to_string(s.remove));
    if (!s.log.empty())
        add(s.log);
    return out;
}

// Strings are copied in here, so the result stays valid after run_step has released its argument
// vector and the words the parser made.
struct parse_result {
    int status;
    std::vector<std::string> words; // the output words, or the unknown word
    std::string out;
    std::string err;
};

// Runs a single parse step rather than opt_parse_args, so errors and help requests come back as a
// status instead of ending the process. Status 0 means parsing finished, 1 an unknown option, and
// -1 an error or printed help; for -1 the word list stays empty.
parse_result run_step(const opt_desc *table, const std::vector<const char *> &args, int flags,
                      const char *prefix = nullptr)
{
    // Held in a variable because its address is needed again at the end: the clean-up tells given
    // words from words the parser made by comparing pointers, not text.
    const char *program = "test-cmd";
    // The parser rearranges the vector it is given, so it works on a copy. The caller's args stay
    // as they were, and the clean-up below relies on that.
    std::vector<const char *> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // Taken before the null is appended, because the count must not include the terminator. With
    // args {"-m", "msg"} argc is 3 and the vector has 4 slots.
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    parse_result result;
    opt_parse_context context;
    opt_start_parse(&context, argc, argv.data(), prefix, flags);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    result.status = opt_parse_step(&context, table, test_usage);
    // Both captures end before the first expectation in this function, so a failure message is not
    // swallowed into the captured text.
    result.out = test_support::captured_stdout();
    result.err = testing::internal::GetCapturedStderr();
    if (result.status == 0) {
        // Finishing moves the kept words to the front of argv and returns how many there are; the
        // check after the loop makes sure a null follows them. For "one -v two" the front becomes
        // "one", "two", null.
        int count = opt_finish_parse(&context);
        for (int i = 0; i < count; i++)
            result.words.push_back(argv[i]);
        EXPECT_EQ(argv[count], nullptr);
    } else if (result.status == 1) {
        // The step stops at the unknown word, leaving it first among the context's remaining
        // words. For "-vQa" this is "-Qa": the letters before Q have been applied and those after
        // it have not.
        result.words.push_back(context.words[0]);
    }
    // A word the parser made (an unknown letter with those after it) took
    // the place of a given one; it is the caller's to free.
    for (const char *word : argv)
        if (word && word != program && std::find(args.begin(), args.end(), word) == args.end())
            free(const_cast<char *>(word));
    return result;
}

// Rows are filled by position, so the order of the members is part of every table below. The last
// three have defaults and can be left off; a row that needs a prefix must spell out the error and
// flags before it.
struct parse_case {
    std::vector<const char *> args;
    int status;                     // what the step returns
    std::vector<std::string> words; // kept words (status 0) or the unknown word (status 1)
    std::string state;              // render() of the values afterwards
    std::string error = {};         // message expected on standard error, before the usage
    int flags = 0;
    const char *prefix = nullptr;
};

// Makes the label for a failing row, for example " [-m] [msg]". The brackets keep empty arguments
// and spaces visible.
std::string describe(const std::vector<const char *> &args)
{
    std::string out;
    for (const char *arg : args)
        out += std::string(" [") + arg + "]";
    return out;
}

void check_cases(const std::vector<parse_case> &cases)
{
    for (const parse_case &c : cases) {
        SCOPED_TRACE(describe(c.args));
        parse_state state;
        // Rebuilt for each row because its entries point into this row's state; sharing either
        // would let one row's values leak into the next.
        std::vector<opt_desc> table = full_table(state);
        parse_result result = run_step(table.data(), c.args, c.flags, c.prefix);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        // With an expected error only the start of standard error is compared, since the whole
        // usage text follows it, and the words are not compared at all. Finding the text at
        // position 0 with rfind(..., 0) is a starts-with test.
        if (c.error.empty()) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.words, c.words);
        } else {
            // The message, then the usage.
            EXPECT_EQ(result.err.rfind("error: " + c.error + "\nusage: test-cmd", 0), 0u)
                << result.err;
        }
        // Also compared after an error: options handled before the failing one keep their effect,
        // as in "-v -U", which fails but leaves count=1.
        EXPECT_EQ(render(state), c.state);
    }
}

// Covers storing and negating for the types in the table. Negation resets instead of undoing one
// step: "-vv --no-verbose -v" counts 2, then 0, then 1. A required argument takes the next word
// even when it looks like an option, so "--message -v" stores "-v" and leaves the count alone.
TEST(OptParse, TypesStoreTheirValues)
{
    check_cases({
        {{}, 0, {}, ""},
        {{"-a"}, 0, {}, "bits=5"},
        {{"--all"}, 0, {}, "bits=5"},
        {{"-a", "--no-all"}, 0, {}, ""},
        {{"--keep"}, 0, {}, "keep=2"},
        {{"-n", "--no-keep"}, 0, {}, ""},
        {{"-v", "--verbose", "-v"}, 0, {}, "count=3"},
        {{"-vv", "--no-verbose", "-v"}, 0, {}, "count=1"},
        {{"-F"}, 0, {}, "mode=3"},
        {{"--fast", "--no-fast"}, 0, {}, "mode=0"},
        {{"--marker"}, 0, {}, "pointer=marker"},
        {{"--no-marker"}, 0, {}, "pointer=null"},
        {{"-m", "msg"}, 0, {}, "text=msg"},
        {{"-mmsg"}, 0, {}, "text=msg"},
        {{"--message=a=b"}, 0, {}, "text=a=b"},
        {{"--message", "-v"}, 0, {}, "text=-v"},
        {{"--message="}, 0, {}, "text="},
        {{"--no-message"}, 0, {}, "text=null"},
        {{"-U5"}, 0, {}, "number=5"},
        {{"-U", "-3"}, 0, {}, "number=-3"},
        {{"--unified=12"}, 0, {}, "number=12"},
        {{"--no-unified"}, 0, {}, "number=0"},
        {{"--depth"}, 0, {}, "depth=5"},
        {{"--depth=2"}, 0, {}, "depth=2"},
        {{"--call=x"}, 0, {}, "call(x,0)"},
        {{"-c", "y"}, 0, {}, "call(y,0)"},
        {{"--no-call"}, 0, {}, "call(null,1)"},
        {{"-C", "--ping"}, 0, {}, "ping(null,0)ping(null,0)"},
        {{"-f"}, 0, {}, "force=1"},
        {{"--secret"}, 0, {}, "bits=9"},
        // An exact name wins over the longer name it abbreviates.
        {{"--mark", "m"}, 0, {}, "mark=m"},
        {{"--marke"}, 0, {}, "pointer=marker"},
    });
}

TEST(OptParse, OptionalAndDefaultedArguments)
{
    check_cases({
        // An optional argument is only taken when attached.
        {{"--format"}, 0, {}, "format=short"},
        {{"--format=long"}, 0, {}, "format=long"},
        {{"--format", "long"}, 0, {"long"}, "format=short"},
        {{"-p"}, 0, {}, "format=short"},
        {{"-plong"}, 0, {}, "format=long"},
        {{"-p", "long"}, 0, {"long"}, "format=short"},
        // The default stands in only for a missing last word.
        {{"-e"}, 0, {}, "editor=vi"},
        {{"--editor"}, 0, {}, "editor=vi"},
        {{"-e", "nano"}, 0, {}, "editor=nano"},
        {{"-m"}, -1, {}, "", "switch 'm' requires a value"},
        {{"--message"}, -1, {}, "", "option 'message' requires a value"},
        {{"-v", "-U"}, -1, {}, "count=1", "switch 'U' requires a value"},
    });
}

// Letters in one word are applied from left to right until one takes an argument and swallows the
// rest. In "-vma" the "a" is therefore the message and not the all option. A run of digits goes to
// the number entry as one argument, and letters after it carry on: "-a12v" gives the bit, number
// 12, and then one count.
TEST(OptParse, GroupedShortOptionsAndNumbers)
{
    check_cases({
        {{"-avF"}, 0, {}, "bits=5 count=1 mode=3"},
        // A letter that takes an argument uses the rest of its word, or the
        // next word when it ends the word.
        {{"-amx", "w"}, 0, {"w"}, "bits=5 text=x"},
        {{"-am", "x", "w"}, 0, {"w"}, "bits=5 text=x"},
        {{"-vma"}, 0, {}, "count=1 text=a"},
        {{"-12"}, 0, {}, "number(12,0)"},
        {{"-a12v"}, 0, {}, "bits=5 count=1 number(12,0)"},
        {{"-U3x"}, -1, {}, "", "switch 'U' expects a numerical value"},
    });
}

// The prefix "sub/" is put before relative names only. An absolute path, the single dash and an
// empty name stay as typed, and the negated form leaves the field null, so nothing is rendered.
TEST(OptParse, FileNamesAreMadeRelativeToThePrefix)
{
    check_cases({
        {{"-o", "out"}, 0, {}, "file=sub/out", "", 0, "sub/"},
        {{"--output=a\\b"}, 0, {}, "file=sub/a\\b", "", 0, "sub/"},
        {{"-o", "/abs/out"}, 0, {}, "file=/abs/out", "", 0, "sub/"},
        // A drive letter means nothing on this host.
        {{"-o", "C:/out"}, 0, {}, "file=sub/C:/out", "", 0, "sub/"},
        {{"-o", "-"}, 0, {}, "file=-", "", 0, "sub/"},
        {{"--output="}, 0, {}, "file=", "", 0, "sub/"},
        {{"-o", "out"}, 0, {}, "file=out"},
        {{"--no-output"}, 0, {}, "", "", 0, "sub/"},
    });
}

// A unique beginning of a long name is enough. The pass-through "keep-going" takes no part in
// this, so "--kee" resolves to keep without being ambiguous. Values are range-checked as well as
// parsed: 99999999999 is all digits but does not fit a 32-bit int, and is refused like "3x".
TEST(OptParse, AbbreviationsAndNegation)
{
    check_cases({
        {{"--verb"}, 0, {}, "count=1"},
        {{"-vv", "--no-verb"}, 0, {}, ""},
        {{"--kee"}, 0, {}, "keep=2"},
        // Two names sharing four letters: four are ambiguous, five decide.
        {{"--remo"}, -1, {}, "", "ambiguous option: remo (could be --remote or --remove)"},
        {{"--remo=x"}, -1, {}, "", "ambiguous option: remo (could be --remote or --remove)"},
        {{"--remot=x"}, 0, {}, "remote=x"},
        {{"--remot", "x"}, 0, {}, "remote=x"},
        {{"--remov"}, 0, {}, "remove=1"},
        {{"--remov=x"}, -1, {}, "", "option 'remove' takes no value"},
        {{"--verbose=x"}, -1, {}, "", "option 'verbose' takes no value"},
        {{"--ping=x"}, -1, {}, "", "option 'ping' takes no value"},
        {{"--no-message=x"}, -1, {}, "", "option 'no-message' takes no value"},
        // An option that cannot be negated has no negated form to match.
        {{"--no-force"}, 1, {"--no-force"}, ""},
        // "--n" and "--no" abbreviate every negated form at once.
        {{"--no"}, -1, {}, "", "ambiguous option: no (could be --no-remove or --no-secret)"},
        {{"--no-rem"}, -1, {}, "", "ambiguous option: no-rem (could be --no-remote or --no-remove)"},
        {{"--no-mes"}, 0, {}, "text=null"},
        {{"--no-verb=x"}, 1, {"--no-verb=x"}, ""},
        {{"--forc"}, 0, {}, "force=1"},
        {{"--unified=3x"}, -1, {}, "", "option 'unified' expects a numerical value"},
        {{"--unified=99999999999"}, -1, {}, "", "option 'unified' expects a numerical value"},
        {{"--call=bad"}, -1, {}, "call(bad,0)", "bad call"},
        // A name followed by other letters is no match and no abbreviation.
        {{"--allx"}, 1, {"--allx"}, ""},
        {{"--=x"}, 1, {"--=x"}, ""},
    });
}

// Shows how each flag changes what is left in the vector. By default the command name and the
// first "--" are dropped; separate flags keep them. The dash-less option matches a whole word
// only, so "x" is consumed while "xy" stays.
TEST(OptParse, WordsAndTheEndOfOptions)
{
    check_cases({
        {{"one", "-v", "two"}, 0, {"one", "two"}, "count=1"},
        {{"a", "--", "-v", "b"}, 0, {"a", "-v", "b"}, ""},
        {{"a", "--", "-v"}, 0, {"a", "--", "-v"}, "", "", opt_parse_keep_dashdash},
        {{"-v", "one", "-v"}, 0, {"one", "-v"}, "count=1", "", opt_parse_stop_at_word},
        {{"-v", "one"}, 0, {"test-cmd", "one"}, "count=1", "", opt_parse_keep_command},
        {{"-", "x", "xy"}, 0, {"-", "xy"}, "dashless=1"},
        // Pass-through options go to the output as they were typed, without
        // abbreviation.
        {{"--keep-going", "w"}, 0, {"--keep-going", "w"}, ""},
        {{"--keep-going=x"}, -1, {}, "", "option 'keep-going' takes no value"},
        {{"--keep-go"}, 1, {"--keep-go"}, ""},
        // Unknown options stop the step, or are kept.
        {{"-v", "--bogus", "-v"}, 1, {"--bogus"}, "count=1"},
        {{"-vQa"}, 1, {"-Qa"}, "count=1"},
        {{"-Q"}, 1, {"-Q"}, ""},
        {{"-v", "--bogus", "-vQ", "w", "-a"}, 0, {"--bogus", "-Q", "w"}, "bits=5 count=2", "",
         opt_parse_keep_unknown},
        {{"-h"}, 1, {"-h"}, "", "", opt_parse_no_help},
        {{"--help"}, 1, {"--help"}, "", "", opt_parse_no_help},
    });
}

// Help is a status of -1 with nothing on standard error, which sets it apart from a parse error.
// "-vh" shows that the letter is also recognised inside a group.
TEST(OptParse, HelpRequestsPrintTheUsageOnStandardOutput)
{
    struct help_case {
        std::vector<const char *> args;
        // Whether hidden options should be listed; the row for "--secret" is the one looked for.
        bool full;
    };
    const help_case cases[] = {
        {{"-h"}, false}, {{"-vh"}, false}, {{"--help"}, false}, {{"--help-all"}, true},
    };
    for (const help_case &c : cases) {
        SCOPED_TRACE(describe(c.args));
        parse_state state;
        std::vector<opt_desc> table = full_table(state);
        parse_result result = run_step(table.data(), c.args, 0);
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.rfind("usage: test-cmd [options] <args>\n\n", 0), 0u);
        EXPECT_EQ(result.out.find("--secret") != std::string::npos, c.full);
    }
}

// Compares the whole usage text byte by byte, so a change to widths, blank lines or row order
// shows up here.
TEST(OptParse, UsageLayout)
{
    int flag = 0;
    const char *text = nullptr;
    // The empty string ends the list of alternative command lines. Lines before it get "usage:" or
    // "or:", and those after it are printed as plain text indented by four.
    const char *const usage[] = {"vok thing [options] <path>", "vok thing --list", "",
                                 "Words about the command.", "", "More words.", nullptr};
    // The message row sits on the width limit: 4 spaces plus the 20 characters of "-m, --message
    // <text>" make 24, and a gap of 2 puts the help at column 26. A wider row, such as the rather
    // long option, moves its help to the next line.
    const opt_desc table[] = {
        opt_entry_bool('q', "quiet", &flag, "say less"),
        opt_entry_text('m', "message", &text, "text", "exactly 24 columns"),
        {opt_type_text, 0, "abbrev", &text, "n", "optional long", opt_flag_optional_arg, nullptr, 0},
        {opt_type_text, 'p', nullptr, &text, nullptr, "optional short", opt_flag_optional_arg,
         nullptr, 0},
        {opt_type_text, 0, "order", &text, "(asc|desc)", "literal", opt_flag_literal_arg, nullptr, 0},
        {opt_type_bit, 'z', "verify", &flag, nullptr, "negated form",
         opt_flag_no_arg | opt_flag_show_negated, nullptr, 1},
        {opt_type_number, 0, nullptr, &flag, nullptr, "number", opt_flag_no_arg, opt_cb_verbosity, 0},
        {opt_type_set_int, 'x', nullptr, &flag, nullptr, "dash-less",
         opt_flag_no_arg | opt_flag_no_negate | opt_flag_dashless, nullptr, 1},
        opt_entry_group("Advanced"),
        opt_entry_text(0, "a-rather-long-option", &text, "value", "on the next line"),
        {opt_type_bit, 0, "secret", &flag, nullptr, "hidden", opt_flag_no_arg | opt_flag_hidden,
         nullptr, 1},
        opt_entry_group(""),
        opt_entry_bool(0, "last", &flag, "after an empty group"),
        opt_entry_end(),
    };
    const std::string pad26(26, ' ');
    const std::string body =
        "usage: vok thing [options] <path>\n"
        "   or: vok thing --list\n"
        "\n"
        "    Words about the command.\n"
        "\n"
        "    More words.\n"
        "\n"
        "    -q, --quiet           say less\n"
        "    -m, --message <text>  exactly 24 columns\n"
        "    --abbrev[=<n>]        optional long\n"
        "    -p[...]               optional short\n"
        "    --order (asc|desc)    literal\n"
        "    --no-verify           negated form\n"
        "    -NUM                  number\n"
        "    x                     dash-less\n"
        "\n"
        "Advanced\n"
        "    --a-rather-long-option <value>\n" +
        pad26 + "on the next line\n";
    // Kept apart because it appears only in the full listing. Its entry follows the long option
    // and precedes the empty group, so it belongs between body and tail.
    const std::string hidden = "    --secret              hidden\n";
    // A group with an empty title adds its blank line but no heading. The final newline closes the
    // usage.
    const std::string tail =
        "\n"
        "    --last                after an empty group\n"
        "\n";

    testing::internal::CaptureStdout();
    // Of the last two arguments, the first asks for hidden options too and the second sends the
    // text to standard error instead of standard output.
    EXPECT_EQ(opt_print_usage(nullptr, usage, table, 0, 0), -1);
    EXPECT_EQ(test_support::captured_stdout(), body + tail);

    testing::internal::CaptureStderr();
    EXPECT_EQ(opt_print_usage(nullptr, usage, table, 1, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), body + hidden + tail);

    // A shell here-document on standard output only.
    opt_parse_context context;
    // No options are parsed here; the context is started only to carry the shell flag to the
    // printer.
    const char *argv[] = {"thing", nullptr};
    opt_start_parse(&context, 1, argv, nullptr, opt_parse_shell_usage);
    testing::internal::CaptureStdout();
    opt_print_usage(&context, usage, table, 0, 0);
    EXPECT_EQ(test_support::captured_stdout(), "cat <<\\EOF\n" + body + tail + "EOF\n");
    testing::internal::CaptureStderr();
    opt_print_usage(&context, usage, table, 0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), body + tail);

    // A table that starts with a group gets its blank line from the group;
    // without usage lines nothing is printed.
    const char *const one_line[] = {"vok other", nullptr};
    const opt_desc grouped[] = {opt_entry_group("Main"), opt_entry_bool('q', "quiet", &flag, "q"),
                                opt_entry_end()};
    // One capture spans both calls, so the comparison at the end also proves that the second call,
    // with no usage lines, added nothing.
    testing::internal::CaptureStdout();
    opt_print_usage(nullptr, one_line, grouped, 0, 0);
    const char *const no_lines[] = {nullptr};
    EXPECT_EQ(opt_print_usage(nullptr, no_lines, grouped, 0, 0), -1);
    EXPECT_EQ(test_support::captured_stdout(),
              "usage: vok other\n\nMain\n    -q, --quiet           q\n\n");
}

// A switch of direction restarts the verbosity rather than stepping back: "-v -v -q" ends at -1,
// not 1. Given and negated store 1 and 2, leaving 0 for absent. Abbreviation lengths are pulled
// into 4 to 40, so 2 becomes 4 and 99 becomes 40, while 0 is let through as it is; a bare
// "--abbrev" gives 7.
TEST(OptParse, CommonCallbacks)
{
    struct callback_case {
        std::vector<const char *> args;
        int verbosity;
        int given;
        int abbrev;
        std::string error;
    };
    const callback_case cases[] = {
        {{}, 0, 0, -1, ""},
        {{"-v", "-v"}, 2, 0, -1, ""},
        {{"-q"}, -1, 0, -1, ""},
        {{"-q", "-q"}, -2, 0, -1, ""},
        {{"-v", "-v", "-q"}, -1, 0, -1, ""},
        {{"-q", "-q", "-v"}, 1, 0, -1, ""},
        {{"-vv", "--no-verbose"}, 0, 0, -1, ""},
        {{"--given"}, 0, 1, -1, ""},
        {{"--no-given"}, 0, 2, -1, ""},
        {{"--abbrev"}, 0, 0, 7, ""},
        {{"--no-abbrev"}, 0, 0, 0, ""},
        {{"--abbrev=2"}, 0, 0, 4, ""},
        {{"--abbrev=12"}, 0, 0, 12, ""},
        {{"--abbrev=99"}, 0, 0, 40, ""},
        {{"--abbrev=0"}, 0, 0, 0, ""},
        {{"--abbrev=8k"}, 0, 0, -1, "option 'abbrev' expects a numerical value"},
    };
    for (const callback_case &c : cases) {
        SCOPED_TRACE(describe(c.args));
        // The abbreviation starts at -1 because 0 is a value the option can store; the refused
        // "8k" must leave it at -1.
        int verbosity = 0, given = 0, abbrev = -1;
        const opt_desc table[] = {
            {opt_type_callback, 'v', "verbose", &verbosity, nullptr, "more", opt_flag_no_arg,
             opt_cb_verbosity, 0},
            {opt_type_callback, 'q', "quiet", &verbosity, nullptr, "less", opt_flag_no_arg,
             opt_cb_verbosity, 0},
            {opt_type_callback, 0, "given", &given, nullptr, "given", opt_flag_no_arg,
             opt_cb_set_given_or_negated, 0},
            {opt_type_callback, 0, "abbrev", &abbrev, "n", "abbrev", opt_flag_optional_arg,
             opt_cb_abbrev_length, 0},
            opt_entry_end(),
        };
        parse_result result = run_step(table, c.args, 0);
        EXPECT_EQ(result.status, c.error.empty() ? 0 : -1);
        if (c.error.empty())
            EXPECT_EQ(result.err, "");
        else
            EXPECT_EQ(result.err.rfind("error: " + c.error + "\n", 0), 0u) << result.err;
        EXPECT_EQ(verbosity, c.verbosity);
        EXPECT_EQ(given, c.given);
        EXPECT_EQ(abbrev, c.abbrev);
    }
}

TEST(OptParse, ApproximateDates)
{
    // Starts at 1 so that neither expected result can be mistaken for an untouched variable. The
    // offset has to be applied: 22:13:13 at +0200 is 20:13:13 UTC, which is 1112904793 seconds
    // since the epoch. Negation stores 0.
    unsigned long since = 1;
    const opt_desc table[] = {
        {opt_type_callback, 0, "since", &since, "date", "since", 0, opt_cb_approx_date, 0},
        opt_entry_end(),
    };
    parse_result result = run_step(table, {"--since", "2005-04-07 22:13:13 +0200"}, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(since, 1112904793ul);
    result = run_step(table, {"--no-since"}, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(since, 0ul);
}

TEST(OptParse, ColourSwitches)
{
    int mode = -1;
    // The last field holds the text used when no value is attached, so a bare "--color" acts like
    // "--color=always" and stores 1.
    const opt_desc table[] = {
        {opt_type_callback, 0, "color", &mode, "when", "colour", opt_flag_optional_arg,
         opt_cb_color_mode, reinterpret_cast<intptr_t>("always")},
        opt_entry_end(),
    };
    struct {
        // Needs at least one word in each row, since the first one labels a failure.
        std::vector<const char *> words;
        int status, mode;
    } cases[] = {
        {{"--color=always"}, 0, 1},
        {{"--color=never"}, 0, 0},
        {{"--color"}, 0, 1},
        {{"--no-color"}, 0, 0},
        {{"--color=sometimes"}, -1, -1},
    };
    for (const auto &c : cases) {
        // Reset for each row because the table and its target are shared by all of them; otherwise
        // the refused value would show the previous row's mode instead of -1.
        mode = -1;
        parse_result result = run_step(table, c.words, 0);
        EXPECT_EQ(result.status == 0 ? 0 : -1, c.status) << c.words[0];
        EXPECT_EQ(mode, c.mode) << c.words[0];
        if (c.status) {
            EXPECT_NE(result.err.find("expects \"always\", \"auto\", or \"never\""),
                      std::string::npos)
                << result.err;
        }
    }
}

// Goes through opt_parse_args, which drops the command name and packs the remaining words at the
// front of the same array. The "-a" after "--" is kept as a word, so its bit stays unset.
TEST(OptParse, ParseArgsCompactsTheVector)
{
    parse_state state;
    std::vector<opt_desc> table = full_table(state);
    const char *argv[] = {"test-cmd", "one", "-v", "--message", "m", "two", "--", "-a", nullptr};
    int count = opt_parse_args(8, argv, nullptr, table.data(), test_usage, 0);
    // Stops the test on a wrong count, since the slots read below would then hold something else.
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(argv[0], "one");
    EXPECT_STREQ(argv[1], "two");
    EXPECT_STREQ(argv[2], "-a");
    EXPECT_EQ(argv[3], nullptr);
    EXPECT_EQ(render(state), "count=1 text=m");
}

TEST(OptParse, TableAppend)
{
    int a = 0, b = 0;
    // Room for four entries with two in use. The first append gives alpha, beta, end; the second
    // gives alpha, beta, beta, end and fills the table. Duplicates are accepted, and the old end
    // marker is overwritten by the first new entry.
    opt_desc table[4] = {opt_entry_bool('a', "alpha", &a, "a"), opt_entry_end()};
    const opt_desc more[] = {opt_entry_bool('b', "beta", &b, "b"), opt_entry_end()};
    EXPECT_EQ(opt_table_append(table, 4, more), 0);
    EXPECT_EQ(opt_table_append(table, 4, more), 0);
    EXPECT_EQ(table[2].short_letter, 'b');
    EXPECT_EQ(table[3].type, opt_type_end);
    // A fourth entry and the end marker do not fit in four.
    EXPECT_EQ(opt_table_append(table, 4, more), -1);
    // A refused append must leave the table ended, or a later walk over it would run past the
    // array.
    EXPECT_EQ(table[3].type, opt_type_end);
}

// opt_parse_args over the full table, in a child that exits.
void parse_and_exit(std::vector<const char *> args)
{
    parse_state state;
    std::vector<opt_desc> table = full_table(state);
    args.insert(args.begin(), "test-cmd");
    int argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    opt_parse_args(argc, args.data(), nullptr, table.data(), test_usage, 0);
    // Reached only when parsing returns. Exit code 0 therefore means the command line was
    // accepted, as opposed to the 129 of a usage exit.
    exit(0);
}

TEST(OptParseDeathTest, ErrorsExitWithTheUsage)
{
    struct exit_case {
        std::vector<const char *> args;
        // A regular expression, so brackets, parentheses and question marks from the message are
        // escaped. Null marks a command line that must be accepted silently: in "-mess" the letter
        // m takes "ess" as its text, so there is no mistyped long name to report.
        const char *stderr_pattern;
    };
    const exit_case cases[] = {
        {{"--bogus"}, "^error: unknown option 'bogus'\nusage: test-cmd \\[options\\] <args>\n\n"},
        {{"-vQ"}, "^error: unknown switch 'Q'\nusage: test-cmd"},
        {{"w", "-e", "x", "-m"}, "^error: switch 'm' requires a value\nusage: test-cmd"},
        {{"--remo"}, "^error: ambiguous option: remo \\(could be --remote or --remove\\)\nusage: "},
        // A long option typed with one dash, once its first letter was taken.
        {{"-verbose"}, "^error: did you mean '--verbose' \\(with two dashes\\)\\?\n$"},
        {{"-no-keep"}, "^error: did you mean '--no-keep' \\(with two dashes\\)\\?\n$"},
        {{"-mess"}, nullptr},
        {{"-vvv"}, nullptr},
    };
    for (const exit_case &c : cases) {
        SCOPED_TRACE(describe(c.args));
        if (c.stderr_pattern)
            EXPECT_EXIT(parse_and_exit(c.args), testing::ExitedWithCode(129), c.stderr_pattern);
        else
            EXPECT_EXIT(parse_and_exit(c.args), testing::ExitedWithCode(0), "^$");
    }
}

// Asking for help exits with 129, the same code as a usage error; only the stream and the missing
// error line differ.
TEST(OptParseDeathTest, HelpExitsWithTheUsageOnStandardOutput)
{
    // Standard output joins standard error so that the test sees it.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            parse_and_exit({"-v", "-h"});
        },
        testing::ExitedWithCode(129), "^usage: test-cmd \\[options\\] <args>\n\n    -a, --all ");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            parse_and_exit({"--help-all"});
        },
        testing::ExitedWithCode(129), "--secret");
}

TEST(OptParseDeathTest, UsageExits)
{
    int flag = 0;
    const opt_desc table[] = {opt_entry_bool('q', "quiet", &flag, "say less"), opt_entry_end()};
    EXPECT_EXIT(opt_usage_exit(test_usage, table), testing::ExitedWithCode(129),
                "^usage: test-cmd \\[options\\] <args>\n\n    -q, --quiet           say less\n\n$");
    // The message is printed as given, without an "error: " prefix, and a blank line separates it
    // from the usage.
    EXPECT_EXIT(opt_usage_with_message_exit("need a path", test_usage, table),
                testing::ExitedWithCode(129), "^need a path\n\nusage: test-cmd");
}

// The table check does not wait for a faulty option to be used: the first three calls pass no
// option at all and still exit. Running each call in a child keeps the argument arrays here
// unchanged for the next one.
TEST(OptParseDeathTest, BrokenTablesAreRefused)
{
    const char *text = nullptr;
    int flag = 0;
    const char *argv[] = {"test-cmd", "word", nullptr};
    const opt_desc both_defaults[] = {
        {opt_type_text, 0, "style", &text, nullptr, "style",
         opt_flag_optional_arg | opt_flag_last_default, nullptr, 0},
        opt_entry_end(),
    };
    EXPECT_EXIT(opt_parse_args(1, argv, nullptr, both_defaults, test_usage, 0),
                testing::ExitedWithCode(129), "^error: option table error: option 'style'");
    const opt_desc negatable_dashless[] = {
        {opt_type_set_int, 'x', nullptr, &flag, nullptr, "x", opt_flag_no_arg | opt_flag_dashless,
         nullptr, 1},
        opt_entry_end(),
    };
    EXPECT_EXIT(opt_parse_args(2, argv, nullptr, negatable_dashless, test_usage, 0),
                testing::ExitedWithCode(128), "^fatal: option table error: dash-less option 'x'");
    // Uses the same faulty table as the call before but expects the message about the parser,
    // which pins the order: contradictory flags are reported ahead of table errors.
    EXPECT_EXIT(opt_parse_args(2, argv, nullptr, negatable_dashless, test_usage,
                               opt_parse_stop_at_word | opt_parse_keep_unknown),
                testing::ExitedWithCode(128), "^fatal: option parser");
    // A group is only a heading, but this one has a letter. Here the word "-g" is passed as well,
    // so that the parser has a reason to match the entry.
    const opt_desc group_applied[] = {
        {opt_type_group, 'g', nullptr, nullptr, nullptr, "", 0, nullptr, 0},
        opt_entry_end(),
    };
    const char *group_argv[] = {"test-cmd", "-g", nullptr};
    EXPECT_EXIT(opt_parse_args(2, group_argv, nullptr, group_applied, test_usage, 0),
                testing::ExitedWithCode(128), "^fatal: option table error");
}

} // namespace
