/*
 * Runs ref_write_symbolic against a scratch repository directory and judges each call by its
 * return value, the bytes left on disk and, in most tests, a listing of the whole directory. The
 * listing is what exposes leftovers such as a stray lock file or a half-made directory. Calls that
 * are expected to fail run with standard error captured, which keeps their reports out of the test
 * output. Every call passes a null message, so appending to the log is not exercised here.
 */
#include "refs/store/ref_symbolic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/testing/program_state.h"
#include "base/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

// A scratch repository directory, installed as the repository directory
// for the test's duration.
struct scratch_repo {
    // Must stay declared before repo: members are initialised in declaration order, and repo takes
    // its path from dir.
    test_support::scratch_dir dir;
    test_support::scoped_location repo{repo_dir_variable, dir.path.c_str()};
    std::string at(const std::string &name) const { return dir.at(name); }
    // Every path below the directory, sorted.
    std::vector<std::string> listing() const
    {
        // Directories are listed as well as files, and the iterator's order is unspecified, so
        // comparisons with a fixed list need the sort.
        std::vector<std::string> found;
        for (const auto &entry : fs::recursive_directory_iterator(dir.path))
            found.push_back(fs::relative(entry.path(), dir.path).string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST(RefSymbolic, WritesTheHeadAndReplacesItsOldContent)
{
    scratch_repo repo;
    ASSERT_EQ(ref_write_symbolic("HEAD", "refs/heads/master", nullptr), 0);
    EXPECT_EQ(read_file(repo.at("HEAD")), "ref: refs/heads/master\n");

    write_file(repo.at("HEAD"), "0123456789012345678901234567890123456789\n");
    ASSERT_EQ(ref_write_symbolic("HEAD", "refs/heads/topic", nullptr), 0);
    EXPECT_EQ(read_file(repo.at("HEAD")), "ref: refs/heads/topic\n");
    // HEAD being alone also shows that the lock file of both writes is gone.
    EXPECT_EQ(repo.listing(), std::vector<std::string>{"HEAD"});
}

TEST(RefSymbolic, MakesTheLeadingDirectories)
{
    scratch_repo repo;
    ASSERT_EQ(ref_write_symbolic("refs/remotes/origin/HEAD", "refs/remotes/origin/master", nullptr),
              0);
    EXPECT_EQ(read_file(repo.at("refs/remotes/origin/HEAD")), "ref: refs/remotes/origin/master\n");
    EXPECT_EQ(repo.listing(), (std::vector<std::string>{"refs", "refs/remotes",
                                                        "refs/remotes/origin",
                                                        "refs/remotes/origin/HEAD"}));
}

TEST(RefSymbolic, RefusesBadNamesAndTargetsWithoutTouchingAnything)
{
    scratch_repo repo;
    write_file(repo.at("config"), "[core]\n");
    // The early rows pair a bad name with a good target, the last ones a good name with a bad
    // target, so each row has a single reason to be refused. The literal with \x01 is split in two
    // because b is a hex digit and would otherwise be read as part of the escape.
    const std::pair<std::string, std::string> refused[] = {
        // Names that would leave the reference directory or replace another file.
        {"../x", "refs/heads/master"},
        {"refs/../config", "refs/heads/master"},
        {"refs/heads/../../config", "refs/heads/master"},
        {"config", "refs/heads/master"},
        {"HEAD/x", "refs/heads/master"},
        {"/refs/heads/x", "refs/heads/master"},
        {"", "refs/heads/master"},
        {"refs/heads/", "refs/heads/master"},
        // Names the rules refuse.
        {"refs/heads/a..b", "refs/heads/master"},
        {"refs/heads/a\nb", "refs/heads/master"},
        {"refs/heads/a\x01" "b", "refs/heads/master"},
        {"refs/heads/a b", "refs/heads/master"},
        {"refs/heads/x.lock", "refs/heads/master"},
        {"refs/heads/*", "refs/heads/master"},
        // Targets the rules refuse: none could be read back as one name.
        {"HEAD", "../x"},
        {"HEAD", "refs/heads/a..b"},
        {"HEAD", "refs/heads/master\nref: refs/heads/other"},
        {"HEAD", "refs/heads/a\tb"},
        {"HEAD", "refs/heads/*"},
        {"HEAD", ""},
    };
    for (const auto &[name, target] : refused) {
        // Captured anew for each pair, so every refusal has to print a report of its own.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ref_write_symbolic(name.c_str(), target.c_str(), nullptr), -1)
            << "name \"" << name << "\", target \"" << target << "\"";
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(repo.listing(), std::vector<std::string>{"config"}) << "name \"" << name << "\"";
    }
    // The listing compares names only; an overwritten config would show up just here.
    EXPECT_EQ(read_file(repo.at("config")), "[core]\n");
}

TEST(RefSymbolic, AnExistingLockMakesItFailAndIsLeftAlone)
{
    scratch_repo repo;
    write_file(repo.at("HEAD"), "ref: refs/heads/master\n");
    write_file(repo.at("HEAD.lock"), "someone else's\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ref_write_symbolic("HEAD", "refs/heads/topic", nullptr), -1);
    std::string message = testing::internal::GetCapturedStderr();
    // The report has to name the lock file that stands in the way.
    EXPECT_NE(message.find(repo.at("HEAD.lock")), std::string::npos) << message;
    EXPECT_EQ(read_file(repo.at("HEAD")), "ref: refs/heads/master\n");
    EXPECT_EQ(read_file(repo.at("HEAD.lock")), "someone else's\n");
    EXPECT_EQ(repo.listing(), (std::vector<std::string>{"HEAD", "HEAD.lock"}));
}

TEST(RefSymbolic, FailuresAfterTheLockRemoveIt)
{
    scratch_repo repo;
    // A directory stands where the reference file would go: the rename fails.
    fs::create_directories(repo.at("refs/heads/topic/inner"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ref_write_symbolic("refs/heads/topic", "refs/heads/master", nullptr), -1);
    testing::internal::GetCapturedStderr();
    // The lock is a sibling of the directory, not inside it, so it has to be looked for
    // separately.
    EXPECT_FALSE(fs::exists(repo.at("refs/heads/topic.lock")));
    EXPECT_TRUE(fs::is_directory(repo.at("refs/heads/topic/inner")));

    // A leading component that is a file.
    write_file(repo.at("refs/file"), "x");
    // refs/file is a regular file, so nothing can be created below it; the call must fail without
    // replacing that file by a directory.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ref_write_symbolic("refs/file/x", "refs/heads/master", nullptr), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(repo.at("refs/file")), "x");
}

TEST(RefSymbolic, RefusesTooLongContent)
{
    scratch_repo repo;
    // "ref: " + target + "\n" must stay below 1000 bytes.
    std::string fits = "refs/heads/" + std::string(1000 - 7 - 11, 'a');
    // The 7 is the five bytes of "ref: ", the newline and one byte for the strict bound. That
    // leaves 982 letters, a target of 993 bytes and a file of 999; one more letter makes 1000,
    // which is refused.
    std::string too_long = fits + "a";
    testing::internal::CaptureStderr();
    // The refused length goes first, while the directory is still empty, so an empty listing
    // proves that no lock was left.
    EXPECT_EQ(ref_write_symbolic("HEAD", too_long.c_str(), nullptr), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(repo.listing().empty());

    ASSERT_EQ(ref_write_symbolic("HEAD", fits.c_str(), nullptr), 0);
    EXPECT_EQ(read_file(repo.at("HEAD")).size(), 999u);
}

TEST(RefSymbolic, AppliesTheSharedPermissions)
{
    scratch_repo repo;
    // A fixed mask makes the expected modes independent of the environment the test runs in.
    mode_t old_mask = umask(022);
    int saved_shared = shared_repo_mode;
    shared_repo_mode = 0660;
    int result = ref_write_symbolic("refs/remotes/o/HEAD", "refs/remotes/o/master", nullptr);
    // Both process-wide settings are put back before the first assertion, because a failing
    // ASSERT_EQ returns from the test at once.
    shared_repo_mode = saved_shared;
    umask(old_mask);
    ASSERT_EQ(result, 0);
    // Mask 022 alone would give 0644; the shared mode 0660 adds group write, and the read bit for
    // others stays.
    EXPECT_EQ(fs::status(repo.at("refs/remotes/o/HEAD")).permissions(),
              fs::perms(0664));
    // New leading directories become group-writable and searchable too.
    EXPECT_EQ(fs::status(repo.at("refs/remotes/o")).permissions() & fs::perms(0070),
              fs::perms(0070));
}

} // namespace
