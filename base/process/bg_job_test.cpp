/*
 * Runs real jobs over pipes and checks the data, the returned status and how far a fatal error
 * reaches. The caller closes its write end before reading, because shout reads until its input
 * ends and closes its output only then; the other order would leave both sides waiting.
 */
#include "base/process/bg_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "base/report/report.h"
#include "base/testing/test_support.h"

namespace {

using test_support::read_all;

// Copies its input to its output in capitals; the status is the byte count.
int shout(int in, int out, void *)
{
    char buffer[256];
    ssize_t got;
    int total = 0;
    while ((got = read(in, buffer, sizeof(buffer))) > 0) {
        for (ssize_t i = 0; i < got; i++)
            buffer[i] = static_cast<char>(toupper(static_cast<unsigned char>(buffer[i])));
        if (write(out, buffer, static_cast<size_t>(got)) != got)
            return -1;
        total += static_cast<int>(got);
    }
    // On a normal return nothing else closes the job's ends, so the function does it itself; the
    // caller's read_all depends on it.
    close(in);
    close(out);
    return total;
}

int write_then_die(int, int out, void *data)
{
    if (write(out, "before\n", 7) != 7)
        return -1;
    fatal_exit("job failed: %s", static_cast<const char *>(data));
}

TEST(BgJob, PipesCarryTheDataAndTheStatusComesBack)
{
    bg_job job = {};
    job.function = shout;
    job.in = -1;
    job.out = -1;
    ASSERT_EQ(job_start(&job), 0);
    ASSERT_EQ(write(job.in, "quiet words", 11), 11);
    close(job.in);
    EXPECT_EQ(read_all(job.out), "QUIET WORDS");
    EXPECT_EQ(job_finish(&job), 11);
}

TEST(BgJob, AFatalErrorEndsOnlyTheJobWithStatus128)
{
    testing::internal::CaptureStderr();
    bg_job job = {};
    job.function = write_then_die;
    job.data = const_cast<char *>("no space");
    // 0 asks for no input, so no pipe is made and the job gets -1.
    job.in = 0;
    job.out = -1;
    ASSERT_EQ(job_start(&job), 0);
    // The job closed its own end before ending: the read sees the end.
    EXPECT_EQ(read_all(job.out), "before\n");
    EXPECT_EQ(job_finish(&job), 128);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fatal: job failed: no space\n");
}

TEST(BgJobDeathTest, AFatalErrorInTheMainThreadStillEndsTheProcess)
{
    bg_job job = {};
    job.function = shout;
    job.in = -1;
    job.out = -1;
    // A job is run first so that job_start has installed its handler; the fatal error below then
    // takes that handler's branch for the main thread.
    ASSERT_EQ(job_start(&job), 0);
    close(job.in);
    read_all(job.out);
    job_finish(&job);
    EXPECT_EXIT(fatal_exit("main failed"), testing::ExitedWithCode(128), "fatal: main failed");
}

} // namespace
