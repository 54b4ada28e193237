/*
 * Runs the configuration writers on files in scratch directories and compares return codes, file
 * bytes and leftover locks with what is expected. Most tests point explicit_config_path at their
 * file through target_file, and the writers find it there rather than through an argument. The
 * fixture test turns each line of an .ops file into words, hands them to run_operation and reads
 * set values back through the parser with values_in. The other tests build their input in code,
 * for cases such as length limits, thousands of matches, a write that fails half-way and batches.
 */
#include "base/config/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "base/locations/repo_locations.h"
#include "base/testing/child_process.h"
#include "base/testing/program_state.h"
#include "base/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

// Derived from the path this source was compiled under, so the source tree must still be at that
// place when the test runs.
const fs::path fixture_dir = fs::path(__FILE__).parent_path() / "testdata" / "config";

using test_support::read_file;
using test_support::scratch_dir;
using test_support::write_file;

// The writers change explicit_config_path for the length of one test.
struct target_file {
    std::string path;
    explicit target_file(const fs::path &file) : path(file.string())
    {
        // Only a pointer into path is stored, so path must not be reassigned and the object must
        // outlive the writer calls that use it.
        explicit_config_path = path.c_str();
    }
    // Resets to null, not to an earlier path: with nested targets, the end of the inner one would
    // leave the outer one without its file.
    ~target_file() { explicit_config_path = nullptr; }
    std::string lock_path() const { return path + ".lock"; }
};

// The words of an operation line: blanks separate words; a word in double
// quotes may hold blanks and the escapes \" \\ \n \t \r \v \f.
std::vector<std::string> split_words(const std::string &line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t') {
            at++;
            continue;
        }
        std::string word;
        // A quote counts only at the start of a word, so a"b stays as written. The word is pushed
        // even when nothing stands between the quotes, which is how an operation passes an empty
        // value.
        if (line[at] == '"') {
            for (at++; at < line.size() && line[at] != '"'; at++) {
                char c = line[at];
                if (c == '\\' && at + 1 < line.size()) {
                    char next = line[++at];
                    c = next == 'n'   ? '\n'
                        : next == 't' ? '\t'
                        : next == 'r' ? '\r'
                        : next == 'v' ? '\v'
                        : next == 'f' ? '\f'
                                      : next;
                }
                word += c;
            }
            // Steps over the closing quote. If the quote was never closed, at goes one past the
            // size, and the loop condition still ends the scan.
            at++;
        } else {
            while (at < line.size() && line[at] != ' ' && line[at] != '\t')
                word += line[at++];
        }
        words.push_back(word);
    }
    return words;
}

// The key as the reader spells it: section and name lower-cased.
std::string reader_key(const std::string &key)
{
    std::string normal = key;
    // Only the text between the first and last dot keeps its case: Remote.Origin.URL becomes
    // remote.Origin.url. With a single dot both positions are equal, and with none both are npos,
    // so the whole key is lower-cased.
    size_t first = normal.find('.');
    size_t last = normal.rfind('.');
    for (size_t i = 0; i < normal.size(); i++)
        if (i < first || i > last)
            normal[i] = static_cast<char>(tolower(static_cast<unsigned char>(normal[i])));
    return normal;
}

// Carries the wanted key into collect_values, and the values found back out, through the parser's
// data pointer.
struct value_search {
    std::string key;
    std::vector<std::string> values;
};

// Compares keys exactly, so the search key must already have the reader's spelling from
// reader_key. A null value is recorded as "(none)", which keeps it apart from an empty one.
int collect_values(const char *key, const char *value, void *data)
{
    auto *search = static_cast<value_search *>(data);
    if (search->key == key)
        search->values.push_back(value ? value : "(none)");
    return 0;
}

// The values the reader finds for key in the file.
std::vector<std::string> values_in(const std::string &path, const std::string &key)
{
    value_search search{reader_key(key), {}};
    cfg_parse_file(collect_values, path.c_str(), &search);
    return search.values;
}

