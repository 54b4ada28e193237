/*
 * Feeds the configuration reader files, strings, environment variables and parameters, and
 * compares the callbacks' entries, the return values and the messages with exact expectations.
 * Entries travel from a scratch file or a string through the parser into a callback that turns a
 * key and a possibly null value into one string. Cases that end the process, or that depend on
 * state kept for its lifetime, run in a child under EXPECT_EXIT, where the exit code and standard
 * error are the results. A child that reads several sources calls enter() first; one that tests
 * parameters alone sets or clears their variable first.
 */
#include "base/config/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/env/env_var.h"
#include "base/env/exec_path.h"
#include "base/locations/repo_locations.h"
#include "base/testing/test_support.h"

namespace {

// A scratch directory whose files are made in one call.
struct files_dir : test_support::scratch_dir {
    // The file name in the directory, holding content; its path.
    std::string file(const std::string &name, const std::string &content) const
    {
        test_support::write_file(at(name), content);
        return at(name);
    }
};

// Each entry as "key=value", or "key" alone for an entry without a value.
int record_entry(const char *key, const char *value, void *data)
{
    // data must be the address of a vector of strings; a null pointer will do only where no entry
    // can arrive.
    auto *entries = static_cast<std::vector<std::string> *>(data);
    // A null value and an empty one must stay apart: "flag" is stored as "s.flag", but "empty ="
    // as "s.empty=". The new string is a copy, so it does not depend on the reader's buffers.
    entries->push_back(value ? std::string(key) + "=" + value : std::string(key));
    return 0;
}

// Goes through a real file, so cfg_parse_file is tested with its opening and reading. A nonzero
// result is recorded as a failure without stopping, and the entries seen so far are still
// returned.
std::vector<std::string> entries_of(const std::string &text)
{
    files_dir dir;
    std::string path = dir.file("config", text);
    std::vector<std::string> entries;
    EXPECT_EQ(cfg_parse_file(record_entry, path.c_str(), &entries), 0);
    return entries;
}

using entries = std::vector<std::string>;

TEST(ConfigRead, TheFileFormat)
{
    // The longest inputs here pair with the ones that are one character longer in the error table
    // below: a value holds 1022 characters and a plain section name 129. With a subsection the dot
    // counts too, so "s" + "." + 126 characters makes 128. Texts with a NUL byte give their length
    // explicitly, because a string built from a plain literal would end at that byte.
    struct {
        const char *what;
        std::string text;
        entries expected;
    } cases[] = {
        {"only a byte-order mark and blank lines", "\xef\xbb\xbf\n\n  \t\n", {}},
        {"empty file", "", {}},
        {"byte-order mark before an entry", "\xef\xbb\xbf[a]\nb = c\n", {"a.b=c"}},
        {"section names and key names are lower-cased", "[Section]\nKey = V\n[section]\nOther\n",
         {"section.key=V", "section.other"}},
        {"a subsection keeps its case", "[Sec \"Sub.Dir\"]\n\tKey = v\n", {"sec.Sub.Dir.key=v"}},
        {"escapes in a subsection are taken literally",
         "[s  \"a\\\"b\\\\c\\d\"]\nk = 1\n", {"s.a\"b\\cd.k=1"}},
        {"dotted section names", "[a.B]\nk=1\n", {"a.b.k=1"}},
        {"an entry on the header's line", "[a] b = c\n[d]e\n", {"a.b=c", "d.e"}},
        {"an entry before any section", "k = v\n", {"k=v"}},
        {"key characters", "[s]\na-1B = x\n", {"s.a-1b=x"}},
        {"a key without '=' has no value, one with '=' and nothing an empty one",
         "[s]\nflag\nempty =\nquoted = \"\"\nblank =   \n", {"s.flag", "s.empty=", "s.quoted=", "s.blank="}},
        {"blanks around the name and '='", "[s]\n  k \t=\tv\n", {"s.k=v"}},
        {"inner blanks become one space each, trailing blanks are dropped",
         "[s]\nk = a  b\t c   \t\n", {"s.k=a  b  c"}},
        {"blanks inside quotes are kept, '#' and ';' inside quotes too",
         "[s]\nk = \" x # y ; \"\n", {"s.k= x # y ; "}},
        {"quotes in the middle of a value group without being stored",
         "[s]\nk = a\"  b\"c \"\" d\n", {"s.k=a  bc  d"}},
        {"comments", "# first\n; second\n[s] # after a header\nk = v # after a value\nl = w;x\n",
         {"s.k=v", "s.l=w"}},
        {"escapes", "[s]\nk = a\\tb\\nc\\\\d\\\"e\\bf\n", {"s.k=a\tb\nc\\d\"e\bf"}},
        {"a trailing backslash continues the value", "[s]\nk = abc\\\n  def\nl = x\n",
         {"s.k=abc  def", "s.l=x"}},
        {"a continuation inside quotes", "[s]\nk = \"a \\\n b\"\n", {"s.k=a  b"}},
        {"CR LF line ends read like LF", "[s]\r\nk = v\r\n\r\nl\r\n", {"s.k=v", "s.l"}},
        {"a lone CR is white space", "[s]\nk = a\rb\r\n", {"s.k=a b"}},
        {"no newline at the end", "[s]\nk = v", {"s.k=v"}},
        {"a key at the very end", "[s]\nk", {"s.k"}},
        {"a NUL byte in a comment", std::string("# \0\n[s]k\n", 9), {"s.k"}},
        {"the longest value", "[s]\nk = " + std::string(1022, 'v') + "\n",
         {"s.k=" + std::string(1022, 'v')}},
        {"the longest section name", "[" + std::string(129, 's') + "]\nk\n",
         {std::string(129, 's') + ".k"}},
        {"the longest section and subsection", "[s \"" + std::string(126, 'u') + "\"]\nk\n",
         {"s." + std::string(126, 'u') + ".k"}},
    };
    // The whole vector is compared, so order, duplicates and surplus entries count. A failing case
    // does not stop the loop, and its description tells which one it was.
    for (const auto &c : cases)
        EXPECT_EQ(entries_of(c.text), c.expected) << c.what;
}

TEST(ConfigReadDeathTest, SyntaxErrorsNameTheLineAndTheFile)
{
    // The expected line is the one on which reading stopped. An open quote is reported on its own
    // line, since a newline may not occur inside quotes without a backslash. The key limit covers
    // the full name: "s." and 254 letters make 256 characters, one more than the 255 allowed. In
    // the run of blanks, the final "x" matters: without it the blanks would be trailing ones and
    // be dropped.
    struct {
        const char *what;
        std::string text;
        int line;
    } cases[] = {
        {"unknown escape", "[s]\nk = a\\xb\n", 2},
        {"quote left open", "[s]\n\nk = \"open\nl = 1\n", 3},
        {"key starting with a digit", "[s]\n1k = v\n", 2},
        {"key followed by something else", "[s]\nk v\n", 2},
        {"header without its ']'", "[s]\nk = 1\n[t\n", 3},
        {"header at the end of the file", "[s", 1},
        {"empty section name", "[]\n", 1},
        {"bad character in a section name", "[a_b]\n", 1},
        {"newline inside a subsection", "[s \"x\ny\"]\n", 1},
        {"newline after a backslash in a subsection", "[s \"x\\\n\"]\n", 1},
        {"no quote after the blank", "[s x]\n", 1},
        {"blank and a newline", "[s \n\"x\"]\n", 1},
        {"text after the subsection's quote", "[s \"x\" ]\n", 1},
        {"no section name before the subsection", "[ \"x\"]\n", 1},
        {"incomplete byte-order mark", "\xef\xbb[s]\n", 1},
        {"lone first byte of a byte-order mark", "\xef", 1},
        {"CR LF files count lines, not CRs", "[s]\r\na = 1\r\nb = 2\r\n%\r\n", 4},
        {"a value one character too long", "[s]\nk = " + std::string(1023, 'v') + "\n", 2},
        {"a run of blanks that would pass the end of the value",
         "[s]\nk = " + std::string(1000, 'v') + std::string(100, ' ') + "x\n", 2},
        {"a section name one character too long", "[" + std::string(130, 's') + "]\n", 1},
        {"a subsection one character too long", "[s \"" + std::string(127, 'u') + "\"]\n", 1},
        {"a NUL byte in a value", std::string("[s]\nk = a\0b\n", 12), 2},
        {"a NUL byte in a subsection", std::string("[s \"a\0b\"]\n", 10), 1},
        {"a key longer than 255 characters", "[s]\n" + std::string(254, 'k') + "\n", 2},
    };
    for (const auto &c : cases) {
        files_dir dir;
        std::string path = dir.file("config", c.text);
        // The anchors at both ends make further output before or after the message a failure.
        std::string message =
            "^fatal: bad configuration line " + std::to_string(c.line) + " in " + path + "\n$";
        // The child fills its own copy of this vector; the entries are not checked here, just the
        // exit code and the message.
        entries seen;
        EXPECT_EXIT(cfg_parse_file(record_entry, path.c_str(), &seen),
                    testing::ExitedWithCode(128), message)
            << c.what;
    }
}

int refuse_second(const char *key, const char *value, void *data)
{
    (void)value;
    (void)data;
    // strcmp gives 0 on equality, so the matching key is the one refused. The key arrives
    // complete, with its section in front.
    return strcmp(key, "s.second") ? 0 : -1;
}

TEST(ConfigReadDeathTest, ANegativeCallbackResultIsFatal)
{
    files_dir dir;
    std::string path = dir.file("config", "[s]\nfirst = 1\n\nsecond = \\\n 2\nthird\n");
    EXPECT_EXIT(cfg_parse_file(refuse_second, path.c_str(), nullptr), testing::ExitedWithCode(128),
                "^fatal: bad configuration line 5 in " + path + "\n$");
}

TEST(ConfigRead, AMissingFileGivesMinusOne)
{
    files_dir dir;
    std::string path = dir.path + "/none";
    // The null data pointer is harmless because a file that cannot be opened produces no entry, so
    // record_entry is not called.
    EXPECT_EQ(cfg_parse_file(record_entry, path.c_str(), nullptr), -1);
}

TEST(ConfigRead, ParsingTextReportsErrorsInsteadOfDying)
{
    std::string text = "[s]\nk = 1\nbad key\nlater = 2\n";
    entries seen;
    // Capturing has to start before the parse, and fetching the text ends it, so the message of
    // this one call is compared.
    testing::internal::CaptureStderr();
    EXPECT_EQ(cfg_parse_text(record_entry, "some/file", text.data(), text.size(), &seen), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: bad configuration line 3 in some/file\n");
    // Entries before the bad line have already been delivered and are not taken back; "later"
    // after it is not reached.
    EXPECT_EQ(seen, entries{"s.k=1"});
    // The reader is idle again and reads the next text.
    seen.clear();
    // The length is passed separately and the text has no newline, so its end must complete the
    // entry.
    EXPECT_EQ(cfg_parse_text(record_entry, "other", "[t]x", 4, &seen), 0);
    EXPECT_EQ(seen, entries{"t.x"});
}

// Collects the position at each entry and the file name seen last. The name is copied into a
// string because the reader's own pointer is null once parsing is over.
struct offset_record {
    std::vector<size_t> offsets;
    std::string file_name;
};

int record_offset(const char *key, const char *value, void *data)
{
    (void)key;
    (void)value;
    auto *record = static_cast<offset_record *>(data);
    // Offset and file name describe the text being parsed, so they have to be asked for inside the
    // callback.
    record->offsets.push_back(cfg_reader_offset());
    record->file_name = cfg_reader_file_name();
    return 0;
}

TEST(ConfigRead, TheOffsetInACallbackIsTheEndOfTheEntrysLine)
{
    // The lines cover a header with an entry, a CR LF end, a continued value with a comment, and
    // an end without a newline. The entries end at offsets 10, 18, 32 and 34: the CR is counted,
    // and the continued entry "e" ends after its second line.
    std::string text = "[a] b = 1\n[c]\n d\r\n e = x\\\ny # c\n f";
    offset_record record;
    EXPECT_EQ(cfg_parse_text(record_offset, "name", text.data(), text.size(), &record), 0);
    std::vector<size_t> expected = {text.find("[c]"), text.find(" e"), text.find(" f"),
                                    text.size()};
    EXPECT_EQ(record.offsets, expected);
    EXPECT_EQ(record.file_name, "name");
    // After the parse the reader is idle again: offset 0 and no file name.
    EXPECT_EQ(cfg_reader_offset(), 0u);
    EXPECT_EQ(cfg_reader_file_name(), nullptr);
}

// ---------------------------------------------------------------------------
// The sources. The system file's location and the parameter list are
// computed once per process, so each of these tests runs in a child of its
// own, which prints what its callback saw on standard error.

std::string exact(const std::string &text)
{
    // EXPECT_EXIT takes a regular expression and accepts a match anywhere in the output. Anchors
    // and escapes turn it into a comparison of the whole text; "(none)" becomes "\(none\)", for
    // example, instead of a group.
    std::string pattern = "^";
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c))
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

int print_entry(const char *key, const char *value, void *data)
{
    (void)data;
    // "(none)" stands for a null value, so a key without '=' prints differently from one with an
    // empty value.
    fprintf(stderr, "%s=%s\n", key, value ? value : "(none)");
    return 0;
}

// The files of one installation: program in PREFIX/bin, home and repository.
struct installation {
    // Must stay the first member: members are initialized in order of declaration, and home and
    // repo are built from its path.
    files_dir dir;
    std::string home = dir.path + "/home";
    std::string repo = dir.path + "/repo";

