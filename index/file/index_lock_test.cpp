#include "index/file/index_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/locations/repo_locations.h"
#include "base/report/report.h"
#include "base/testing/program_state.h"
#include "base/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::scratch_dir;
using test_support::write_file;

// Records must outlive the tests: the held-lock list keeps pointing at them.
lock_record *new_record()
{
    return static_cast<lock_record *>(calloc(1, sizeof(lock_record)));
}

bool exists(const std::string &path)
{
    return fs::exists(fs::symlink_status(path));
}

TEST(IndexLock, CommitsToTheAlternateTargetWhenOneIsSet)
{
    scratch_dir dir;
    test_support::scoped_location repo(repo_dir_variable, dir.path.c_str());
    std::string index = dir.at("index");
    EXPECT_EQ(std::string(repo_index_file_path()), index);
    lock_record *lock = new_record();
    int fd = lock_take_index(lock, 1);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::string(lock->name), index + ".lock");
    ASSERT_EQ(write(fd, "partial", 7), 7);
    std::string alternate = dir.at("next-index");
    lock_set_index_alt_target(alternate.c_str());
    EXPECT_EQ(lock_commit_index(lock), 0);
    EXPECT_EQ(read_file(alternate), "partial");
    EXPECT_FALSE(exists(index));
    EXPECT_FALSE(exists(index + ".lock"));

    lock_set_index_alt_target(nullptr);
    ASSERT_GE(lock_take_index(lock, 0), 0);
    EXPECT_EQ(lock_commit_index(lock), 0);
    EXPECT_TRUE(exists(index));

    std::string held = index + ".lock";
    write_file(held, "");
    EXPECT_EQ(lock_take_index(lock, 0), -1);
    EXPECT_EXIT(lock_take_index(lock, 1), testing::ExitedWithCode(exit_fatal), "File exists");
}

} // namespace
