/*
 * Runs small bodies in forked or fresh processes and compares the exit status, ending signal and
 * captured streams that come back. A body's changes to memory stay in its own process, so the
 * tests learn what happened there from returned text, printed text or a marker file. One global
 * integer shows whose state a child started with.
 */
#include "base/testing/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

#include "base/testing/file_text.h"
#include "base/testing/scratch_dir.h"

namespace {

using test_support::child_result;

int shared_value = 0;

TEST(ChildProcess, StatusSignalOutputAndErrorsComeBack)
{
    struct {
        const char *label;
        std::function<std::string()> body;
        int status;
        int signal;
        const char *output;
        const char *errors;
    } cases[] = {
        {"returns", [] { return std::string("returned"); }, 0, 0, "returned", ""},
        {"prints, then returns",
         [] {
             // With no newline or flush here, the text can still sit in the stdio buffer when the
             // body returns; it must come out ahead of the returned string.
             printf("printed ");
             fprintf(stderr, "complained\n");
             return std::string("returned");
         },
         0, 0, "printed returned", "complained\n"},
        {"exits",
         [] {
             fputs("before exit\n", stdout);
             // Control never passes this call; the return after it only gives the lambda the
             // string result that the table's function type needs.
             exit(3);
             return std::string("never");
         },
         3, 0, "before exit\n", ""},
        {"killed",
         [] {
             raise(SIGTERM);
             return std::string("never");
         },
         -1, SIGTERM, "", ""},
    };
    for (auto &c : cases) {
        child_result r = test_support::run_in_child(c.body);
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_EQ(r.signal, c.signal) << c.label;
        EXPECT_EQ(r.output, c.output) << c.label;
        EXPECT_EQ(r.errors, c.errors) << c.label;
    }
}

// A body that returns ends without exit handlers; one that calls exit runs
// them.
TEST(ChildProcess, OnlyAnExplicitExitRunsTheExitHandlers)
{
    // Static, because atexit takes a plain function pointer and its lambda can therefore capture
    // nothing.
    static std::string marker;
    test_support::scratch_dir dir;
    marker = dir.at("marker");
    auto register_handler = [] {
        atexit([] { test_support::write_file(marker, "handler ran"); });
    };
    child_result returned = test_support::run_in_child(register_handler);
    EXPECT_EQ(returned.status, 0);
    // A missing file also reads as empty, so this holds when the handler never created the marker.
    EXPECT_EQ(test_support::read_file(marker), "");
    child_result exited = test_support::run_in_child([&] {
        register_handler();
        exit(0);
    });
    EXPECT_EQ(exited.status, 0);
    EXPECT_EQ(test_support::read_file(marker), "handler ran");
}

TEST(ChildProcess, AForkedChildStartsFromTheParentsStateAndKeepsItsChanges)
{
    shared_value = 7;
    child_result r = test_support::run_in_child([] {
        std::string seen = std::to_string(shared_value);
        shared_value = 8;
        return seen;
    });
    EXPECT_EQ(r.output, "7");
    EXPECT_EQ(shared_value, 7);
}

TEST(ChildProcess, AFreshProcessHasNoneOfTheParentsStateAndEachCallItsOwnResult)
{
    // Stands for state an earlier test left: the repeated run of this test
    // does not set it.
    if (!getenv(test_support::fresh_capture_variable))
        shared_value = 7;
    child_result first = test_support::run_in_fresh_process([] {
        fprintf(stderr, "first\n");
        return std::to_string(shared_value);
    });
    // Status and output both differ from the first call's, so results mixed up between the two
    // would show.
    child_result second = test_support::run_in_fresh_process([] { exit(4); });
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.output, "0");
    EXPECT_EQ(first.errors, "first\n");
    EXPECT_EQ(second.status, 4);
    EXPECT_EQ(second.output, "");
    EXPECT_EQ(shared_value, 7);
}

// The parent acts while the child runs: here it ends the child.
TEST(ChildProcess, AStartedChildCanBeSignalledBeforeItIsCollected)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    test_support::child_process child;
    test_support::start_child(child, [&] {
        printf("waiting\n");
        // Death by a signal does not flush stdio, so without this the expected output could be
        // lost.
        fflush(stdout);
        close(ready[0]);
        if (write(ready[1], "r", 1) != 1)
            _exit(2);
        pause();
    });
    // With the parent's write end closed, a child that dies early makes the read below return 0
    // instead of blocking forever.
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    // The byte has arrived, so the child has already flushed its line and the signal cannot come
    // too early.
    kill(child.pid, SIGINT);
    child_result r = test_support::finish_child(child);
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(r.output, "waiting\n");
}

} // namespace