// Runs one operation; its result.
int run_operation(const target_file &target, const std::vector<std::string> &words)
{
    const std::string &op = words[0];
    // Words left out become null, and the writers give null a meaning: no pattern in the third
    // argument of cfg_write_entry, removal in place of a value.
    auto word = [&](size_t i) { return i < words.size() ? words[i].c_str() : nullptr; };
    if (op == "set")
        return cfg_write_value(word(1), word(2));
    if (op == "replace")
        return cfg_write_entry(word(1), word(2), word(3), 0);
    if (op == "add")
        return cfg_write_added(word(1), word(2));
    if (op == "replace-all")
        return cfg_write_entry(word(1), word(2), word(3), 1);
    if (op == "unset")
        return cfg_write_entry(word(1), nullptr, word(2), 0);
    if (op == "unset-all")
        return cfg_write_entry(word(1), nullptr, word(2), 1);
    if (op == "rename")
        return cfg_write_section_rename(word(1), word(2));
    if (op == "remove-section")
        return cfg_write_section_rename(word(1), nullptr);
    ADD_FAILURE() << "unknown operation " << op;
    (void)target;
    // Lies outside the result codes the fixtures are checked for, so an unknown operation cannot
    // pass for one of them.
    return -100;
}

// Every fixture NAME is NAME.ops (operations, each with its expected result
// after "=>"), NAME.in (the file before; none when the file does not exist
// yet) and NAME.out (the file after, byte for byte). After every operation
// no lock file is left, and a value just set reads back as set.
TEST(ConfigWrite, FixturesEndToEnd)
{
    std::vector<fs::path> fixtures;
    for (const auto &entry : fs::directory_iterator(fixture_dir))
        if (entry.path().extension() == ".ops")
            fixtures.push_back(entry.path());
    // Directory iteration has no defined order; sorting makes runs and their failure output
    // repeatable.
    std::sort(fixtures.begin(), fixtures.end());
    ASSERT_FALSE(fixtures.empty()) << fixture_dir;

    // Collected over all fixtures, because the check after the loop asks for each code at least
    // once in the whole set.
    std::vector<int> results_seen;
    for (const fs::path &ops : fixtures) {
        std::string name = ops.stem().string();
        SCOPED_TRACE(name);
        scratch_dir dir;
        target_file target(dir.at("config"));
        fs::path input = fs::path(ops).replace_extension(".in");
        if (fs::exists(input))
            fs::copy_file(input, target.path);

        std::ifstream lines(ops);
        std::string line;
        bool holding_lock = false;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            SCOPED_TRACE(line);
            if (line == "lock") {
                // Plays another holder of the lock: the operations up to "unlock" run while this
                // file exists.
                write_file(target.lock_path(), "held elsewhere\n");
                holding_lock = true;
                continue;
            }
            if (line == "unlock") {
                // The unchanged text shows that no operation in between removed or overwrote a
                // lock it did not own.
                EXPECT_EQ(read_file(target.lock_path()), "held elsewhere\n");
                fs::remove(target.lock_path());
                holding_lock = false;
                continue;
            }
            // The last arrow is taken, so a value may contain one: set a.b "x=>y" => 0 gives the
            // words set, a.b and x=>y, and the result 0.
            size_t arrow = line.rfind("=>");
            ASSERT_NE(arrow, std::string::npos);
            std::vector<std::string> words = split_words(line.substr(0, arrow));
            int expected = std::stoi(line.substr(arrow + 2));

            testing::internal::CaptureStderr();
            int result = run_operation(target, words);
            std::string messages = testing::internal::GetCapturedStderr();
            EXPECT_EQ(result, expected) << messages;
            results_seen.push_back(result);
            // An unexpected failure is already reported, so the checks below would add only noise.
            // An expected failure goes on, since it must not leave a lock either.
            if (result != 0 && result != expected)
                continue;
            if (!holding_lock) {
                EXPECT_FALSE(fs::exists(target.lock_path()));
            }
            bool sets_value = words[0] == "set" || words[0] == "replace" ||
                              words[0] == "add" || words[0] == "replace-all";
            if (result != 0 || !sets_value)
                continue;
            // What was set reads back; a plain set and a replace-all without
            // pattern leave that value alone.
            std::vector<std::string> values = values_in(target.path, words[1]);
            // Three words are the operation, key and value; a fourth would be the pattern. The
            // remaining forms can leave other values of the key in place, so for them it is enough
            // that the new value is among those found.
            if (words[0] == "set" || (words[0] == "replace-all" && words.size() == 3)) {
                EXPECT_EQ(values, std::vector<std::string>{words[2]});
            } else {
                EXPECT_NE(std::find(values.begin(), values.end(), words[2]), values.end());
            }
        }
        fs::path output = fs::path(ops).replace_extension(".out");
        ASSERT_TRUE(fs::exists(output));
        EXPECT_EQ(read_file(target.path), read_file(output));
    }
    // The fixtures reach every result of cfg_write_entry but the failed
    // write, which needs a full disk (see below).
    for (int code : {-1, 0, 1, 2, 3, 5, 6})
        EXPECT_NE(std::find(results_seen.begin(), results_seen.end(), code), results_seen.end())
            << code;
}

