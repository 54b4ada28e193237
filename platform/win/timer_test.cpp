// Tests of the alarm timer on Windows: repeating and one-shot expiries
// reach the handler, stopping ends them, an expiry without a handler is
// fatal, and the forms the emulation cannot keep are refused.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <io.h>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win/process_spawn.h"

namespace {

const char unhandled_variable[] = "VOK_TEST_ALARM_UNHANDLED";

// Started with the variable set, this program lets a timer expire with the
// default handler, which must end it; it ends with 0 only when that did
// not happen within three seconds.
struct unhandled_alarm {
    unhandled_alarm()
    {
        const char *set = getenv(unhandled_variable);
        if (!set || !*set)
            return;
        win_set_signal_handler(compat_alarm_signal, SIG_DFL);
        interval_timer_value every_20ms = {0, 20000, 0, 20000};
        win_set_interval_timer(0, &every_20ms, nullptr);
        Sleep(3000);
        ExitProcess(0);
    }
} unhandled;

std::atomic<int> ticks{0};
std::atomic<int> last_signal{0};

void count_tick(int signal_number)
{
    last_signal = signal_number;
    ticks++;
}

class WinTimer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ticks = 0;
        last_signal = 0;
        ASSERT_EQ(win_set_signal_action(compat_alarm_signal, count_tick), 0);
    }
    void TearDown() override
    {
        interval_timer_value off = {0, 0, 0, 0};
        win_set_interval_timer(0, &off, nullptr);
        win_set_signal_handler(compat_alarm_signal, SIG_DFL);
    }
};

TEST_F(WinTimer, RepeatingTimerFiresUntilStopped)
{
    interval_timer_value every_20ms = {0, 20000, 0, 20000};
    ASSERT_EQ(win_set_interval_timer(0, &every_20ms, nullptr), 0);
    for (int wait = 0; wait < 200 && ticks < 3; wait++)
        Sleep(10);
    EXPECT_GE(ticks.load(), 3);
    EXPECT_EQ(last_signal.load(), compat_alarm_signal);

    interval_timer_value off = {0, 0, 0, 0};
    ASSERT_EQ(win_set_interval_timer(0, &off, nullptr), 0);
    int stopped_at = ticks;
    Sleep(120);
    EXPECT_EQ(ticks.load(), stopped_at);
}

TEST_F(WinTimer, ZeroValueFiresOnceAfterOneInterval)
{
    interval_timer_value once = {0, 30000, 0, 0};
    ASSERT_EQ(win_set_interval_timer(0, &once, nullptr), 0);
    for (int wait = 0; wait < 200 && !ticks; wait++)
        Sleep(10);
    Sleep(150);
    EXPECT_EQ(ticks.load(), 1);
}

TEST_F(WinTimer, ANewTimerReplacesTheRunningOne)
{
    interval_timer_value slow = {5, 0, 5, 0};
    ASSERT_EQ(win_set_interval_timer(0, &slow, nullptr), 0);
    interval_timer_value fast = {0, 10000, 0, 10000};
    ASSERT_EQ(win_set_interval_timer(0, &fast, nullptr), 0);
    for (int wait = 0; wait < 200 && ticks < 2; wait++)
        Sleep(10);
    EXPECT_GE(ticks.load(), 2);
}

TEST_F(WinTimer, IgnoredTicksCallNothing)
{
    EXPECT_EQ(win_set_signal_handler(compat_alarm_signal, SIG_IGN), count_tick);
    interval_timer_value every_10ms = {0, 10000, 0, 10000};
    ASSERT_EQ(win_set_interval_timer(0, &every_10ms, nullptr), 0);
    Sleep(80);
    EXPECT_EQ(ticks.load(), 0);
}

// An expiry with the default handler ends the program as a fatal error
// does, at once and with the clean-ups run (no complaint about the timer
// thread, which is the one ending the program).
TEST(WinTimerDefault, AnUnhandledExpiryIsFatal)
{
    int error[2];
    ASSERT_EQ(win_pipe_pair(error), 0);
    std::string request = std::string(unhandled_variable) + "=1";
    const char *changes[] = {request.c_str(), nullptr};
    char **environment = win_env_array_build(changes);
    char *self = compat_program_path("vok_platform_tests.exe");
    const char *argv[] = {self, nullptr};
    DWORD started = GetTickCount();
    int process = win_create_process(self, argv, environment, nullptr, 0, 0, 1, error[1]);
    free(self);
    win_env_array_free(environment);
    _close(error[1]);
    ASSERT_NE(process, -1);
    std::string said;
    char chunk[256];
    int count;
    while ((count = _read(error[0], chunk, sizeof(chunk))) > 0)
        said.append(chunk, static_cast<size_t>(count));
    _close(error[0]);
    int exit_code = -1, signal_number = -1;
    ASSERT_EQ(win_wait_process(process, &exit_code, &signal_number), process);
    EXPECT_EQ(exit_code, 128);
    EXPECT_LT(GetTickCount() - started, 2500u);
    EXPECT_NE(said.find("fatal: the alarm timer expired"), std::string::npos) << said;
    EXPECT_EQ(said.find("timer thread"), std::string::npos) << said;
}

TEST_F(WinTimer, UnsupportedFormsAreRefused)
{
    interval_timer_value old;
    interval_timer_value plain = {1, 0, 1, 0};
    interval_timer_value other_value = {1, 0, 2, 0};
    struct {
        const interval_timer_value *value;
        interval_timer_value *old;
    } cases[] = {{&plain, &old}, {&other_value, nullptr}};
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(win_set_interval_timer(0, c.value, c.old), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    errno = 0;
    EXPECT_EQ(win_set_signal_action(SIGINT, count_tick), -1);
    EXPECT_EQ(errno, EINVAL);
    Sleep(50);
    EXPECT_EQ(ticks.load(), 0);
}

} // namespace
