/*
 * Runs the reports that exit in death-test children and the returning ones in the test process
 * with standard error captured. The death-test patterns are anchored at both ends, so stray output
 * or a missing newline fails them.
 */
#include "base/report/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

TEST(ReportDeathTest, FatalAndUsageExitWithTheirStatuses)
{
    EXPECT_EXIT(fatal_exit("broken %d", 7), testing::ExitedWithCode(128), "^fatal: broken 7\n$");
    EXPECT_EXIT(usage_exit("vok thing [options]"), testing::ExitedWithCode(129),
                "^usage: vok thing \\[options\\]\n$");
    // The usage text is printed as it stands, '%' included.
    EXPECT_EXIT(usage_exit("100% sure"), testing::ExitedWithCode(129), "^usage: 100% sure\n$");
}

TEST(ReportDeathTest, FatalErrnoAppendsTheSystemText)
{
    errno = ENOENT;
    std::string expected = std::string("^fatal: cannot open x: ") + strerror(ENOENT) + "\n$";
    EXPECT_EXIT(fatal_errno_exit("cannot open %s", "x"), testing::ExitedWithCode(128), expected);
}

TEST(ReportDeathTest, LongMessagesAreCutButKeepTheirNewline)
{
    std::string long_text(5000, 'x');
    // report_emit formats into 4096 bytes, so 4095 characters and the NUL fit; the newline is
    // added after the cut.
    std::string expected = "^fatal: " + std::string(4095, 'x') + "\n$";
    EXPECT_EXIT(fatal_exit("%s", long_text.c_str()), testing::ExitedWithCode(128), expected);
}

TEST(Report, ErrorsReturnMinusOneAndWarningsGoOn)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(report_error("bad %s", "thing"), -1);
    report_warning("careful");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: bad thing\nwarning: careful\n");
}

[[noreturn]] void exit_seven(const char *format, va_list args)
{
    report_emit("thread: ", format, args);
    // Status 7 differs from exit_fatal, which run_fatal_routine would use if this routine
    // returned.
    exit(7);
}

TEST(ReportDeathTest, TheFatalRoutineIsReplaceable)
{
    // The handler is installed inside the child, so the test process keeps its own.
    EXPECT_EXIT(
        {
            fatal_set_handler(exit_seven);
            fatal_exit("stop");
        },
        testing::ExitedWithCode(7), "^thread: stop\n$");
}

} // namespace
