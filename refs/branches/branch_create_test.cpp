// Which remote reference a fetch mapping stores into a tracking reference,
// and the clearing of an operation's state files.
#include "refs/branches/branch_create.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/config/config.h"
#include "refs/store/ref_test_support.h"

namespace {

using ref_test::scratch_repo;

// The configuration of the scratch repository for one test.
struct scratch_config {
    // explicit_config_path borrows this text, so the object has to live as long as the test reads
    // settings.
    std::string path;
    scratch_config(const scratch_repo &repo, const std::string &text) : path(repo.at("config"))
    {
        repo.write("config", text);
        explicit_config_path = path.c_str();
    }
    // Without the reset the pointer would dangle once path is destroyed, and a later test could
    // read through it.
    ~scratch_config() { explicit_config_path = nullptr; }
};

// Copies the result into a string and frees it, since the caller owns the new text; null becomes
// "(none)" so that one table can hold hits and misses.
std::string source_of(const char *remote, const char *tracking)
{
    char *source = branch_remote_source_of(remote, tracking);
    std::string text = source ? source : "(none)";
    free(source);
    return text;
}

TEST(BranchCreate, RemoteSourceFollowsTheFetchMappings)
{
    scratch_repo repo;
    // Declared after repo and hence destroyed first: the configuration path is reset before the
    // scratch repository object goes.
    scratch_config config(repo, "[remote \"origin\"]\n"
                                "\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
                                "[remote \"pinned\"]\n"
                                "\tfetch = refs/heads/main:refs/remotes/pinned/trunk\n"
                                "\tfetch = refs/tags/*-rc:refs/remotes/pinned/rc/*\n"
                                "[remote \"broken\"]\n"
                                "\tfetch = refs/heads/*\n"
                                "\tfetch = refs/heads/a:\n"
                                "\tfetch = refs/heads/x:refs/remotes/broken/*\n");
    const struct {
        const char *remote, *tracking, *expected;
    } cases[] = {
        {"origin", "refs/remotes/origin/topic", "refs/heads/topic"},
        {"origin", "refs/remotes/origin/deep/name", "refs/heads/deep/name"},
        {"origin", "refs/remotes/other/topic", "(none)"},
        {"pinned", "refs/remotes/pinned/trunk", "refs/heads/main"},
        {"pinned", "refs/remotes/pinned/trunk2", "(none)"},
        {"pinned", "refs/remotes/pinned/rc/v2", "refs/tags/v2-rc"},
        {"broken", "refs/remotes/broken/x", "(none)"},
        {"broken", "refs/heads/a", "(none)"},
        {"nosuch", "refs/remotes/origin/topic", "(none)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(source_of(c.remote, c.tracking), c.expected) << c.remote << " " << c.tracking;
}

TEST(BranchCreate, OperationStateFilesGoAndNothingElse)
{
    scratch_repo repo;
    const char *state[] = {"MERGE_HEAD", "MERGE_RR", "MERGE_MSG", "MERGE_MODE", "SQUASH_MSG"};
    for (const char *name : state)
        repo.write(name, "x\n");
    // The control file: it is not among the state files, so it must survive the removal.
    repo.write("ORIG_HEAD", "kept\n");
    EXPECT_EQ(branch_clear_operation_state(), 0);
    for (const char *name : state)
        EXPECT_FALSE(repo.exists(name)) << name;
    EXPECT_TRUE(repo.exists("ORIG_HEAD"));
    // Nothing left to remove is no failure.
    EXPECT_EQ(branch_clear_operation_state(), 0);
}

} // namespace
