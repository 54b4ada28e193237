/*
 * Checks which watched files are still on disk after a process has ended. Each run happens in a
 * child process, which creates a file, watches it and then exits or raises a signal, while the
 * parent looks at the directory afterwards. The first test varies how far the writer got before
 * the end. The second has the child inherit a list that already holds a record of its parent.
 */
#include "base/files/unfinished_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/testing/child_process.h"
#include "base/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::child_result;
using test_support::run_in_child;

// Records must outlive the tests: the list keeps pointing at them.
unfinished_file *new_record()
{
    // Zeroed memory gives the state a static record starts in: not on the list and with an empty
    // path.
    return static_cast<unfinished_file *>(calloc(1, sizeof(unfinished_file)));
}

TEST(UnfinishedFile, GoesWhenTheRunEndsBeforeItIsDone)
{
    struct row {
        const char *name;
        bool done;         // the writer finished the file
        bool closed;       // the writer closed it and said so
        int signal_number; // the run ends by this signal, or by exit
        bool stays;
    };
    const row rows[] = {
        {"open file, fatal exit", false, false, 0, false},
        {"closed file, fatal exit", false, true, 0, false},
        {"open file, terminated", false, false, SIGTERM, false},
        {"finished file", true, true, 0, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        test_support::scratch_dir dir;
        std::string path = dir.at("tmp_pack_abcdef");
        child_result result = run_in_child([&] {
            // Mode 0444 applies to later opens, so this descriptor can still write to the new
            // file.
            int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0444);
            if (fd < 0 || write(fd, "data", 4) != 4)
                return "cannot write the file";
            unfinished_file *file = new_record();
            unfinished_watch(file, path.c_str(), fd);
            if (r.closed) {
                close(fd);
                unfinished_closed(file);
            }
            if (r.done)
                unfinished_done(file);
            if (r.signal_number)
                raise(r.signal_number);
            // Reached only when no signal was raised; result.signal is then expected to be 0,
            // which is what those rows hold.
            exit(128);
        });
        EXPECT_EQ(result.signal, r.signal_number) << result.errors;
        EXPECT_EQ(fs::exists(path), r.stays);
    }
}

TEST(UnfinishedFile, AChildLeavesItsParentsFilesAlone)
{
    test_support::scratch_dir dir;
    std::string parents = dir.at("parents");
    test_support::write_file(parents, "the parent's");
    unfinished_file *file = new_record();
    // No descriptor is open here, so -1 leaves nothing to close on removal.
    unfinished_watch(file, parents.c_str(), -1);

    // A record the child watches itself is the child's to remove.
    std::string own = dir.at("own");
    child_result result = run_in_child([&] {
        test_support::write_file(own, "the child's");
        unfinished_watch(new_record(), own.c_str(), -1);
        exit(128);
    });
    EXPECT_EQ(result.status, 128);
    EXPECT_FALSE(fs::exists(own));
    // The child inherited this record through the list, yet its exit must not remove the file.
    EXPECT_TRUE(fs::exists(parents));
    unfinished_done(file);
}

} // namespace
