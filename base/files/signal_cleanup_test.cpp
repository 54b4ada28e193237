/*
 * Tests the handler stacks by asking the system which handler is installed after pushes and pops.
 * The tests run on real signals, so those that change handlers in the test process put the earlier
 * ones back. Fatal ranges and the chain of clean-ups are tested in processes that are expected to
 * end.
 */
#include "base/files/signal_cleanup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/report/report.h"
#include "base/testing/child_process.h"

namespace {

// A null new action makes sigaction report the current handler without changing it.
compat_signal_handler current_handler(int signal_number)
{
    struct sigaction action;
    EXPECT_EQ(sigaction(signal_number, nullptr, &action), 0);
    return action.sa_handler;
}

void handler_one(int) {}
void handler_two(int) {}

TEST(SignalStack, PopReinstallsWhatEachPushReplaced)
{
    compat_signal_handler original = current_handler(SIGUSR1);
    ASSERT_EQ(sigstack_push(SIGUSR1, handler_one), 0);
    ASSERT_EQ(sigstack_push(SIGUSR1, handler_two), 0);
    EXPECT_EQ(current_handler(SIGUSR1), handler_two);
    EXPECT_EQ(sigstack_pop(SIGUSR1), 0);
    EXPECT_EQ(current_handler(SIGUSR1), handler_one);
    EXPECT_EQ(sigstack_pop(SIGUSR1), 0);
    EXPECT_EQ(current_handler(SIGUSR1), original);
    // Nothing left to pop: nothing changes.
    ASSERT_EQ(signal(SIGUSR1, handler_two), original);
    EXPECT_EQ(sigstack_pop(SIGUSR1), 0);
    EXPECT_EQ(current_handler(SIGUSR1), handler_two);
    signal(SIGUSR1, original);
}

TEST(SignalStack, ARefusedSignalKeepsNothing)
{
    // The system lets no process catch SIGKILL, so the push is refused. The pop then returns 0
    // because the stack is still empty; a kept handler would make it try a reinstall.
    EXPECT_EQ(sigstack_push(SIGKILL, handler_one), -1);
    EXPECT_EQ(sigstack_pop(SIGKILL), 0);
}

TEST(SignalStackDeathTest, NumbersOutsideTheRangeAreFatal)
{
    // The word boundaries keep a 0 inside a longer number from matching.
    EXPECT_EXIT(sigstack_push(0, handler_one), testing::ExitedWithCode(exit_fatal), "\\b0\\b");
    EXPECT_EXIT(sigstack_push(32, handler_one), testing::ExitedWithCode(exit_fatal), "32");
    EXPECT_EXIT(sigstack_pop(-1), testing::ExitedWithCode(exit_fatal), "-1");
}

TEST(SignalStack, CommonPushCoversTheTerminationSignalsButLeavesIgnoredOnesAlone)
{
    const int expected[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE};
    compat_signal_handler before[5];
    for (int i = 0; i < 5; i++)
        before[i] = current_handler(expected[i]);
    compat_signal_handler hup_before = signal(SIGHUP, SIG_IGN);
    // Index 1 is SIGHUP in expected; the loops below take its state from here.
    before[1] = SIG_IGN;
    compat_signal_handler other_before = signal(SIGUSR1, handler_two);

    sigstack_push_common(handler_one);
    // A signal that ends no process is not one of them.
    EXPECT_EQ(current_handler(SIGUSR1), handler_two);
    for (int i = 0; i < 5; i++) {
        if (before[i] == SIG_IGN)
            EXPECT_EQ(current_handler(expected[i]), SIG_IGN) << expected[i];
        else
            EXPECT_EQ(current_handler(expected[i]), handler_one) << expected[i];
    }
    // Signals that were ignored have nothing left on their stacks, so just the others are popped
    // before the comparison.
    for (int i = 0; i < 5; i++) {
        if (before[i] != SIG_IGN) {
            EXPECT_EQ(sigstack_pop(expected[i]), 0);
        }
        EXPECT_EQ(current_handler(expected[i]), before[i]) << expected[i];
    }
    signal(SIGHUP, hup_before);
    signal(SIGUSR1, other_before);
}

// Clean-ups that write their mark on standard output, then pop themselves
// and raise the signal again.
void write_mark(char mark)
{
    // Both write and _exit may be called from a signal handler, unlike buffered output or exit.
    if (write(1, &mark, 1) != 1)
        _exit(4);
}

void cleanup_first(int signal_number)
{
    write_mark('1');
    sigstack_pop(signal_number);
    raise(signal_number);
}

void cleanup_second(int signal_number)
{
    write_mark('2');
    sigstack_pop(signal_number);
    raise(signal_number);
}

// SIGTERM enters cleanup_second, which writes 2, reinstalls cleanup_first and raises again; that
// writes 1, reinstalls the handler from before both pushes and raises once more, which ends the
// child. "lived on" would appear in the output if it survived.
TEST(SignalStackDeathTest, CleanupsRunNewestFirstAndTheSignalEndsTheProcess)
{
    test_support::child_result r = test_support::run_in_child([] {
        sigstack_push_common(cleanup_first);
        sigstack_push_common(cleanup_second);
        raise(SIGTERM);
        return "lived on";
    });
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.output, "21");
}

} // namespace
