// Child processes for the unit tests, so that a test can run code that ends
// the process, changes program-wide state or must start from a state no
// earlier test has touched, and still make its checks with GoogleTest in
// the test's own process.
//
// The body runs in the child with its standard output and error going to
// files; when it returns, the text it returns (if any) follows its output,
// and the child ends with status 0 without running exit handlers (a body
// that wants them calls exit). The parent gets back the exit status or the
// signal, the output and the errors.
//
// run_in_child forks: the child is a copy of the test process at the call,
// with everything the test set up before it. run_in_fresh_process starts
// the test program anew and repeats the current test up to the call (as a
// thread-safe death test does), so that state a module loads once per
// process is loaded afresh; the repeated test makes its own scratch
// directories (inside the parent's capture directory, removed with it), so
// paths the body reports differ from the parent's.
// start_child and finish_child split run_in_child for a parent that acts
// while the child runs. Checks inside the body are not reported: report
// facts and check them in the parent.
//
// Test code only, and POSIX only (fork and wait); requires GoogleTest and
// the scratch-directory and file helpers beside this header.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

#include "base/output/output.h"
#include "base/testing/file_text.h"
#include "base/testing/scratch_dir.h"

namespace test_support {

struct child_result {
    int status = -1;    // the exit status, or -1 when the child did not exit
    int signal = 0;     // the signal that ended the child, or 0
    std::string output; // its standard output, then the text the body returned
    std::string errors; // its standard error
};

// A child started by start_child: its process id, and the directory that
// receives its output.
struct child_process {
    pid_t pid = -1;
    scratch_dir capture;
};

// The status a child ends with when its output files cannot be opened.
constexpr int child_setup_failed = 125;
// Names the capture directory for the repeated run of run_in_fresh_process.
constexpr char fresh_capture_variable[] = "VOK_TEST_FRESH_CAPTURE";

// The child's side: output and errors to the files in capture, body, and an
// end without exit handlers.
template <typename Body>
[[noreturn]] void child_run_body(const std::string &capture, Body &body)
{
    // What the process buffered before the body belongs elsewhere.
    out_flush();
    fflush(nullptr);
    int out = open((capture + "/out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int err = open((capture + "/err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(child_setup_failed);
    close(out);
    close(err);
    out_redirected();
    std::string text;
    if constexpr (std::is_void_v<std::invoke_result_t<Body &>>)
        body();
    else
        text = body();
    out_flush();
    fflush(nullptr);
    if (write(1, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        _exit(child_setup_failed);
    _exit(0);
}

// The result of a child that ended with wait_status and wrote to capture.
inline child_result child_collect(int wait_status, const scratch_dir &capture)
{
    child_result result;
    if (WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        result.signal = WTERMSIG(wait_status);
    if (!std::filesystem::exists(capture.at("out")))
        ADD_FAILURE() << "the child never reached its body";
    result.output = read_file(capture.at("out"));
    result.errors = read_file(capture.at("err"));
    return result;
}

template <typename Body>
void start_child(child_process &child, Body &&body)
{
    out_flush();
    fflush(nullptr);
    child.pid = fork();
    ASSERT_GE(child.pid, 0) << "fork failed";
    if (child.pid == 0)
        child_run_body(child.capture.path, body);
}

// Waits for the child and collects what it left.
inline child_result finish_child(child_process &child)
{
    int wait_status = 0;
    if (child.pid < 0 || waitpid(child.pid, &wait_status, 0) != child.pid) {
        ADD_FAILURE() << "no child to wait for";
        return {};
    }
    child.pid = -1;
    return child_collect(wait_status, child.capture);
}

template <typename Body>
child_result run_in_child(Body &&body)
{
    child_process child;
    start_child(child, body);
    return finish_child(child);
}

template <typename Body>
child_result run_in_fresh_process(Body &&body)
{
    // The style is set in both runs: the repeated one only executes the
    // statement when it makes the same kind of death test. There the
    // capture directory is the parent's; only the call the parent waits on
    // runs its body, and the others return nothing anybody sees.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *inherited = getenv(fresh_capture_variable);
    std::optional<scratch_dir> own;
    std::string capture;
    if (inherited) {
        capture = inherited;
    } else {
        own.emplace();
        capture = own->path;
        setenv(fresh_capture_variable, capture.c_str(), 1);
        // The repeated run ends without removing its scratch directories.
        setenv(scratch_base_variable, capture.c_str(), 1);
    }
    int wait_status = -1;
    EXPECT_EXIT(child_run_body(capture, body),
                ([&wait_status](int status) {
                    wait_status = status;
                    return true;
                }),
                "");
    if (!own)
        return {};
    unsetenv(fresh_capture_variable);
    unsetenv(scratch_base_variable);
    return child_collect(wait_status, *own);
}

} // namespace test_support
