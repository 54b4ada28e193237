// Tests of the time services on Windows: the time of day from Win32 ticks,
// broken-down UTC times (as other systems give them, before 1970 and after
// 3000 too) and local times, and the allocation granularity that file
// mappings are aligned to.
#include <windows.h>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(WinTime, TimeOfDayAgreesWithTheRuntimeClock)
{
    time_of_day before{}, after{};
    ASSERT_EQ(win_time_of_day(&before), 0);
    time_t runtime = time(nullptr);
    Sleep(30);
    ASSERT_EQ(win_time_of_day(&after), 0);
    EXPECT_LE(llabs(before.seconds - static_cast<int64_t>(runtime)), 1);
    for (const time_of_day &t : {before, after}) {
        EXPECT_GE(t.microseconds, 0);
        EXPECT_LT(t.microseconds, 1000000);
    }
    int64_t elapsed = (after.seconds - before.seconds) * 1000000 + after.microseconds - before.microseconds;
    EXPECT_GE(elapsed, 20000);
    EXPECT_LT(elapsed, 5000000);
}

TEST(WinTime, UtcPartsOfKnownTimes)
{
    struct row {
        int64_t seconds;
        int year, month, day, hour, minute, second, weekday, yearday;
    };
    const row rows[] = {
        {0, 70, 0, 1, 0, 0, 0, 4, 0},
        {951782400, 100, 1, 29, 0, 0, 0, 2, 59},           // 2000-02-29, a leap day
        {1000000000, 101, 8, 9, 1, 46, 40, 0, 251},
        {2147483648, 138, 0, 19, 3, 14, 8, 2, 18},          // past 32 bits
        {4102444799, 199, 11, 31, 23, 59, 59, 4, 364},      // 2099-12-31
        // Beyond what the runtime breaks down: before 1970 and after 3000.
        {-1, 69, 11, 31, 23, 59, 59, 3, 364},
        {-6039 * 60, 69, 11, 27, 19, 21, 0, 6, 360},
        {-2203891200, 0, 2, 1, 0, 0, 0, 4, 59},             // 1900-03-01: 1900 has no leap day
        {32535215999, 1100, 11, 31, 23, 59, 59, 3, 364},    // 3000-12-31
        {32535216000, 1101, 0, 1, 0, 0, 0, 4, 0},
        {253402300799, 8099, 11, 31, 23, 59, 59, 5, 364},   // 9999-12-31
        {253402300800 + 59 * 86400, 8100, 1, 29, 0, 0, 0, 2, 59}, // 10000 has one
    };
    for (const row &r : rows) {
        struct tm parts{};
        ASSERT_EQ(compat_utc_time_parts(r.seconds, &parts), &parts) << r.seconds;
        EXPECT_EQ(parts.tm_year, r.year) << r.seconds;
        EXPECT_EQ(parts.tm_mon, r.month) << r.seconds;
        EXPECT_EQ(parts.tm_mday, r.day) << r.seconds;
        EXPECT_EQ(parts.tm_hour, r.hour) << r.seconds;
        EXPECT_EQ(parts.tm_min, r.minute) << r.seconds;
        EXPECT_EQ(parts.tm_sec, r.second) << r.seconds;
        EXPECT_EQ(parts.tm_wday, r.weekday) << r.seconds;
        EXPECT_EQ(parts.tm_yday, r.yearday) << r.seconds;
    }
}

TEST(WinTime, LocalPartsReadBackToTheSameSeconds)
{
    for (int64_t seconds : {int64_t{86400 * 2}, int64_t{1000000000}, int64_t{2147483648}}) {
        struct tm parts{};
        ASSERT_EQ(win_local_time_parts(seconds, &parts), &parts) << seconds;
        parts.tm_isdst = -1;
        EXPECT_EQ(compat_local_time_to_seconds(&parts), seconds);
    }
}

TEST(WinTime, AllocationGranularityIsAPowerOfTwo)
{
    size_t granularity = win_alloc_granularity();
    EXPECT_GE(granularity, 4096u);
    EXPECT_EQ(granularity & (granularity - 1), 0u);
}

} // namespace
