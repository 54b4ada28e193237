/*
 * Checks that a stamp notices several kinds of change made after it was taken, and that a very
 * recently changed file counts as outdated even when nothing more happens to it. The first test
 * runs a table of cases, each in its own scratch directory: prepare the file, stamp it, apply the
 * change, compare. The second takes the stamp through an open descriptor and compares it by path.
 * Both use age where the racy window must not decide the answer.
 */
#include "base/files/file_stamp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/testing/scratch_dir.h"
#include "base/testing/file_text.h"

namespace {

namespace fs = std::filesystem;

// Sets the file's modification time an hour back: older than any racy
// window.
void age(const std::string &path)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST(FileStamp, ChangesShowAndARecentChangeNeverVouchesForTheFile)
{
    struct stamp_case {
        const char *label;
        bool exists;                                   // the file is there when stamped
        bool aged;                                     // and its last change is an hour old
        std::function<void(const std::string &)> then; // what happens to it afterwards
        bool outdated;
    };
    const auto nothing = [](const std::string &) {};
    const stamp_case cases[] = {
        {"an old file left alone", true, true, nothing, false},
        {"a missing file that stays missing", false, false, nothing, false},
        {"a file that appears", false, false,
         [](const std::string &path) { test_support::write_file(path, "new\n"); }, true},
        {"a file that goes", true, true, [](const std::string &path) { fs::remove(path); }, true},
        {"a file replaced by another of the same size and time", true, true,
         [](const std::string &path) {
             // Both files exist until the rename, so they cannot share an inode number, although
             // size (5 bytes) and modification time are equal.
             test_support::write_file(path + ".lock", "same\n");
             fs::last_write_time(path + ".lock", fs::last_write_time(path));
             fs::rename(path + ".lock", path);
         },
         true},
        {"a file that grows with its time kept", true, true,
         [](const std::string &path) {
             // Putting the time back leaves the size, 5 bytes before and 17 after, to show the
             // change.
             auto time = fs::last_write_time(path);
             test_support::write_file(path, "same, and longer\n");
             fs::last_write_time(path, time);
         },
         true},
        {"a file changed just before its stamp, left alone", true, false, nothing, true},
    };
    for (const stamp_case &c : cases) {
        SCOPED_TRACE(c.label);
        test_support::scratch_dir dir;
        const std::string path = dir.at("file");
        if (c.exists) {
            test_support::write_file(path, "same\n");
            // Aged, the time is now - 3600, and adding the 2-second step does not pass now, so the
            // stamp is not racy. A file just written does pass it.
            if (c.aged)
                age(path);
        }
        // The stamp must come before the change, or both stamps would describe the same state.
        const file_stamp stamp = file_stamp_of_path(path.c_str());
        EXPECT_EQ(stamp.present, c.exists);
        c.then(path);
        EXPECT_EQ(file_stamp_outdated(path.c_str(), stamp), c.outdated);
    }
}

TEST(FileStamp, AnOpenFileIsStampedAsItsPathIs)
{
    test_support::scratch_dir dir;
    const std::string path = dir.at("file");
    test_support::write_file(path, "content\n");
    age(path);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const file_stamp stamp = file_stamp_of_descriptor(fd);
    close(fd);
    EXPECT_TRUE(stamp.present);
    EXPECT_FALSE(stamp.racy);
    // A false answer needs device, inode, size and both times to agree between the descriptor's
    // stamp and the path's.
    EXPECT_FALSE(file_stamp_outdated(path.c_str(), stamp));
}

} // namespace