    // Has to run in the child before the first configuration call, because the system file's
    // location is then fixed for that process. Clearing the variables keeps settings of the user
    // who runs the tests out of the result.
    void enter() const
    {
        exec_note_program_dir((dir.path + "/bin/vok").c_str());
        env_set_var("HOME", home.c_str(), 1);
        repo_set_dir(repo.c_str());
        unsetenv(cfg_no_system_variable);
        unsetenv(cfg_no_user_variable);
        unsetenv(cfg_parameters_variable);
    }
};

TEST(ConfigSourcesDeathTest, TheSourcesAreReadInOrder)
{
    installation inst;
    inst.dir.file("etc/vokconfig", "[t]\n\tv = system\n");
    inst.dir.file("home/.vokconfig", "[t]\n\tv = user\n");
    inst.dir.file("repo/config", "[t]\n\tv = repo\n");
    // Nothing is merged: t.v reaches the callback once from each of the three files and once from
    // a parameter, in that order, so a callback that overwrites ends up with the last source.
    EXPECT_EXIT(
        {
            inst.enter();
            cfg_push_parameter("t.v=one");
            cfg_push_parameter("T.Sub.V = it's two");
            int result = cfg_read_all(print_entry, nullptr);
            fprintf(stderr, "result %d\n", result);
            exit(0);
        },
        testing::ExitedWithCode(0),
        exact("t.v=system\nt.v=user\nt.v=repo\nt.v=one\nt.Sub.v=it's two\nresult 0\n"));
}

TEST(ConfigSourcesDeathTest, SwitchesTurnOffTheSystemAndUserFiles)
{
    installation inst;
    inst.dir.file("etc/vokconfig", "[t]\n\tv = system\n");
    inst.dir.file("home/.vokconfig", "[t]\n\tv = user\n");
    inst.dir.file("repo/config", "[t]\n\tv = repo\n");
    // The values are read as booleans, not merely tested for presence: "false" leaves the user
    // file on and "no" the system file. Two reads in one process also show that the switches are
    // looked up again at each call.
    EXPECT_EXIT(
        {
            inst.enter();
            setenv(cfg_no_system_variable, "1", 1);
            setenv(cfg_no_user_variable, "false", 1);
            cfg_read_all(print_entry, nullptr);
            setenv(cfg_no_system_variable, "no", 1);
            setenv(cfg_no_user_variable, "yes", 1);
            cfg_read_all(print_entry, nullptr);
            exit(0);
        },
        testing::ExitedWithCode(0), exact("t.v=user\nt.v=repo\nt.v=system\nt.v=repo\n"));
    // "perhaps" is neither a boolean word nor a number. The message names no file, since the value
    // comes from the environment.
    EXPECT_EXIT(
        {
            inst.enter();
            setenv(cfg_no_system_variable, "perhaps", 1);
            cfg_read_all(print_entry, nullptr);
        },
        testing::ExitedWithCode(128),
        exact("fatal: bad configuration value for '" + std::string(cfg_no_system_variable) +
              "'\n"));
}

TEST(ConfigSourcesDeathTest, AnExplicitFileIsReadAlone)
{
    installation inst;
    inst.dir.file("etc/vokconfig", "[t]\n\tv = system\n");
    inst.dir.file("repo/config", "[t]\n\tv = repo\n");
    std::string chosen = inst.dir.file("chosen", "[t]\n\tv = chosen\n");
    // The chosen file replaces the parameters as well as the usual files, so "param" is not
    // printed. If it does not exist the result is -1, without falling back to the other sources.
    EXPECT_EXIT(
        {
            inst.enter();
            cfg_push_parameter("t.v=param");
            explicit_config_path = chosen.c_str();
            fprintf(stderr, "result %d\n", cfg_read_all(print_entry, nullptr));
            explicit_config_path = "/no/such/file";
            fprintf(stderr, "result %d\n", cfg_read_all(print_entry, nullptr));
            exit(0);
        },
        testing::ExitedWithCode(0), exact("t.v=chosen\nresult 0\nresult -1\n"));
}

TEST(ConfigSourcesDeathTest, NothingToReadGivesMinusOne)
{
    installation inst;
    EXPECT_EXIT(
        {
            inst.enter();
            fprintf(stderr, "result %d\n", cfg_read_all(print_entry, nullptr));
            exit(0);
        },
        testing::ExitedWithCode(0), exact("result -1\n"));
    // Parameters alone are a source; so is one file.
    EXPECT_EXIT(
        {
            inst.enter();
            cfg_push_parameter("a.b");
            fprintf(stderr, "result %d\n", cfg_read_all(print_entry, nullptr));
            exit(0);
        },
        testing::ExitedWithCode(0), exact("a.b=(none)\nresult 0\n"));
    // An empty file still counts as a source: the result becomes 0 although no entry is delivered.
    // Without HOME the user file has no location and is passed over, which leaves nothing to read.
    inst.dir.file("home/.vokconfig", "");
    EXPECT_EXIT(
        {
            inst.enter();
            unsetenv("HOME");
            fprintf(stderr, "without home %d\n", cfg_read_all(print_entry, nullptr));
            env_set_var("HOME", inst.home.c_str(), 1);
            fprintf(stderr, "with home %d\n", cfg_read_all(print_entry, nullptr));
            exit(0);
        },
        testing::ExitedWithCode(0), exact("without home -1\nwith home 0\n"));
}

TEST(ConfigSourcesDeathTest, TheFileLocations)
{
    installation inst;
    // The system file is found from the program's place: PREFIX/bin/vok leads to
    // PREFIX/etc/vokconfig. None of the three files exists here, so the paths are given without
    // regard to that.
    EXPECT_EXIT(
        {
            inst.enter();
            char *user = cfg_user_file_path();
            char *repo = cfg_repo_file_path();
            fprintf(stderr, "%s\n%s\n%s\n", cfg_system_file_path(), user, repo);
            exit(0);
        },
        testing::ExitedWithCode(0),
        exact(inst.dir.path + "/etc/vokconfig\n" + inst.home + "/.vokconfig\n" + inst.repo +
              "/config\n"));
}

// ---------------------------------------------------------------------------
// Parameters.

[[noreturn]] void feed_parsed_words()
{
    unsetenv(cfg_parameters_variable);
    // In the second word the outer blanks go but those inside "Sub Dir" and "x y" stay. The part
    // before the first dot and the part after the last are lower-cased; what lies between keeps
    // its case, as "Two.Three" does.
    const char *words[] = {"a.b=c=d", "  Core.Sub Dir.FileMode  =  x y ", "flag", "Sec.Key=",
                           "One.Two.Three.Four=5"};
    for (const char *word : words)
        if (cfg_parse_parameter(word) < 0)
            exit(1);
    cfg_feed_parameters(print_entry, nullptr);
    exit(0);
}

TEST(ConfigParametersDeathTest, WordsAreSplitAtTheFirstEqualsSignAndTrimmed)
{
    EXPECT_EXIT(feed_parsed_words(), testing::ExitedWithCode(0),
        exact("a.b=c=d\ncore.Sub Dir.filemode=x y\nflag=(none)\nsec.key=\n"
              "one.Two.Three.four=5\n"));
}

TEST(ConfigParametersDeathTest, BadParametersAreErrors)
{
    // The message repeats the word as given, leading blanks included. The exit code is 0 only if
    // neither refused word was added to the list.
    EXPECT_EXIT(
        {
            unsetenv(cfg_parameters_variable);
            fprintf(stderr, "%d\n", cfg_parse_parameter("=x"));
            fprintf(stderr, "%d\n", cfg_parse_parameter("  =x"));
            exit(cfg_has_parameters());
        },
        testing::ExitedWithCode(0),
        exact("error: bogus configuration parameter: =x\n-1\n"
              "error: bogus configuration parameter:   =x\n-1\n"));
    // One unclosed quote spoils the whole variable: a.b=1 is not delivered either. The later feed
    // fails too, but without a second message.
    EXPECT_EXIT(
        {
            setenv(cfg_parameters_variable, "'a.b=1' 'unclosed", 1);
            fprintf(stderr, "%d\n", cfg_load_parameters());
            fprintf(stderr, "%d\n", cfg_feed_parameters(print_entry, nullptr));
            exit(0);
        },
        testing::ExitedWithCode(0),
        exact("error: bogus format in " + std::string(cfg_parameters_variable) + "\n-1\n-1\n"));
}

// The list is loaded once; a parameter pushed after that reaches children
// through the variable and this process through its list.
TEST(ConfigParametersDeathTest, PushedParametersReachChildrenAndThisProcess)
{
    // The variable holds the words as pushed, in shell quoting: ' becomes '\'' and ! becomes '\!',
    // so blanks around '=' are trimmed only on loading. The first feed loads the list; x.late must
    // then join it directly. Feeding does not empty the list, so the second feed repeats the first
    // two.
    EXPECT_EXIT(
        {
            unsetenv(cfg_parameters_variable);
            cfg_push_parameter("x.y=it's a 'test'");
            cfg_push_parameter("x.z = !");
            fprintf(stderr, "%s\n", getenv(cfg_parameters_variable));
            cfg_feed_parameters(print_entry, nullptr);
            cfg_push_parameter("x.late=1");
            cfg_feed_parameters(print_entry, nullptr);
            exit(0);
        },
        testing::ExitedWithCode(0),
        exact("'x.y=it'\\''s a '\\''test'\\''' 'x.z = '\\!''\n"
              "x.y=it's a 'test'\nx.z=!\nx.y=it's a 'test'\nx.z=!\nx.late=1\n"));
}

int refuse_everything(const char *, const char *, void *)
{
    return -1;
}

TEST(ConfigParametersDeathTest, ANegativeCallbackResultIsFatal)
{
    // There is no exit() at the end, so the feed itself must end the process. A parameter has no
    // file or line, so the message names its key.
    EXPECT_EXIT(
        {
            unsetenv(cfg_parameters_variable);
            cfg_parse_parameter("a.b=1");
            cfg_feed_parameters(refuse_everything, nullptr);
        },
        testing::ExitedWithCode(128), exact("fatal: bad configuration parameter: a.b\n"));
}

} // namespace
