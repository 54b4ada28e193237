/*
 * Tests the progress meter by capturing standard error, and the platform's interval timer beneath
 * it. Most meter tests stop the real timer right after the start and raise ticks by calling the
 * alarm handler, so their output does not depend on the clock. The remaining tests sleep through
 * real intervals and leave room for scheduling delays. The tick flag and timer are shared by the
 * whole process, so each test has to leave them stopped.
 */
#include "base/output/progress.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

// A meter whose ticks the test makes itself.
progress_meter *quiet_start(const char *title, unsigned total, int threshold = 0, int delay = 0)
{
    progress_meter *meter = progress_start_delayed(title, total, threshold, delay);
    // This also clears the flag, so the test begins with no tick pending.
    progress_clear_timer();
    return meter;
}

// Returns what a single progress_show call printed, or an empty string when the line was held
// back. With tick set, a second appears to have passed just before the call.
std::string shown(progress_meter *meter, unsigned value, bool tick = false)
{
    if (tick)
        progress_timer_tick(compat_alarm_signal);
    testing::internal::CaptureStderr();
    progress_show(meter, value);
    return testing::internal::GetCapturedStderr();
}

TEST(ProgressMeter, PercentageLinesOnChangeOrTick)
{
    progress_meter *meter = quiet_start("Counting objects", 10);
    EXPECT_EQ(shown(meter, 1), "Counting objects:  10% (1/10)\r");
    EXPECT_EQ(shown(meter, 1), "");
    EXPECT_EQ(shown(meter, 1, true), "Counting objects:  10% (1/10)\r");
    EXPECT_EQ(shown(meter, 10), "Counting objects: 100% (10/10)\r");
    testing::internal::CaptureStderr();
    // 100% was already printed and no tick is pending, yet stopping prints again because it raises
    // a tick itself.
    progress_stop(&meter);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Counting objects: 100% (10/10), done.\n");
    EXPECT_EQ(meter, nullptr);
    progress_stop(&meter); // nothing left to stop
}

// In 32 bits the first row's product, 5000000000, would wrap to 705032704 and show 7%; the third
// row's would wrap to 5032704 and show 0%. The second row has counts beyond the signed range.
TEST(ProgressMeter, LargeCountsDoNotOverflowThePercentage)
{
    struct {
        unsigned value;
        unsigned total;
        const char *line;
    } cases[] = {
        {50000000u, 100000000u, "Big:  50% (50000000/100000000)\r"},
        {4000000000u, 4000000000u, "Big: 100% (4000000000/4000000000)\r"},
        {43000000u, 86000000u, "Big:  50% (43000000/86000000)\r"},
    };
    for (const auto &c : cases) {
        progress_meter *meter = quiet_start("Big", c.total);
        EXPECT_EQ(shown(meter, c.value), c.line);
        // Frees the meter directly, since progress_stop would print a closing line. The timer is
        // already stopped and no throughput was allocated, so nothing else remains to release.
        progress_meter *none = nullptr;
        std::swap(none, meter);
        free(none);
    }
}

TEST(ProgressMeter, UnknownTotalPrintsOnlyOnTicks)
{
    progress_meter *meter = quiet_start("Receiving", 0);
    EXPECT_EQ(shown(meter, 5), "");
    EXPECT_EQ(shown(meter, 7, true), "Receiving: 7\r");
    // Held back for want of a tick, but still remembered for the closing line.
    EXPECT_EQ(shown(meter, 9), "");
    testing::internal::CaptureStderr();
    progress_stop_with_message(&meter, "finished in style");
    // The last value given is the one the final line shows.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Receiving: 9, finished in style.\n");
}

