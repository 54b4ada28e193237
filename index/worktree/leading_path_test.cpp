// Tests of the cached leading-path checks on a real directory tree.

#include "index/worktree/leading_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "index/worktree/worktree_test_support.h"

namespace {

using worktree_test::scratch_worktree;

void build_tree(scratch_worktree &tree)
{
    tree.directory("a/b/c");
    tree.file("a/file");
    tree.symlink("b", "a/link");
}

TEST(LeadingPath, KindsOfTheFirstComponentThatIsNotADirectory)
{
    constexpr unsigned all = lead_track_dirs | lead_track_missing | lead_track_links;
    struct {
        const char *path;
        unsigned track;
        size_t stat_prefix;
        int expected;
    } cases[] = {
        {"a/b/c/x", lead_track_dirs, 0, lead_directory},
        {"a/b/c", lead_track_dirs | lead_check_last, 0, lead_directory},
        {"a/b/x", lead_track_dirs | lead_check_last, 0, lead_missing | lead_stat_error},
        {"a/file", lead_track_dirs | lead_check_last, 0, lead_other},
        {"a/file/x", all, 0, lead_other},
        {"a/link/x", all, 0, lead_link},
        {"a/link/c/x", lead_track_dirs | lead_track_links, 0, lead_link},
        {"a/none/x", all, 0, lead_missing | lead_stat_error},
        {"a/link/c/x", all, 6, lead_directory},  // followed within the prefix
        {"x", all, 0, lead_directory},             // no leading directory at all
    };
    scratch_worktree tree;
    build_tree(tree);
    for (const auto &c : cases) {
        leading_path_cache cache;
        EXPECT_EQ(wt_leading_path_check(&cache, c.path, strlen(c.path), c.track, c.stat_prefix),
                  c.expected)
            << c.path;
    }
}

TEST(LeadingPath, CacheAnswersForTheSameDirectoryAndResetsOnOtherSettings)
{
    constexpr unsigned all = lead_track_dirs | lead_track_missing | lead_track_links;
    scratch_worktree tree;
    build_tree(tree);
    leading_path_cache cache;
    EXPECT_EQ(wt_leading_path_check(&cache, "a/none/x", 8, all, 0), lead_missing | lead_stat_error);
    EXPECT_STREQ(cache.path, "a/none");
    tree.directory("a/none");
    // Paths at or below the cached missing directory get the cached answer.
    EXPECT_EQ(wt_leading_path_check(&cache, "a/none/y", 8, all, 0), lead_missing | lead_stat_error);
    // A sibling is examined afresh, and the deepest directory is cached.
    EXPECT_EQ(wt_leading_path_check(&cache, "a/b/c/z", 7, all, 0), lead_directory);
    EXPECT_STREQ(cache.path, "a/b/c");
    EXPECT_EQ(wt_leading_path_check(&cache, "a/none/y", 8, all, 0), lead_directory);
    // Other settings reset the cache.
    EXPECT_EQ(wt_leading_path_check(&cache, "a/link/x", 8, lead_track_dirs, 0), lead_link);
    EXPECT_EQ(cache.track, lead_track_dirs);
    EXPECT_STREQ(cache.path, "a");
}

TEST(LeadingPath, SharedCacheHelpers)
{
    scratch_worktree tree;
    build_tree(tree);
    EXPECT_EQ(wt_has_dirs_only_path("a/b/c", 5, 0), 1);
    EXPECT_EQ(wt_has_dirs_only_path("a/file", 6, 0), 0);
    EXPECT_EQ(wt_has_dirs_only_path("a/link/c", 8, 0), 0);
    EXPECT_EQ(wt_has_dirs_only_path("a/link/c", 8, 6), 1);
    EXPECT_EQ(wt_leading_path_blocked("a/none/x", 8), lead_missing);
    EXPECT_EQ(wt_leading_path_blocked("a/link/x", 8), lead_link);
    EXPECT_EQ(wt_leading_path_blocked("a/b/x", 5), 0);
    EXPECT_EQ(wt_path_crosses_symlink("a/link/x", 8), lead_link);
    EXPECT_EQ(wt_path_crosses_symlink("a/link", 6), 0);
    EXPECT_EQ(wt_path_crosses_symlink("a/none/x", 8), 0);
    leading_path_cache own;
    EXPECT_EQ(wt_path_crosses_symlink_in(&own, "a/link/b/x", 10), lead_link);
}

} // namespace
