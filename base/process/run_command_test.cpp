/*
 * Runs real child processes through proc_run_argv, proc_start and proc_wait and checks what the
 * caller gets back: the status, errno, the message on standard error and the bytes on the pipes.
 * Simple cases hand an argv and option bits to proc_run_argv; the others fill a child_spec with
 * proc_spec_from_argv, adjust its fields, start it, drain its pipes and then wait. Standard error
 * and the environment belong to the whole test process, so a test that changes them puts them
 * back. The last test kills a process that holds a lock while its child runs.
 */
#include "base/process/run_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "base/files/lock_file.h"
#include "base/testing/child_process.h"
#include "base/testing/test_support.h"

namespace {

using test_support::child_result;
using test_support::read_all;
using test_support::read_file;
using test_support::scratch_dir;
using test_support::write_file;

namespace fs = std::filesystem;

// A file holding content with the permission bits of mode.
void write_file_mode(const std::string &path, const std::string &content, mode_t mode)
{
    write_file(path, content);
    // chmod sets exactly these bits, whatever the umask left when the file was created.
    chmod(path.c_str(), mode);
}

// Sends standard error to a file while it lives; text() reads what came.
struct captured_stderr {
    // Destroyed after the destructor's body, so descriptor 2 has left the file by the time the
    // directory goes.
    scratch_dir dir;
    int saved;
    captured_stderr()
    {
        // Text buffered earlier must go to the old target, not into the capture.
        fflush(stderr);
        saved = dup(2);
        int fd = open(dir.at("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Replaces the descriptor and not just the stream, so children inherit it and their own
        // messages are captured too.
        dup2(fd, 2);
        close(fd);
    }
    std::string text()
    {
        fflush(stderr);
        return read_file(dir.at("err"));
    }
    ~captured_stderr()
    {
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
};

// Runs the child with standard output on a pipe and returns what it wrote;
// *status gets proc_wait's result.
std::string run_for_output(child_spec *child, int *status)
{
    // -1 asks proc_start for a pipe; once it returns, the field holds the end to read from.
    child->out = -1;
    if (proc_start(child)) {
        *status = -1;
        return "";
    }
    // Reading to the end comes before waiting: a child blocked on a full pipe would never exit,
    // and the wait would never return.
    std::string text = read_all(child->out);
    *status = proc_wait(child);
    return text;
}

TEST(Proc, ExitCodesComeBackAsTheChildGaveThem)
{
    struct {
        std::vector<const char *> argv;
        int options;
        int status;
    } cases[] = {
        {{"true", nullptr}, 0, 0},
        {{"false", nullptr}, 0, 1},
        {{"sh", "-c", "exit 3", nullptr}, 0, 3},
        {{"exit 200", nullptr}, run_use_shell, 200},
    };
    for (auto &c : cases)
        EXPECT_EQ(proc_run_argv(c.argv.data(), c.options), c.status) << c.argv[0];
}

TEST(Proc, AMissingProgramFailsWithEnoentAndAMessageUnlessSilent)
{
    const char *argv[] = {"vok-no-such-program", nullptr};
    {
        captured_stderr err;
        // Cleared so that the ENOENT below can only come from this call.
        errno = 0;
        EXPECT_EQ(proc_run_argv(argv, 0), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(err.text(), "error: cannot run vok-no-such-program: No such file or directory\n");
    }
    {
        captured_stderr err;
        errno = 0;
        EXPECT_EQ(proc_run_argv(argv, run_silent_missing), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(err.text(), "");
    }
}

TEST(Proc, Status127MeansNotFoundOnlyFromTheShellRunningACommandText)
{
    struct {
        std::vector<const char *> argv;
        int options;
        int status;
        int error;
        const char *message;
    } cases[] = {
        // The program ran: 127 is its own status.
        {{"sh", "-c", "exit 127", nullptr}, 0, 127, 0, ""},
        {{"sh", "-c", "exit 127", nullptr}, run_silent_missing, 127, 0, ""},
        // The shell ran a command text for us and could not find its program.
        {{"vok-no-such-program --flag", nullptr}, run_use_shell | run_silent_missing, -1, ENOENT,
         nullptr},
        {{"vok-no-such-program --flag", nullptr}, run_use_shell, -1, ENOENT,
         "error: cannot run vok-no-such-program --flag: No such file or directory\n"},
    };
    for (auto &c : cases) {
        captured_stderr err;
        // Rows with error 0 need errno still 0 after the call, since a program that ran and gave
        // 127 is no failure to start.
        errno = 0;
        EXPECT_EQ(proc_run_argv(c.argv.data(), c.options), c.status) << c.argv[0];
        EXPECT_EQ(errno, c.error) << c.argv[0];
        std::string text = err.text();
        // The shell may print its own complaint first, so only the end of the text is compared;
        // min keeps the start at 0 when the text is shorter than the message. A null message
        // leaves room for the shell's words and rules out only ours.
        if (c.message)
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), strlen(c.message))),
                      c.message)
                << c.argv[0];
        else
            EXPECT_EQ(text.find("cannot run"), std::string::npos) << text;
    }
}

TEST(Proc, AChildKilledByASignalIsReportedAsAFailure)
{
    struct {
        const char *script;
        int signal_number;
    } cases[] = {{"kill -KILL $$", SIGKILL}, {"kill -TERM $$", SIGTERM}};
    for (auto &c : cases) {
        const char *argv[] = {"sh", "-c", c.script, nullptr};
        captured_stderr err;
        // The status follows the shell convention: SIGKILL is 9 and gives 137, SIGTERM is 15 and
        // gives 143.
        EXPECT_EQ(proc_run_argv(argv, 0), 128 + c.signal_number) << c.script;
        EXPECT_EQ(err.text(), "error: sh died of signal " + std::to_string(c.signal_number) + "\n");
    }
}

TEST(Proc, AFileThatCannotBeRunIsReportedAndNeverStarted)
{
    scratch_dir dir;
    // Lacks the execute bit, hence EACCES. Its text would create the marker if a shell were given
    // the file instead.
    write_file_mode(dir.at("plain"), "echo ran > " + dir.at("marker") + "\n", 0644);
    // This file exists and is executable; ENOENT is about the interpreter named on its first line.
    write_file_mode(dir.at("bad-interpreter"), "#!/vok/no/such/interpreter\necho ran\n", 0755);
    struct {
        std::string path;
        int error_number;
    } cases[] = {{dir.at("plain"), EACCES}, {dir.at("bad-interpreter"), ENOENT}};
    for (auto &c : cases) {
        const char *argv[] = {c.path.c_str(), nullptr};
        captured_stderr err;
        errno = 0;
        EXPECT_EQ(proc_run_argv(argv, 0), -1) << c.path;
        EXPECT_EQ(errno, c.error_number) << c.path;
        EXPECT_EQ(err.text(), "error: cannot run " + c.path + ": " + strerror(c.error_number) + "\n");
    }
    EXPECT_FALSE(fs::exists(dir.at("marker")));
}

// The clean-ups registered at exit belong to the parent: a child that fails
// to run its program must end without them.
TEST(Proc, AChildThatCannotExecNeverRunsTheExitCleanUps)
{
    scratch_dir dir;
    std::string marker = dir.at("exit-marker");
    std::string script = dir.at("bad-interpreter");
    write_file_mode(script, "#!/vok/no/such/interpreter\n", 0755);
    child_result r = test_support::run_in_child([&] {
        // Static because a handler for atexit cannot capture. It is set up before the handler is
        // registered, so it is destroyed after the handler has run.
        static std::string marker_path;
        marker_path = marker;
        atexit([] {
            // Append mode makes a second run visible: the marker would then hold two lines instead
            // of one.
            FILE *f = fopen(marker_path.c_str(), "a");
            if (f) {
                fputs("exit\n", f);
                fclose(f);
            }
        });
        const char *argv[] = {script.c_str(), nullptr};
        printf("run: %d\n", proc_run_argv(argv, run_silent_missing));
        exit(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "run: -1\n");
    EXPECT_EQ(read_file(marker), "exit\n");
}

TEST(Proc, TheShellRunsCommandTextsAndPassesTheArgumentsOn)
{
    struct {
        std::vector<const char *> argv;
        const char *output;
    } cases[] = {
        {{"echo one; echo two", nullptr}, "one\ntwo\n"},
        {{"printf '<%s>'", "a b", "$HOME", "*", nullptr}, "<a b><$HOME><*>"},
        // A plain program name runs directly, with its arguments untouched.
        {{"printf", "[%s]", "x|y", "'q'", nullptr}, "[x|y]['q']"},
    };
    for (auto &c : cases) {
        child_spec child;
        proc_spec_from_argv(&child, c.argv.data(), run_use_shell);
        int status;
        EXPECT_EQ(run_for_output(&child, &status), c.output) << c.argv[0];
        EXPECT_EQ(status, 0);
        // The spec must still point at the caller's array, even when a shell ran the text.
        EXPECT_EQ(child.argv, c.argv.data());
    }
}

TEST(Proc, AGivenOutputDescriptorIsUsedAndThenClosed)
{
    scratch_dir dir;
    int fd = open(dir.at("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GT(fd, 2);
    const char *argv[] = {"echo", "to the file", nullptr};
    child_spec child;
    proc_spec_from_argv(&child, argv, 0);
    child.out = fd;
    ASSERT_EQ(proc_start(&child), 0);
    // proc_start takes over the descriptor and closes the parent's copy, so the number is no
    // longer open here.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(proc_wait(&child), 0);
    EXPECT_EQ(read_file(dir.at("out")), "to the file\n");
}

TEST(Proc, PipesCarryInputOutputAndErrors)
{
    const char *cat_argv[] = {"cat", nullptr};
    child_spec child;
    proc_spec_from_argv(&child, cat_argv, 0);
    child.in = -1;
    child.out = -1;
    ASSERT_EQ(proc_start(&child), 0);
    ASSERT_EQ(write(child.in, "through\n", 8), 8);
    // cat ends only at end of input; with this end left open, read_all below would block.
    close(child.in);
    EXPECT_EQ(read_all(child.out), "through\n");
    EXPECT_EQ(proc_wait(&child), 0);

    // Output sent where errors go: both arrive on the error pipe.
    const char *both_argv[] = {"sh", "-c", "echo out; echo err >&2", nullptr};
    proc_spec_from_argv(&child, both_argv, run_stdout_to_stderr);
    child.err = -1;
    ASSERT_EQ(proc_start(&child), 0);
    // One shell writes both lines in turn to the same pipe, so their order is fixed.
    EXPECT_EQ(read_all(child.err), "out\nerr\n");
    EXPECT_EQ(proc_wait(&child), 0);

    // No standard input: the child reads the null device, not ours.
    proc_spec_from_argv(&child, cat_argv, run_no_stdin);
    int status;
    EXPECT_EQ(run_for_output(&child, &status), "");
    EXPECT_EQ(status, 0);
}

TEST(Proc, DirectoryAndEnvironmentChangesApplyToTheChildOnly)
{
    scratch_dir dir;
    setenv("VOK_TEST_REMOVED", "still here", 1);
    unsetenv("VOK_TEST_SET");
    const char *argv[] = {"pwd; echo ${VOK_TEST_SET-unset} ${VOK_TEST_REMOVED-unset}", nullptr};
    // A bare name removes the variable, NAME=value sets it, and the later of two entries wins:
    // "set", not "x".
    const char *changes[] = {"VOK_TEST_REMOVED", "VOK_TEST_SET=x", "VOK_TEST_SET=set", nullptr};
    child_spec child;
    proc_spec_from_argv(&child, argv, run_use_shell);
    child.directory = dir.path.c_str();
    child.environment_changes = changes;
    int status;
    EXPECT_EQ(run_for_output(&child, &status), dir.path + "\nset unset\n");
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(getenv("VOK_TEST_REMOVED"), "still here");
    EXPECT_EQ(getenv("VOK_TEST_SET"), nullptr);
    unsetenv("VOK_TEST_REMOVED");
}

// A process that holds a lock while it waits for a slow child and is ended
// by a termination signal removes its lock, leaves the original file as it
// was, and dies by that signal.
TEST(Proc, ASignalWhileWaitingOnAChildRemovesTheLockAndEndsTheProcess)
{
    for (int signal_number : {SIGTERM, SIGINT}) {
        scratch_dir dir;
        std::string target = dir.at("config");
        std::string started = dir.at("started");
        write_file(target, "original\n");
        test_support::child_process holder;
        test_support::start_child(holder, [&] {
            auto *lock = static_cast<lock_record *>(calloc(1, sizeof(lock_record)));
            int fd = lock_take(lock, target.c_str(), lock_die_on_error);
            if (write(fd, "half-written", 12) != 12)
                return "cannot write the lock";
            // exec keeps the process id, so the number written to the file is that of sleep
            // itself.
            std::string script = "echo $$ > " + started + "; exec sleep 30";
            const char *argv[] = {script.c_str(), nullptr};
            proc_run_argv(argv, run_use_shell);
            return "lived on";
        });
        // Wait until the slow child runs, then end the process holding the lock.
        for (int i = 0; i < 500 && read_file(started).empty(); i++)
            usleep(10000);
        // Still empty only if the child did not report within 500 rounds of 10 ms, about 5
        // seconds.
        std::string sleeper = read_file(started);
        EXPECT_FALSE(sleeper.empty());
        EXPECT_TRUE(fs::exists(target + ".lock"));
        kill(holder.pid, signal_number);
        // The holder is collected before the sleeper is killed; otherwise proc_run_argv could
        // return because its child ended, not because of the signal.
        child_result r = test_support::finish_child(holder);
        if (!sleeper.empty())
            kill(std::stoi(sleeper), SIGKILL);
        EXPECT_EQ(r.signal, signal_number) << r.output;
        EXPECT_FALSE(fs::exists(target + ".lock"));
        EXPECT_EQ(read_file(target), "original\n");
    }
}

} // namespace