// A write that fails part-way (here: at the file-size limit, set in a
// child process) leaves the file as it was, or absent, and no lock.
TEST(ConfigWrite, AFailedWriteLeavesTheFileAndNoLock)
{
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "file present" : "file absent");
        scratch_dir dir;
        target_file target(dir.at("config"));
        std::string before = "[section]\n\tkey = old\n\tother = 1\n";
        if (present)
            write_file(target.path, before);
        // The size limit and the ignored signal would last for the rest of the test program, so
        // both are set in a child.
        test_support::child_result r = test_support::run_in_child([] {
            // 16 bytes are fewer than either result needs: the header line takes 10, and the new
            // key line alone is longer than the 6 left.
            struct rlimit limit = {16, 16};
            // By default SIGXFSZ ends the process. Ignored, it lets the write call fail instead,
            // so the writer can clean up and return its code.
            signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &limit))
                return std::string("cannot set the limit");
            return std::to_string(cfg_write_value("section.key", "a value that does not fit"));
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, std::to_string(cfg_write_cannot_write)) << r.errors;
        EXPECT_EQ(fs::exists(target.path), present);
        EXPECT_EQ(read_file(target.path), present ? before : "");
        EXPECT_FALSE(fs::exists(target.lock_path()));
    }
}

TEST(ConfigWrite, SettingsWrittenInOneGoGiveTheFileOfOneWriteEach)
{
    // core.bare comes twice, so the batch has to apply its settings in order and end with true.
    // The url holds a semicolon and a hash, which begin a comment in a configuration file unless
    // quoted.
    const std::vector<cfg_setting> settings = {
        {"core.filemode", "true"},   {"remote.origin.fetch", "+refs/heads/*:refs/remotes/o/*"},
        {"core.bare", "false"},      {"remote.origin.url", "/a path; with # marks"},
        {"branch.Main.remote", "o"}, {"core.bare", "true"},
    };
    // The last two texts have no final newline, and the last one ends in a single backslash, so
    // lines added after them could run into the old value.
    struct {
        const char *name;
        bool present;
        std::string before;
    } cases[] = {
        {"no file", false, ""},
        {"an empty file", true, ""},
        {"sections there, a value replaced", true,
         "# kept\n[core]\n\tbare = maybe\n[remote \"origin\"]\n\turl = old\n[other]\n\tx = 1"},
        {"a value ending the file in a backslash", true, "[core]\n\tname = a\\"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        std::string expected;
        {
            target_file one_by_one(dir.at("one"));
            if (c.present)
                write_file(one_by_one.path, c.before);
            for (const cfg_setting &setting : settings)
                ASSERT_EQ(cfg_write_value(setting.key, setting.value), 0) << setting.key;
            // The result of the single writes is the reference: the batch is compared with it byte
            // for byte, not with a text spelled out here.
            expected = read_file(one_by_one.path);
        }
        target_file batch(dir.at("batch"));
        if (c.present)
            write_file(batch.path, c.before);
        EXPECT_EQ(cfg_write_values(settings.data(), settings.size()), 0);
        EXPECT_EQ(read_file(batch.path), expected);
        EXPECT_FALSE(fs::exists(batch.lock_path()));
    }

    // A key that cannot be written fails the whole batch before the file is
    // touched.
    scratch_dir dir;
    target_file target(dir.at("config"));
    const std::string before = "[core]\n\tbare = false\n";
    write_file(target.path, before);
    // The valid setting comes first on purpose: a writer that stored settings as it checked them
    // would already have changed core.bare to true.
    const cfg_setting refused[] = {{"core.bare", "true"}, {"nosection", "1"}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(cfg_write_values(refused, 2), cfg_write_no_section);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(target.path), before);
    EXPECT_FALSE(fs::exists(target.lock_path()));
}

TEST(ConfigWrite, TheRepositoryFileIsTheDefaultTarget)
{
    scratch_dir dir;
    // No target_file is made here, so explicit_config_path is null and the writer has to find the
    // file through the repository directory.
    test_support::scoped_location repo(repo_dir_variable, dir.path.c_str());
    EXPECT_EQ(cfg_write_value("core.bare", "false"), 0);
    EXPECT_EQ(read_file(dir.at("config")), "[core]\n\tbare = false\n");
}

TEST(ConfigWrite, NamesAndValuesAreKeptWithinWhatTheReaderTakes)
{
    scratch_dir dir;
    target_file target(dir.at("config"));
    // Most rows come in pairs on either side of a limit. Values pass at 1022 characters and fail
    // at 1023; a plain section passes at 129 and fails at 130; "s." with a subsection passes at
    // 128 in all and fails at 129; a whole key with a long name passes at 255 and fails at 256.
    // The row of 1000 blanks checks that leading blanks survive the trip.
    struct {
        std::string key;
        std::string value;
        int expected;
    } cases[] = {
        {"s.k", std::string(1022, 'v'), 0},
        {"s.k", std::string(1023, 'v'), 1},
        {"s.k", std::string(1000, ' ') + "x", 0},
        {std::string(129, 's') + ".k", "1", 0},
        {std::string(130, 's') + ".k", "1", 1},
        {"s." + std::string(126, 'u') + ".k", "1", 0},
        {"s." + std::string(127, 'u') + ".k", "1", 1},
        {"s." + std::string(253, 'k'), "1", 0},
        {"s." + std::string(254, 'k'), "1", 1},
    };
    // The rows share one file, so each accepted s.k must replace the value of the row before it;
    // the comparison allows exactly one value.
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(cfg_write_value(c.key.c_str(), c.value.c_str()), c.expected) << c.key.size();
        testing::internal::GetCapturedStderr();
        if (c.expected == 0) {
            EXPECT_EQ(values_in(target.path, c.key), std::vector<std::string>{c.value});
        }
    }
}