TEST(ProgressMeter, DelayedMeters)
{
    // Two ticks with the work past the threshold: silent for good.
    progress_meter *meter = quiet_start("Checking out", 10, 50, 2);
    EXPECT_EQ(shown(meter, 1), "");
    // The first tick takes the delay from 2 to 1.
    EXPECT_EQ(shown(meter, 3, true), "");
    EXPECT_EQ(shown(meter, 4), "") << "a tick counts down the delay only once";
    // The second tick ends the delay at 60%, above the threshold of 50, so the meter gives up and
    // later ticks change nothing.
    EXPECT_EQ(shown(meter, 6, true), "");
    EXPECT_EQ(shown(meter, 7, true), "");
    EXPECT_EQ(shown(meter, 8), "");
    testing::internal::CaptureStderr();
    progress_stop(&meter);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Below the threshold the first line comes with the second tick.
    meter = quiet_start("Checking out", 10, 50, 2);
    EXPECT_EQ(shown(meter, 1, true), "");
    EXPECT_EQ(shown(meter, 2, true), "Checking out:  20% (2/10)\r");
    // Once the delay is over, a changed percentage is enough and no tick is needed.
    EXPECT_EQ(shown(meter, 3), "Checking out:  30% (3/10)\r");
    testing::internal::CaptureStderr();
    progress_stop(&meter);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Checking out:  30% (3/10), done.\n");

    // A meter that never printed stops silently.
    meter = quiet_start("Checking out", 10, 0, 5);
    // One tick of five leaves the delay running, so no value is recorded and stopping has nothing
    // to show.
    EXPECT_EQ(shown(meter, 2, true), "");
    testing::internal::CaptureStderr();
    progress_stop(&meter);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The unit limits are exclusive: 1024 stays in bytes and 1048576 in KiB. The 5.50 GiB row adds one
// extra hundredth because GiB digits are cut off; exactly half a GiB would give 49. The last row's
// text has 32 characters and checks that it is cut to the 31 that fit.
TEST(ProgressMeter, ThroughputTexts)
{
    struct {
        uint64_t total;
        unsigned rate;
        const char *text;
    } cases[] = {
        {0, 0, ", 0 bytes"},
        {1024, 0, ", 1024 bytes"},
        {1536, 0, ", 1.50 KiB"},
        {1048576, 0, ", 1024.00 KiB"},
        {1048576 + 524288, 0, ", 1.50 MiB"},
        {uint64_t(3) << 30, 0, ", 3.00 GiB"},
        {(uint64_t(5) << 30) + (uint64_t(1) << 29) + 10737419, 0, ", 5.50 GiB"},
        {(uint64_t(4000) << 30), 0, ", 4000.00 GiB"},
        {1536, 300, ", 1.50 KiB | 300 KiB/s"},
        {1536, 1024, ", 1.50 KiB | 1024 KiB/s"},
        {1536, 2560, ", 1.50 KiB | 2.50 MiB/s"},
        {uint64_t(4000) << 30, 4000000000u, ", 4000.00 GiB | 3906250.00 MiB/s"},
    };
    for (const auto &c : cases) {
        progress_throughput tp{};
        progress_format_throughput(&tp, c.total, c.rate);
        std::string expected = c.text;
        EXPECT_EQ(tp.display, expected.substr(0, sizeof(tp.display) - 1)) << c.total;
    }
}

TEST(ProgressMeter, AccountedBytesJoinTheLine)
{
    progress_meter *meter = quiet_start("Writing objects", 4);
    // The first call sets the starting point, so the 1536 bytes below count as moved since then.
    progress_account_bytes(meter, 0);
    EXPECT_EQ(shown(meter, 1), "Writing objects:  25% (1/4)\r");
    progress_account_bytes(meter, 1536);
    EXPECT_EQ(shown(meter, 1, true), "Writing objects:  25% (1/4)\r") << "no sample before 0.5 s";
    // 600 ms is about 614 units of 1/1024 s, past the 512 a sample needs.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    progress_account_bytes(meter, 1536);
    std::string line = shown(meter, 2);
    // The rate depends on how long the sleep really took, so the comparison stops just before it.
    EXPECT_EQ(line.rfind("Writing objects:  50% (2/4), 1.50 KiB | ", 0), 0u) << line;
    testing::internal::CaptureStderr();
    progress_stop(&meter);
    line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line.rfind("Writing objects:  50% (2/4), 1.50 KiB | ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 8), ", done.\n");
}

TEST(ProgressMeter, RealTimerTicks)
{
    progress_meter *meter = progress_start("Waiting", 0);
    EXPECT_EQ(shown(meter, 1), "");
    // Long enough for one tick of the one-second timer, with 300 ms to spare.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(shown(meter, 2), "Waiting: 2\r");
    testing::internal::CaptureStderr();
    progress_stop(&meter);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Waiting: 2, done.\n");
}

// Atomic because the handler runs on the timer's thread while the test reads the count.
std::atomic<int> alarm_count{0};
void count_alarm(int signal)
{
    if (signal == compat_alarm_signal)
        alarm_count++;
}

TEST(ProgressTimer, IntervalTimerForms)
{
    ASSERT_EQ(win_set_signal_action(compat_alarm_signal, count_alarm), 0);
    errno = 0;
    EXPECT_EQ(win_set_signal_action(SIGINT, count_alarm), -1);
    EXPECT_EQ(errno, EINVAL);

    // Repeating until stopped.
    alarm_count = 0;
    interval_timer_value repeat = {0, 100000, 0, 100000};
    ASSERT_EQ(win_set_interval_timer(0, &repeat, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    interval_timer_value stop = {0, 0, 0, 0};
    EXPECT_EQ(win_set_interval_timer(0, &stop, nullptr), 0);
    int fired = alarm_count;
    // About five alarms fit into 550 ms at 100 ms each; the bounds allow for late or extra ones.
    EXPECT_GE(fired, 3);
    EXPECT_LE(fired, 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(alarm_count, fired) << "the stopped timer still fires";

    // A zero value fires once after the interval.
    alarm_count = 0;
    interval_timer_value once = {0, 100000, 0, 0};
    ASSERT_EQ(win_set_interval_timer(0, &once, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    EXPECT_EQ(alarm_count, 1);

    // Refused forms.
    interval_timer_value odd = {1, 0, 2, 0};
    interval_timer_value old_value;
    errno = 0;
    EXPECT_EQ(win_set_interval_timer(0, &odd, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(win_set_interval_timer(0, &repeat, &old_value), -1);
    EXPECT_EQ(errno, EINVAL);
    // Takes count_alarm out again so that later alarms do not reach it.
    win_set_signal_action(compat_alarm_signal, SIG_IGN);
}

// The read blocks for 1.5 s, so a one-second tick falls inside it. It must still return the byte
// instead of failing as an interrupted call.
TEST(ProgressTimer, TicksDoNotInterruptBlockingReads)
{
    progress_meter *meter = progress_start("Reading", 0);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(write(pipe_ends[1], "x", 1), 1);
    });
    char byte = 0;
    errno = 0;
    ssize_t got = read(pipe_ends[0], &byte, 1);
    // Saved at once, because joining the thread may change errno before the message is built.
    int read_errno = errno;
    writer.join();
    EXPECT_EQ(got, 1) << "errno " << read_errno;
    EXPECT_EQ(byte, 'x');
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    testing::internal::CaptureStderr();
    progress_stop(&meter);
    testing::internal::GetCapturedStderr();
}

} // namespace
