// The fault-injection seam on the host's own file calls: only the chosen
// call fails, with the chosen error, doing nothing (a close still releases
// its descriptor); every call is counted; a short write transfers half and
// the next write fails; nothing is counted or failed once disarmed.
#include "platform/fault_injection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// A scratch directory below the current one, removed afterwards with the
// files the test names.
class FaultSeam : public ::testing::Test {
protected:
    // Relative to the current directory; the process id and the test name in it keep tests and
    // simultaneous runs apart.
    std::string root;
    std::vector<std::string> made; // files and directories that may exist, in making order

    void SetUp() override
    {
        root = "fault-seam-" + std::to_string(compat_process_id()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(win_make_dir(root.c_str(), 0777), 0) << root;
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body early, possibly with a rule still armed; without
        // this the removals below could be made to fail and leave files behind.
        fault_disarm();
        // Backwards, so that "counted/file" goes before "counted", which must be empty to be
        // removed. The list doesn't record which paths are directories, so both removals are tried
        // and their results ignored.
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            win_remove_file(it->c_str());
            win_remove_dir(it->c_str());
        }
        win_remove_dir(root.c_str());
    }
    // Only builds the path and registers it for removal; nothing is created. A parent directory
    // has to be registered before what lies in it.
    std::string at(const std::string &name)
    {
        std::string path = root + "/" + name;
        made.push_back(path);
        return path;
    }
    // The ASSERT returns from this helper alone, so the calling test goes on after a failure.
    void make_file(const std::string &path)
    {
        int fd = win_open_path(path.c_str(), O_CREAT | O_WRONLY | compat_open_binary, 0666);
        ASSERT_GE(fd, 0) << path;
        compat_close_descriptor(fd);
    }
};

bool exists(const std::string &path)
{
    file_status st;
    return win_stat_nofollow(path.c_str(), &st) == 0;
}

// The -1 for a failed query, with errno left by it, is also how the close row recognises a
// released descriptor.
int64_t size_of(int fd)
{
    file_status st;
    return win_stat_descriptor(fd, &st) ? -1 : st.size;
}

TEST_F(FaultSeam, OnlyTheChosenCallFailsAndDoesNothing)
{
    // Three numbered calls of each kind; the second is made to fail.
    std::vector<std::string> files, moved, linked, dirs, created;
    // Each call gets paths of its own, so the effect of one call can be checked apart from the
    // other two.
    for (int i = 0; i < 3; i++) {
        std::string n = std::to_string(i);
        files.push_back(at("file" + n));
        moved.push_back(at("moved" + n));
        linked.push_back(at("linked" + n));
        dirs.push_back(at("dir" + n));
        created.push_back(at("created" + n));
    }
    std::string output = at("output");

    struct row {
        const char *name;
        fault_kind kind;
        std::function<int(int)> call;    // call i: 0 or -1
        std::function<bool(int)> effect; // whether call i did its work
        bool named;                      // the call names a path (else a descriptor)
        bool dirs_first = false;         // the directories are made beforehand
    };
    // The lambdas below capture these three by reference: the rows are built once, while the loop
    // gives the variables new values for each row.
    int fd = -1;
    int64_t size_before = 0;
    std::vector<int> descriptors;
    const row rows[] = {
        {"open", fault_open,
         [&](int i) {
             // O_EXCL makes the call fail on a leftover file, so a success means that this very
             // call created it.
             int made_fd = win_open_path(created[i].c_str(),
                                         O_CREAT | O_EXCL | O_WRONLY | compat_open_binary, 0666);
             if (made_fd < 0)
                 return -1;
             compat_close_descriptor(made_fd);
             return 0;
         },
         [&](int i) { return exists(created[i]); }, true},
        {"open a stream", fault_open,
         [&](int i) {
             FILE *stream = win_open_stream(created[i].c_str(), "wb");
             if (!stream)
                 return -1;
             fclose(stream);
             return 0;
         },
         [&](int i) { return exists(created[i]); }, true},
        {"write", fault_write,
         [&](int) {
             // Measured before each write, so the effect is the growth from this call alone: sizes
             // go 0 to 4, stay at 4 for the failed call, then go 4 to 8.
             size_before = size_of(fd);
             return win_write_capped(fd, "four", 4) == 4 ? 0 : -1;
         },
         [&](int) { return size_of(fd) == size_before + 4; }, false},
        {"sync", fault_sync, [&](int) { return compat_sync_descriptor(fd); },
         [&](int) { return true; }, false},
        {"rename", fault_rename,
         [&](int i) { return win_rename_path(files[i].c_str(), moved[i].c_str()); },
         [&](int i) { return exists(moved[i]) && !exists(files[i]); }, true},
        {"hard link", fault_link,
         [&](int i) { return win_make_hard_link(files[i].c_str(), linked[i].c_str()); },
         [&](int i) { return exists(linked[i]); }, true},
        {"make a directory", fault_make_dir,
         [&](int i) { return win_make_dir(dirs[i].c_str(), 0777); },
         [&](int i) { return exists(dirs[i]); }, true},
        {"remove a file", fault_remove, [&](int i) { return win_remove_file(files[i].c_str()); },
         [&](int i) { return !exists(files[i]); }, true},
        {"remove a directory", fault_remove,
         [&](int i) { return win_remove_dir(dirs[i].c_str()); },
         [&](int i) { return !exists(dirs[i]); }, true, true},
        {"close", fault_close, [&](int i) { return compat_close_descriptor(descriptors[i]); },
         // Released even when the close fails.
         [&](int i) { return size_of(descriptors[i]) < 0 && errno == EBADF; }, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Fresh starting files: three plain files, no directories.
        for (int i = 0; i < 3; i++) {
            // Earlier rows leave files renamed, linked, created or removed; most of these removals
            // find nothing, and their results don't matter.
            for (const std::string *path : {&moved[i], &linked[i], &created[i], &files[i]})
                win_remove_file(path->c_str());
            win_remove_dir(dirs[i].c_str());
            make_file(files[i]);
            if (r.dirs_first) {
                ASSERT_EQ(win_make_dir(dirs[i].c_str(), 0777), 0);
            }
        }
        fd = win_open_path(output.c_str(), O_CREAT | O_TRUNC | O_WRONLY | compat_open_binary, 0666);
        ASSERT_GE(fd, 0);
        // Only where they are closed: some systems cannot rename or
        // remove an open file.
        descriptors.clear();
        // The kind is tested in the loop condition, so for other rows the loop ends at once and
        // the list stays empty.
        for (int i = 0; r.kind == fault_close && i < 3; i++)
            descriptors.push_back(
                win_open_path(files[i].c_str(), O_RDONLY | compat_open_binary, 0));

        // Armed only after the preparation, whose own opens, closes and removals would otherwise
        // be counted. Calls are numbered from 1, so 2 hits i == 1.
        fault_arm(fault_rule{r.kind, 2, EIO, false});
        for (int i = 0; i < 3; i++) {
            errno = 0;
            int result = r.call(i);
            // Taken before the effect is checked, because the status calls in there may change
            // errno.
            int error = errno;
            std::string failed = fault_failed_path();
            bool effect = r.effect(i);
            if (i == 1) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(error, EIO);
                EXPECT_TRUE(fault_has_fired());
                // A call on a descriptor has no path to report, so the text is empty for it.
                EXPECT_EQ(failed.empty(), !r.named) << failed;
                // Close still releases its descriptor, and sync has nothing visible to check, so
                // its effect function returns true even for the failed call.
                EXPECT_EQ(effect, r.kind == fault_close || r.kind == fault_sync);
            } else {
                EXPECT_EQ(result, 0) << "call " << i << ": " << strerror(error);
                // False before the chosen call and still true after it: the mark stays set once
                // the fault has fired.
                EXPECT_EQ(fault_has_fired(), i > 1);
                EXPECT_TRUE(effect) << "call " << i;
            }
        }
        // The failed call counts too.
        EXPECT_EQ(fault_call_count(r.kind), 3);
        fault_disarm();

        compat_close_descriptor(fd);
    }
}