TEST(ConfigWrite, EveryMatchIsChangedHoweverMany)
{
    scratch_dir dir;
    target_file target(dir.at("config"));
    std::string text = "[m]\n";
    for (int i = 0; i < 3000; i++)
        text += "\tv = " + std::to_string(i) + "\n";
    text += "\tw = keep\n";
    write_file(target.path, text);
    testing::internal::CaptureStderr();
    // A null pattern with the last argument 1 takes in all 3000 values, which shrink to a single
    // entry. Nothing may be printed, so having many matches is not worth a message here.
    EXPECT_EQ(cfg_write_entry("m.v", "last", nullptr, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(values_in(target.path, "m.v"), std::vector<std::string>{"last"});
    EXPECT_EQ(cfg_write_entry("m.v", nullptr, nullptr, 1), 0);
    // The header stays because w still belongs to the section.
    EXPECT_EQ(read_file(target.path), "[m]\n\tw = keep\n");
}

TEST(ConfigWrite, SectionsAreFoundByTheReaderNotByLinePieces)
{
    // A comment longer than any line buffer, with "[old]" where a second
    // piece of 1023 characters would begin, is no header.
    scratch_dir dir;
    target_file target(dir.at("config"));
    // The two characters of "# " and 1021 letters make 1023, so "[old]" starts exactly at offset
    // 1023 of the line.
    std::string comment = "# " + std::string(1021, 'c') + "[old]\n";
    std::string text = "[keep]\n" + comment + "[old]\n\ta = 1\n";
    write_file(target.path, text);
    EXPECT_EQ(cfg_write_section_rename("old", nullptr), 1);
    EXPECT_EQ(read_file(target.path), "[keep]\n" + comment);
    // The real section is gone by now, so a result of 1 would mean that the text inside the
    // comment was taken for a header.
    EXPECT_EQ(cfg_write_section_rename("old", "new"), 0);
    EXPECT_EQ(read_file(target.path), "[keep]\n" + comment);
    EXPECT_FALSE(fs::exists(target.lock_path()));
}

TEST(ConfigWrite, ASectionRenameWithoutAFileChangesNothing)
{
    scratch_dir dir;
    target_file target(dir.at("config"));
    // The result counts changed sections, so 0 here means that there was nothing to rename.
    EXPECT_EQ(cfg_write_section_rename("a", "b"), 0);
    EXPECT_FALSE(fs::exists(target.path));
    EXPECT_FALSE(fs::exists(target.lock_path()));
}

TEST(ConfigWrite, LineWritersReportFailedWrites)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the read end closed, each write to the pipe fails with EPIPE. SIGPIPE has to be ignored
    // as well, or the first write would end the test program.
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    // For these two line writers 0 reports the failure, while for cfg_write_value it means
    // success.
    EXPECT_EQ(cfg_write_section_header(fds[1], "a.b"), 0);
    EXPECT_EQ(cfg_write_key_line(fds[1], "a.b", "c"), 0);
    close(fds[1]);
    signal(SIGPIPE, SIG_DFL);
}

} // namespace
