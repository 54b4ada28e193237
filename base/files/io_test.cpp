/*
 * Checks the io_ helpers and the copy_file routines against real pipes and files. The pipe tests
 * put their data in first and, where the end of input matters, close the writer before reading.
 * The file tests work in a scratch directory. Calls that end the process run inside EXPECT_EXIT,
 * in a child, so that the exit status and error output can be examined from outside.
 */
#include "base/files/io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/testing/child_process.h"
#include "base/testing/scratch_dir.h"

namespace {

// Owns both ends of a pipe. A writer closed early is marked -1, which keeps the destructor from
// closing the same number twice, when it might by then belong to another file.
struct pipe_pair {
    int fds[2];
    pipe_pair() { EXPECT_EQ(pipe(fds), 0); }
    ~pipe_pair()
    {
        close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
    }
    void close_writer()
    {
        close(fds[1]);
        fds[1] = -1;
    }
};

TEST(Io, ReadFullStopsAtEndOfFile)
{
    pipe_pair p;
    ASSERT_EQ(write(p.fds[1], "0123456789", 10), 10);
    // Without this, a read past the 10 bytes would block instead of meeting the end of the pipe.
    p.close_writer();
    char buffer[20];
    EXPECT_EQ(io_read_full(p.fds[0], buffer, sizeof(buffer)), 10);
    EXPECT_EQ(io_read_full(p.fds[0], buffer, sizeof(buffer)), 0);
    EXPECT_EQ(io_read_full(p.fds[0], buffer, 0), 0);
}

TEST(Io, ReadFullReportsAFailedFirstRead)
{
    char buffer[4];
    EXPECT_EQ(io_read_full(-1, buffer, sizeof(buffer)), -1);
}

TEST(Io, WriteFullWritesEverythingOrFails)
{
    pipe_pair p;
    EXPECT_EQ(io_write_full(p.fds[1], "x", 0), 0);
    EXPECT_EQ(io_write_full(p.fds[1], "abc", 3), 3);
    char buffer[3];
    EXPECT_EQ(read(p.fds[0], buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(io_write_full(-1, "abc", 3), -1);
}

TEST(IoDeathTest, WritingToAGoneReaderEndsQuietly)
{
    // With SIGPIPE ignored the write fails with an error instead of killing the process, and the
    // expected ending is status 0 with empty error output. Status 3 would mean that the call had
    // returned.
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_IGN);
            pipe_pair p;
            close(p.fds[0]);
            p.fds[0] = open("/dev/null", O_RDONLY);
            io_write_all_or_quit(p.fds[1], "data", 4);
            exit(3);
        },
        testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(io_write_all_or_quit(-1, "data", 4), testing::ExitedWithCode(128), "write error");
}

TEST(Io, ReportingWritesNameTheDestination)
{
    testing::internal::CaptureStderr();
    // Failure is 0 here, unlike the -1 of io_write_full.
    EXPECT_EQ(io_write_all_or_report(-1, "x", 1, "the log"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the log"), std::string::npos);
}

TEST(Io, RemovalWarnsExceptForMissingFilesAndKeepsErrno)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(io_unlink_reporting("/nonexistent-dir/nothing-here"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    test_support::scratch_dir scratch;
    const char *dir = scratch.path.c_str();
    std::string inner = std::string(dir) + "/f";
    FILE *f = fopen(inner.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(io_rmdir_reporting(dir), -1);
    // errno is saved before the captured output is fetched, since that does file work of its own
    // that may change it.
    int saved = errno;
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(saved == ENOTEMPTY || saved == EEXIST);
    EXPECT_NE(said.find("warning: unable to rmdir"), std::string::npos);
    // The file has to go first: the second call passes a mode that has its path removed as a
    // directory, which succeeds once nothing is inside.
    EXPECT_EQ(io_remove_entry_reporting(0100644, inner.c_str()), 0);
    EXPECT_EQ(io_remove_entry_reporting(0160000 | 0xe000, dir), 0);
}

TEST(Io, CopyMovesEveryByteAndClosesTheSource)
{
    pipe_pair in, out;
    std::string data(20000, 'q');
    // A zero byte in the middle shows up a copy that treats the data as a string.
    data[12345] = '\0';
    ASSERT_EQ(write(in.fds[1], data.data(), 16384), 16384);
    ASSERT_EQ(write(in.fds[1], data.data() + 16384, data.size() - 16384),
              static_cast<long>(data.size() - 16384));
    in.close_writer();
    // The copy closes the descriptor it is given, so it gets a duplicate, and the pair keeps its
    // own for the destructor.
    int source = dup(in.fds[0]);
    // The output pipe holds 64 KiB, enough for the copy.
    EXPECT_EQ(copy_fd_contents(source, out.fds[1]), 0);
    EXPECT_EQ(fcntl(source, F_GETFD), -1);
    out.close_writer();
    std::string copied(data.size(), ' ');
    EXPECT_EQ(io_read_full(out.fds[0], copied.data(), copied.size()),
              static_cast<long>(data.size()));
    EXPECT_EQ(copied, data);
}

} // namespace

namespace {

TEST(IoCopyFile, ModesAndTimesFollowTheSource)
{
    test_support::scratch_dir scratch;
    const std::string &dir = scratch.path;
    std::string source = dir + "/source";
    FILE *f = fopen(source.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("content\n", f);
    fclose(f);
    mode_t saved_mask = umask(0);

    // The owner's execute bit decides: 0755 and 0744 have it and become 0777, while 0644 lacks it
    // and becomes 0666. The mask is 0 here, so the bits arrive whole.
    struct {
        unsigned mode;
        mode_t expected;
    } cases[] = {{0100755, 0777}, {0100644, 0666}, {0100744, 0777}};
    int n = 0;
    for (const auto &c : cases) {
        std::string copy = std::string(dir) + "/copy" + std::to_string(n++);
        ASSERT_EQ(copy_file(copy.c_str(), source.c_str(), c.mode), 0);
        struct stat st;
        ASSERT_EQ(stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.expected) << std::oct << c.mode;
        // An existing destination is never overwritten.
        EXPECT_LT(copy_file(copy.c_str(), source.c_str(), c.mode), 0);
        unlink(copy.c_str());
    }
    umask(saved_mask);

    // Access time first, then modification time; they differ so that a swap would show.
    struct timespec old_times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), old_times, 0), 0);
    std::string kept = std::string(dir) + "/kept";
    ASSERT_EQ(copy_file_keep_times(kept.c_str(), source.c_str(), 0100644), 0);
    struct stat st;
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    // Reading the source may have moved its access time; the copy takes it
    // as it is after the copy.
    struct stat source_st;
    ASSERT_EQ(stat(source.c_str(), &source_st), 0);
    EXPECT_EQ(st.st_atime, source_st.st_atime);
    EXPECT_EQ(st.st_mtime, 1100000000);
    EXPECT_LT(copy_file(kept.c_str(), (dir + "/missing").c_str(), 0100644), 0);
}

} // namespace
