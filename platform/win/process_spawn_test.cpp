// Tests of starting children on Windows: argument quoting checked against
// the system's own command-line splitter, program and interpreter lookup,
// a script started through its interpreter with a sorted environment block,
// batch files under the command interpreter (arguments arriving literally,
// injected commands refused), pipe polling, the emulated exec, and renames
// and removals retried while another process holds the file.
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/report/memory.h"
#include "base/testing/file_text.h"
#include "platform/platform.h"
#include "platform/win/process_spawn.h"
#include "platform/win/wide_text.h"

namespace {

// The test program plays its children's parts itself. A variable set in the child's environment
// picks the part, and the static object below reads it during start-up, before main, so such a
// child never reaches the tests. An empty value counts as unset, because every check also looks at
// the first character.
const char hold_variable[] = "VOK_TEST_HOLD_FILE";
const char answer_variable[] = "VOK_TEST_ANSWER";
const char exec_variable[] = "VOK_TEST_EXEC";
const char report_variable[] = "VOK_TEST_REPORT";

std::vector<std::string> split_command_line(const std::string &line);

// Writes the command line as the C runtime splits it, a word a line between
// '<' and '>', a line "--", and the environment block in the order the
// system handed it over, an entry a line.
void report_start(const char *path)
{
    std::string text;
    char *command_line = win_utf8_from_wide(GetCommandLineW(), -1);
    // The angle brackets keep an empty argument visible: it is written as "<>" and reads back as a
    // word of length 0.
    for (const std::string &word : split_command_line(command_line))
        text += "<" + word + ">\n";
    free(command_line);
    text += "--\n";
    wchar_t *block = GetEnvironmentStringsW();
    // The block is a run of zero-terminated entries closed by an empty one. With "A=1" and "B=2"
    // the pointer moves on by 3 + 1 characters each time, then stands on the closing zero and the
    // loop stops.
    for (const wchar_t *entry = block; *entry; entry += wcslen(entry) + 1) {
        if (*entry == L'=') // the drives' current directories
            continue;
        char *line = win_utf8_from_wide(entry, -1);
        text += line;
        text += '\n';
        free(line);
    }
    FreeEnvironmentStringsW(block);
    wide_text wide(path);
    HANDLE file = CreateFileW(wide.data, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    CloseHandle(file);
}

// When this program is started with the hold variable set to
// "path|marker|milliseconds", it is the other process of the retry tests:
// it opens path without sharing deletion, creates marker, keeps the file
// open for the given time and ends.
// Started with the answer variable set, it is the answering program of the
// retry question and ends with that status.
struct file_holder {
    file_holder()
    {
        const char *report = getenv(report_variable);
        // The order of these checks matters. The answer is looked at before the exec request, so
        // the copy started by the exec part, which inherits both variables, ends with its status
        // instead of replacing itself again.
        if (report && *report) {
            report_start(report);
            ExitProcess(0);
        }
        const char *answer = getenv(answer_variable);
        if (answer && *answer)
            ExitProcess(static_cast<UINT>(atoi(answer)));
        // Started with the exec variable set to a status, it replaces itself
        // by a copy of itself that answers with that status.
        const char *status = getenv(exec_variable);
        if (status && *status) {
            compat_putenv(mem_dup_text((std::string(answer_variable) + "=" + status).c_str()));
            compat_putenv(mem_dup_text((std::string(exec_variable) + "=").c_str()));
            char *self = compat_program_path("vok_platform_tests.exe");
            const char *argv[] = {self, nullptr};
            win_exec_search(self, argv);
            // Reached only when the exec fails and returns. 200 is none of the statuses the exec
            // test asks for (0, 7, 255), so a failed exec cannot pass for a good one.
            ExitProcess(200);
        }
        const char *request = getenv(hold_variable);
        if (!request || !*request)
            return;
        std::string text = request;
        // A Windows file name cannot hold '|', so the first and the last one are the two
        // separators. For "a|b|150" they stand at 1 and 3: the path is "a", the marker is the
        // single character at 2, and the number starts at 4.
        size_t first = text.find('|'), second = text.rfind('|');
        wide_text path(text.substr(0, first).c_str());
        wide_text marker(text.substr(first + 1, second - first - 1).c_str());
        DWORD hold = static_cast<DWORD>(atoi(text.c_str() + second + 1));
        HANDLE file = CreateFileW(path.data, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        // Made only after the file has been opened, so whoever sees the marker knows the file is
        // already held. CREATE_NEW does not touch an existing marker, which is why a test must
        // delete the old one before it starts a second holder.
        HANDLE made = CreateFileW(marker.data, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        CloseHandle(made);
        Sleep(hold);
        CloseHandle(file);
        // The marker appears even when the open failed, so the waiting test is not stuck; the
        // status 3 carries the failure instead.
        ExitProcess(file == INVALID_HANDLE_VALUE ? 3 : 0);
    }
} holder;

// Creation fails on a name that exists, so the attempt number rises until a new directory is made,
// and the process id keeps parallel runs apart. The result uses forward slashes because tests join
// names with '/' and compare whole paths as text.
std::string make_temp_dir()
{
    char base[MAX_PATH];
    GetTempPathA(sizeof(base), base);
    for (int attempt = 0;; attempt++) {
        std::string dir = std::string(base) + "vok-spawn-" + std::to_string(GetCurrentProcessId()) +
                          "-" + std::to_string(attempt);
        if (CreateDirectoryA(dir.c_str(), nullptr)) {
            compat_forward_slashes(&dir[0]);
            return dir;
        }
    }
}

void write_file(const std::string &path, const std::string &content)
{
    // Binary mode keeps "\n" and "\r\n" as given, which the interpreter-line cases rely on. A
    // failed assertion leaves only this function; the calling test goes on.
    int fd = win_open_path(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(_write(fd, content.data(), static_cast<unsigned>(content.size())),
              static_cast<int>(content.size()));
    _close(fd);
}

bool exists(const std::string &path)
{
    // True for a directory as well as a file.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Gives each test a directory of its own. The directory can be removed only when it is empty, so
// every file that a test or its child may create has to be named through at(), even one that is
// expected never to appear.
class WinSpawn : public ::testing::Test {
protected:
    void SetUp() override { dir_ = make_temp_dir(); }
    void TearDown() override
    {
        for (const std::string &name : made_) {
            // A read-only file would refuse deletion, so the attributes are reset first. Failures
            // are ignored, since some of the recorded names were never created, or were renamed or
            // removed by the test.
            SetFileAttributesA((dir_ + "/" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA((dir_ + "/" + name).c_str());
        }
        RemoveDirectoryA(dir_.c_str());
    }
    std::string at(const char *name)
    {
        // Recording a name twice does no harm: the second deletion just fails. Teardown deletes
        // files only, so a test that makes a subdirectory must remove it itself.
        made_.push_back(name);
        return dir_ + "/" + name;
    }

    // Starts this program as the holder of path; returns once it holds it.
    HANDLE start_holder(const std::string &path, int hold_ms)
    {
        std::string marker = at("held");
        std::string request = std::string(hold_variable) + "=" + path + "|" + marker + "|" +
                              std::to_string(hold_ms);
        const char *changes[] = {request.c_str(), nullptr};
        char **environment = win_env_array_build(changes);
        char *self = compat_program_path("vok_platform_tests.exe");
        const char *argv[] = {self, nullptr};
        // The vector already begins with the program's own path, so prepend is 0; setting it would
        // put the path on the command line twice.
        int process = win_create_process(self, argv, environment, nullptr, 0, 0, 1, 2);
        free(self);
        win_env_array_free(environment);
        EXPECT_NE(process, -1);
        // Waits at least 2000 times 5 ms, about ten seconds, before giving up. The checks around
        // it are EXPECT because ASSERT cannot be used in a function that returns a value.
        for (int wait = 0; wait < 2000 && !exists(marker); wait++)
            Sleep(5);
        EXPECT_TRUE(exists(marker));
        // Windows handles carry only 32 significant bits, so the int widens back to the same
        // handle. The caller has to close it.
        return reinterpret_cast<HANDLE>(static_cast<intptr_t>(process));
    }

    std::string dir_;
    std::vector<std::string> made_;
};

// The system's splitter (shell32's) reads the quoted word back; the first
// word is a plain program name, where both splitters agree.
std::vector<std::string> split_command_line(const std::string &line)
{
    using splitter = LPWSTR *(WINAPI *)(LPCWSTR, int *);
    // The function is looked up at run time. If it is not found the list comes back empty, and the
    // word counts checked by the callers fail.
    HMODULE shell = LoadLibraryA("shell32.dll");
    auto split = reinterpret_cast<splitter>(
        reinterpret_cast<void *>(GetProcAddress(shell, "CommandLineToArgvW")));
    std::vector<std::string> words;
    if (!split)
        return words;
    wide_text wide(line.c_str());
    int count = 0;
    LPWSTR *parts = split(wide.data, &count);
    for (int i = 0; parts && i < count; i++) {
        char *word = win_utf8_from_wide(parts[i], -1);
        words.push_back(word);
        free(word);
    }
    // The array and its strings are one allocation, so one call frees them all; it also accepts
    // the null of a failed split.
    LocalFree(parts);
    return words;
}

TEST(WinQuoting, EveryArgumentIsSplitBackUnchanged)
{
    const char *arguments[] = {"plain", "", "two words", "ends\\", "two words\\", "say \"hi\"",
                               "back\\\"slash", "\\\\server\\share dir\\\\", "*.c", "it's",
                               "{a,b}", "tab\there", "x\\\\y z", "\"", "\\"};
    for (const char *argument : arguments) {
        // The first word of a command line is split by other rules, without backslash escapes, so
        // a plain "prog" takes that place and the argument is tested as the second word.
        std::string line = "prog " + win_quote_command_arg(argument);
        std::vector<std::string> words = split_command_line(line);
        ASSERT_EQ(words.size(), 2u) << line;
        EXPECT_EQ(words[1], argument) << line;
    }
}

TEST(WinQuoting, QuotesOnlyWhatNeedsIt)
{
    // Backslashes double only in front of a double quote, including the closing one. "a\b" stays
    // bare, while an argument "a b\" gets two backslashes at its end, since a single one would
    // turn the closing quote into a literal character. "x?" is quoted although it holds no blank.
    struct {
        const char *argument, *quoted;
    } cases[] = {
        {"plain", "plain"},
        {"a\\b", "a\\b"},
        {"", "\"\""},
        {"a b\\", "\"a b\\\\\""},
        {"a\"b", "\"a\\\"b\""},
        {"x?", "\"x?\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(win_quote_command_arg(c.argument), c.quoted) << c.argument;
}

TEST_F(WinSpawn, InterpreterLine)
{
    // A first line without a line end gives no interpreter, nor does one with nothing after "#!".
    // The .EXE name gives none although its content is a good script line. In "C:\tools\python.exe
    // -u" the text after the last separator and before the blank is left, "python.exe".
    struct {
        const char *name, *content, *interpreter; // null: none
    } cases[] = {
        {"abs", "#!/usr/bin/perl -w\nprint;\n", "perl"},
        {"crlf", "#!sh\r\necho\r\n", "sh"},
        {"backslash", "#!C:\\tools\\python.exe -u\n", "python.exe"},
        {"noend", "#!/bin/sh", nullptr},
        {"short", "#!\n", nullptr},
        {"plain", "echo hi\n", nullptr},
        {"tool.EXE", "#!/bin/sh\n", nullptr},
    };
    for (const auto &c : cases) {
        std::string path = at(c.name);
        write_file(path, c.content);
        char *found = win_script_interpreter(path.c_str());
        if (c.interpreter)
            EXPECT_STREQ(found, c.interpreter) << c.name;
        else
            EXPECT_EQ(found, nullptr) << c.name;
        free(found);
    }
    EXPECT_EQ(win_script_interpreter(at("missing").c_str()), nullptr);
}

TEST_F(WinSpawn, ProgramLookup)
{
    write_file(at("tool.exe"), "MZ");
    write_file(at("script"), "#!/bin/sh\n");
    // A directory that carries the executable suffix: the lookup of "sub" must pass over it, as
    // only plain files count.
    std::string sub = at("sub.exe");
    CreateDirectoryA(sub.c_str(), nullptr);
    // The first directory does not exist, so each hit also shows that the search moves on to the
    // next one.
    char *dirs[] = {const_cast<char *>("C:/no/such/dir"), &dir_[0], nullptr};
    // "tool" is found even when the suffix is required, because the suffix is added to the name,
    // whereas "script" is found only when it is not. "TOOL.EXE" matches tool.exe because file
    // names compare without case, and the result keeps the spelling asked for.
    struct {
        const char *name;
        int suffix_required;
        const char *found; // relative to the directory; null: none
    } cases[] = {
        {"tool", 1, "tool.exe"},     {"tool", 0, "tool.exe"},
        {"TOOL.EXE", 1, "TOOL.EXE"}, {"script", 0, "script"},
        {"script", 1, nullptr},      {"sub", 0, nullptr},
        {"missing", 0, nullptr},
    };
    for (const auto &c : cases) {
        char *found = win_find_program(c.name, dirs, c.suffix_required);
        if (c.found)
            EXPECT_EQ(found ? std::string(found) : "<none>", dir_ + "/" + c.found) << c.name;
        else
            EXPECT_EQ(found, nullptr) << c.name;
        free(found);
    }
    RemoveDirectoryA(sub.c_str());
    // A name with a separator needs no directory list, and the file need not exist: the text is
    // simply copied.
    char *copy = win_find_program("some/where", nullptr, 0);
    EXPECT_STREQ(copy, "some/where");
    free(copy);
}

TEST(WinBatchGuard, ArgumentsTheInterpreterWouldReadAreRefused)
{
    // Only a batch file goes through the command interpreter, so "a&b %x%" is accepted for
    // hook.exe and refused for hook.bat. Windows drops trailing dots and blanks from a file name,
    // so "hook.bat." and "hook.CMD. " must count as batch files too.
    struct {
        const char *program, *argument;
        int safe;
    } cases[] = {
        {"hook.bat", "plain words", 1}, {"hook.BAT", "a&b", 0},   {"hook.cmd", "a|b", 0},
        {"hook.bat", "<in", 0},         {"hook.bat", "out>", 0},  {"hook.bat", "^x", 0},
        {"hook.bat", "%PATH%", 0},      {"hook.bat", "!x!", 0},   {"hook.bat", "\"q", 0},
        {"hook.bat", "two\nlines", 0},  {"a&b.cmd", "plain", 0},  {"hook.exe", "a&b %x%", 1},
        {"hook", "a&b", 1},             {"hook.bat.", "a&b", 0},  {"hook.CMD. ", "%x%", 0},
    };
    for (const auto &c : cases) {
        const char *argv[] = {"hook", c.argument, nullptr};
        EXPECT_EQ(win_batch_line_is_safe(c.program, argv), c.safe)
            << c.program << " " << c.argument;
    }
}

TEST(WinBatchQuoting, WordsTheInterpreterWouldSplitAreQuotedAsTheyStand)
{
    // Here a backslash before the closing quote stays single, unlike in the C runtime's form:
    // "C:\a b\" gets quotes around it and nothing more, since the command interpreter does not
    // read a backslash as an escape. Without a blank, "C:\dir\" stays bare.
    struct {
        const char *argument, *quoted;
    } cases[] = {
        {"plain", "plain"},           {"", "\"\""},
        {"two words", "\"two words\""}, {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\a b\\", "\"C:\\a b\\\""}, {"a,b", "\"a,b\""},
        {"a;b", "\"a;b\""},           {"k=v", "\"k=v\""},
        {"tab\there", "\"tab\there\""}, {"(x)", "(x)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(win_quote_batch_arg(c.argument), c.quoted) << c.argument;
}

TEST_F(WinSpawn, BatchFileReceivesItsArgumentsLiterally)
{
    std::string batch = at("show args.bat");
    // %~1 takes the surrounding quotes off, so the output shows the arguments themselves, and the
    // brackets make the empty fifth one visible.
    write_file(batch, "@echo [%~1][%~2][%~3][%~4][%~5]\r\n");
    std::string out = at("out.txt");
    int fd = win_open_path(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
    ASSERT_GE(fd, 0);
    const char *argv[] = {batch.c_str(), "two words", "C:\\dir with blank\\", "a,b;c=d", "(x)",
                          "", nullptr};
    int process = win_spawn_program(batch.c_str(), argv, nullptr, dir_.c_str(), 0, fd, 2);
    // The child has its own handle to the output file, so this one can be closed before the wait.
    _close(fd);
    ASSERT_NE(process, -1) << errno;
    int exit_code = -1, signal_number = -1;
    ASSERT_EQ(win_wait_process(process, &exit_code, &signal_number), process);
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(test_support::read_file(out),
              "[two words][C:\\dir with blank\\][a,b;c=d][(x)][]\r\n");
}

TEST_F(WinSpawn, BatchFileIsNotStartedWithAnInjectedCommand)
{
    std::string batch = at("hook.bat");
    write_file(batch, "@echo %1\r\n");
    std::string owned = at("owned");
    // Recorded only for the clean-up. The child's directory would be dir_, so an injected "echo
    // owned>x" would leave its file there.
    at("x");
    const std::string arguments[] = {
        "a&echo owned>x",
        "x & echo owned > \"" + owned + "\"",
        "\"&echo owned>x&\"",
        "a|echo owned>x",
        "a^&echo owned>x",
        "%COMSPEC% /c echo owned>x",
        "a\necho owned>x",
    };
    for (const std::string &argument : arguments) {
        const char *argv[] = {batch.c_str(), argument.c_str(), nullptr};
        // Cleared so that EINVAL can come only from this call.
        errno = 0;
        EXPECT_EQ(win_spawn_program(batch.c_str(), argv, nullptr, dir_.c_str(), 0, 1, 2), -1)
            << argument;
        EXPECT_EQ(errno, EINVAL) << argument;
    }
    // The same name with a trailing dot is the same batch file.
    std::string dotted = batch + ".";
    const char *argv[] = {dotted.c_str(), "a&echo owned>x", nullptr};
    EXPECT_EQ(win_spawn_program(dotted.c_str(), argv, nullptr, dir_.c_str(), 0, 1, 2), -1);
    // Gives a child that was started after all the time to write its file before the two checks.
    Sleep(200);
    EXPECT_FALSE(exists(owned));
    EXPECT_FALSE(exists(dir_ + "/x"));
}

TEST_F(WinSpawn, ScriptRunsThroughTheInterpreterWithASortedEnvironment)
{
    // The interpreter is this program, named by a "#!" line with a foreign
    // directory and an option, found on the search path by its name.
    char *self = compat_program_path("vok_platform_tests.exe");
    std::string self_dir = self;
    free(self);
    self_dir.erase(self_dir.rfind('/'));
    std::string script = at("a script");
    // The directory in this line is never used, only the name after its last slash, which the
    // search path resolves. The option is dropped as well: the expected words below hold no "-x".
    write_file(script, "#!/usr/local/bin/vok_platform_tests -x\nwhatever\n");
    std::string report = at("report");

    const char *old_path = win_env_get("PATH");
    // Copied before PATH is changed, so the old value no longer depends on the variable's storage.
    std::string saved = old_path ? old_path : "";
    compat_putenv(mem_dup_text(("PATH=C:/no/such/dir;" + self_dir).c_str()));
    std::string request = std::string(report_variable) + "=" + report;
    const char *changes[] = {request.c_str(), "zz_vok_late=1", "AC_VOK_UPPER=1", "ab_vok_lower=1",
                             "Mm_Vok_Mid=1", nullptr};
    char **environment = win_env_array_build(changes);
    const char *argv[] = {"a script", "one arg", "", "tail\\", nullptr};
    int process = win_spawn_program(script.c_str(), argv, environment, nullptr, 0, 1, 2);
    win_env_array_free(environment);
    // Put back before the assertion, which would leave the test at once and let the later tests
    // run with the changed path.
    compat_putenv(mem_dup_text(("PATH=" + saved).c_str()));
    ASSERT_NE(process, -1) << errno;
    int exit_code = -1, signal_number = -1;
    ASSERT_EQ(win_wait_process(process, &exit_code, &signal_number), process);
    ASSERT_EQ(exit_code, 0);

    std::string text = test_support::read_file(report);
    std::vector<std::string> words, entries;
    bool in_environment = false;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        std::string line = text.substr(from, end - from);
        from = end + 1;
        if (line == "--")
            in_environment = true;
        else if (in_environment)
            entries.push_back(line);
        else
            words.push_back(line.substr(1, line.size() - 2));
    }
    // The script's path takes the place of the vector's first word, "a script"; the remaining
    // arguments follow unchanged.
    std::vector<std::string> expected = {self_dir + "/vok_platform_tests.exe", script, "one arg",
                                         "", "tail\\"};
    EXPECT_EQ(words, expected) << text;

    // Added in no order, they arrive sorted without regard to case. (Wine
    // puts variables of its own behind the block, so only these are
    // looked at.)
    std::vector<std::string> sorted = {"ab_vok_lower=1", "AC_VOK_UPPER=1", "Mm_Vok_Mid=1",
                                       request, "zz_vok_late=1"};
    std::vector<std::string> seen;
    // The entries are picked out in the order they arrived, so the one comparison checks both that
    // all five are there and that they are sorted.
    for (const std::string &entry : entries)
        if (std::find(sorted.begin(), sorted.end(), entry) != sorted.end())
            seen.push_back(entry);
    EXPECT_EQ(seen, sorted);
}

double cpu_seconds()
{
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    // A FILETIME is a 64-bit count of 100 ns units in two halves, hence the division by 1e7 for
    // seconds. The times cover all threads of the process, the writer's too, but that one mostly
    // sleeps.
    auto ticks = [](FILETIME t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

TEST(WinPoll, WaitsForInputAndHangUpWithoutHoldingAProcessor)
{
    int quiet[2], busy[2];
    ASSERT_EQ(win_pipe_pair(quiet), 0);
    ASSERT_EQ(win_pipe_pair(busy), 0);
    double before = cpu_seconds();
    DWORD started = GetTickCount();
    DWORD written = 0;
    std::thread writer([&] {
        Sleep(1000);
        // Taken before the write, so woken is not earlier than written and the unsigned difference
        // below cannot wrap. It is read only after the join.
        written = GetTickCount();
        _write(busy[1], "x", 1);
    });
    // The -1 is a value no result should leave behind: the 0 expected for the quiet pipe shows
    // that the call has filled in the field.
    poll_entry entries[2] = {{quiet[0], poll_input, -1}, {busy[0], poll_input, -1}};
    EXPECT_EQ(win_poll_pipes(entries, 2, -1), 1);
    DWORD woken = GetTickCount();
    double used = cpu_seconds() - before;
    writer.join();
    EXPECT_EQ(entries[0].returned, 0);
    EXPECT_EQ(entries[1].returned, poll_input);
    // 900 and not 1000, because the tick count moves in coarse steps.
    EXPECT_GE(woken - started, 900u);
    // A loop of bare yields uses about the whole wait; the pauses between
    // peeks stay short enough that the data is seen at once.
    EXPECT_LT(used, 0.25) << "waited " << woken - started << " ms";
    EXPECT_LT(woken - written, 100u);

    _close(quiet[1]);
    // The byte in the busy pipe was never read, so it still counts as input, while the quiet pipe,
    // its only writing end closed, reports a hang-up. That makes two.
    EXPECT_EQ(win_poll_pipes(entries, 2, -1), 2);
    EXPECT_EQ(entries[0].returned, poll_hangup);
    EXPECT_EQ(entries[1].returned, poll_input);
    for (int fd : {quiet[0], busy[0], busy[1]})
        _close(fd);
}

TEST(WinPoll, UnsupportedRequestsAreRefused)
{
    int fds[2];
    ASSERT_EQ(win_pipe_pair(fds), 0);
    poll_entry timed[1] = {{fds[0], poll_input, 0}};
    errno = 0;
    EXPECT_EQ(win_poll_pipes(timed, 1, 10), -1);
    EXPECT_EQ(errno, EINVAL);
    poll_entry hangup_only[2] = {{fds[0], poll_hangup, 0}, {fds[0], poll_input, 0}};
    errno = 0;
    EXPECT_EQ(win_poll_pipes(hangup_only, 2, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    // With no entries a time limit is accepted, unlike the limit of 10 with an entry above.
    EXPECT_EQ(win_poll_pipes(nullptr, 0, 20), 0);
    _close(fds[0]);
    _close(fds[1]);
}

TEST_F(WinSpawn, RenameAndRemoveWaitForAnotherProgramToLetGo)
{
    std::string held = at("held-file"), target = at("target");
    write_file(held, "kept");
    HANDLE holder_process = start_holder(held, 150);
    // The holder's open handle refuses deletion, so the first tries fail and
    // the retries outlast it.
    EXPECT_EQ(win_rename_path(held.c_str(), target.c_str()), 0) << errno;
    EXPECT_FALSE(exists(held));
    EXPECT_TRUE(exists(target));
    WaitForSingleObject(holder_process, 5000);
    DWORD code = 1;
    // Status 3 would mean that the file was never held, and then the rename would have proved
    // nothing about retrying.
    GetExitCodeProcess(holder_process, &code);
    EXPECT_EQ(code, 0u) << "the holder could not open the file";
    CloseHandle(holder_process);

    // The first holder's marker must go, or start_holder would see it at once and return before
    // the second holder has the file open.
    DeleteFileA(at("held").c_str());
    holder_process = start_holder(target, 150);
    EXPECT_EQ(win_remove_file(target.c_str()), 0) << errno;
    EXPECT_FALSE(exists(target));
    WaitForSingleObject(holder_process, 5000);
    CloseHandle(holder_process);
}

TEST(WinExec, TheProcessEndsWithTheStatusOfTheProgramThatReplacedIt)
{
    for (const char *status : {"0", "7", "255"}) {
        std::string request = std::string(exec_variable) + "=" + status;
        const char *changes[] = {request.c_str(), nullptr};
        char **environment = win_env_array_build(changes);
        char *self = compat_program_path("vok_platform_tests.exe");
        const char *argv[] = {self, nullptr};
        int process = win_create_process(self, argv, environment, nullptr, 0, 0, 1, 2);
        free(self);
        win_env_array_free(environment);
        ASSERT_NE(process, -1);
        int exit_code = -1, signal_number = -1;
        // The wait is on the process started first, yet the status comes from the copy that took
        // its place, so it must have been passed on.
        ASSERT_EQ(win_wait_process(process, &exit_code, &signal_number), process);
        EXPECT_EQ(exit_code, atoi(status));
        EXPECT_EQ(signal_number, 0);
    }
    const char *argv[] = {"vok-no-such-program", nullptr};
    errno = 0;
    // A program that is not found must make the call return, as ending the process here would end
    // the whole test run.
    EXPECT_EQ(win_exec_search("vok-no-such-program", argv), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Sets a variable of this process for one scope, then removes it.
struct scoped_setting {
    std::string name;
    scoped_setting(const char *variable, const std::string &value) : name(variable)
    {
        // An earlier value of the variable is not brought back at the end of the scope.
        compat_putenv(mem_dup_text((name + "=" + value).c_str()));
    }
    ~scoped_setting() { compat_putenv(mem_dup_text((name + "=").c_str())); }
};

TEST_F(WinSpawn, TheAnsweringProgramDecidesWhetherToKeepTrying)
{
    std::string held = at("held-file"), target = at("target");
    write_file(held, "kept");
    char *self = compat_program_path("vok_platform_tests.exe");
    std::string program = self;
    free(self);

    // "No": the rename gives up long before the holder lets go.
    HANDLE holder_process = start_holder(held, 3000);
    DWORD started = GetTickCount();
    {
        // The copy of this program that gets asked inherits the answer variable from this process
        // and exits with it: 1 stands for no, 0 for yes.
        scoped_setting answerer("VOK_ASK_YESNO", program);
        scoped_setting answer(answer_variable, "1");
        errno = 0;
        EXPECT_EQ(win_rename_path(held.c_str(), target.c_str()), -1);
        EXPECT_EQ(errno, EACCES);
    }
    // Below the holder's 3000 ms, so the rename gave up by the answer and not because the file
    // came free.
    EXPECT_LT(GetTickCount() - started, 2500u);
    EXPECT_TRUE(exists(held));
    EXPECT_FALSE(exists(target));
    TerminateProcess(holder_process, 0);
    // Termination only begins with the call above; the file is surely released once the process
    // has ended.
    WaitForSingleObject(holder_process, 5000);
    CloseHandle(holder_process);

    // "Yes": it is asked again until the holder is gone.
    DeleteFileA(at("held").c_str());
    // Its marker has to be new as well, so the old one was deleted first.
    holder_process = start_holder(held, 1200);
    {
        scoped_setting answerer("VOK_ASK_YESNO", program);
        scoped_setting answer(answer_variable, "0");
        EXPECT_EQ(win_rename_path(held.c_str(), target.c_str()), 0) << errno;
    }
    EXPECT_TRUE(exists(target));
    WaitForSingleObject(holder_process, 5000);
    CloseHandle(holder_process);
}

} // namespace
