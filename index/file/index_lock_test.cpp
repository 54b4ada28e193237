/*
 * Takes one lock record through three rounds in a scratch repository: a commit to an alternate
 * path, a commit to the index itself, and attempts to lock while the lock file already exists.
 */
#include "index/file/index_lock.h"

#include <gtest/gtest.h>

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

TEST(IndexLock, CommitsToTheAlternateTargetWhenOneIsSet)
{
    scratch_dir dir;
    test_support::scoped_location repo(repo_dir_variable, dir.path.c_str());
    std::string index = dir.at("index");
    EXPECT_EQ(std::string(repo_index_file_path()), index);
    // The record outlives the test: the held-lock list keeps pointing at it.
    static lock_record record;
    lock_record *lock = &record;
    int fd = lock_take_index(lock, 1);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::string(lock->name), index + ".lock");
    ASSERT_EQ(write(fd, "partial", 7), 7);
    std::string alternate = dir.at("next-index");
    lock_set_index_alt_target(alternate.c_str());
    EXPECT_EQ(lock_commit_index(lock), 0);
    EXPECT_EQ(read_file(alternate), "partial");
    EXPECT_FALSE(fs::exists(index));
    EXPECT_FALSE(fs::exists(index + ".lock"));

    // The target is process-wide and outlasts a commit, so it must be cleared before the next
    // commit can land on the index.
    lock_set_index_alt_target(nullptr);
    ASSERT_GE(lock_take_index(lock, 0), 0);
    EXPECT_EQ(lock_commit_index(lock), 0);
    EXPECT_TRUE(fs::exists(index));

    std::string held = index + ".lock";
    // A lock file made by hand stands for another holder: with die 0 the call returns -1, with die
    // 1 it exits.
    write_file(held, "");
    EXPECT_EQ(lock_take_index(lock, 0), -1);
    EXPECT_EXIT(lock_take_index(lock, 1), testing::ExitedWithCode(exit_fatal), "File exists");
}

} // namespace