TEST_F(FaultSeam, AShortWriteTransfersHalfAndTheNextWriteFails)
{
    std::string path = at("short");
    int fd = win_open_path(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | compat_open_binary, 0666);
    ASSERT_GE(fd, 0);
    // With the last field true, the second write is the one cut short, and the error comes with
    // the third.
    fault_arm(fault_rule{fault_write, 2, ENOSPC, true});
    EXPECT_EQ(win_write_capped(fd, "0123456789", 10), 10);
    EXPECT_FALSE(fault_has_fired());
    EXPECT_EQ(win_write_capped(fd, "abcdefghij", 10), 5);
    // The short transfer alone doesn't count as fired; only the failing write sets the mark.
    EXPECT_FALSE(fault_has_fired());
    errno = 0;
    // The remaining half, as a caller that retries partial writes would send it.
    EXPECT_EQ(win_write_capped(fd, "fghij", 5), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(fault_has_fired());
    // The rule is used up after one failure, so writes succeed again.
    EXPECT_EQ(win_write_capped(fd, "!", 1), 1);
    EXPECT_EQ(fault_call_count(fault_write), 4);
    fault_disarm();
    // 10 + 5 + 0 + 1 bytes.
    EXPECT_EQ(size_of(fd), 16);
    compat_close_descriptor(fd);
}

TEST_F(FaultSeam, CountingAloneFailsNothingAndDisarmingStopsTheCount)
{
    std::string dir = at("counted");
    std::string file = at("counted/file");
    // Number 0 matches no call, so the rule only counts, and it counts every kind, not just opens.
    fault_arm(fault_rule{fault_open, 0, EIO, false});
    ASSERT_EQ(win_make_dir(dir.c_str(), 0777), 0);
    int fd = win_open_path(file.c_str(), O_CREAT | O_WRONLY | compat_open_binary, 0666);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(win_write_capped(fd, "x", 1), 1);
    EXPECT_EQ(win_write_capped(fd, "y", 1), 1);
    EXPECT_EQ(compat_close_descriptor(fd), 0);
    EXPECT_EQ(win_remove_file(file.c_str()), 0);
    // Indexed by the values of fault_kind: the 2 is for the writes, the zeros for sync, rename and
    // link, which this test doesn't call. A kind added at the end would expect 0.
    const int expected[fault_kind_count] = {1, 2, 0, 0, 0, 1, 1, 1};
    for (int kind = 0; kind < fault_kind_count; kind++)
        EXPECT_EQ(fault_call_count(static_cast<fault_kind>(kind)), expected[kind])
            << fault_kind_names[kind];
    EXPECT_FALSE(fault_has_fired());
    EXPECT_STREQ(fault_failed_path(), "");

    fault_disarm();
    // Would fail the very next directory creation if it stayed armed.
    fault_arm(fault_rule{fault_make_dir, 1, EIO, false});
    fault_disarm();
    // The directory has to go first, or making it again would fail with EEXIST whatever the seam
    // does.
    EXPECT_EQ(win_remove_dir(dir.c_str()), 0);
    EXPECT_EQ(win_make_dir(dir.c_str(), 0777), 0);
    // Zero also shows that arming again dropped the count of 1 from the first part.
    EXPECT_EQ(fault_call_count(fault_make_dir), 0);
    EXPECT_FALSE(fault_has_fired());
}

} // namespace
