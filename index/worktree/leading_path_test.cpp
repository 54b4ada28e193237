// Tests of the cached leading-path checks on a real directory tree.

#include "index/worktree/leading_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "index/worktree/worktree_test_support.h"

namespace {

namespace fs = std::filesystem;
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
        wt_leading_path_reset(&cache);
    }
}

TEST(LeadingPath, CacheAnswersForTheSameDirectoryAndResetsOnOtherSettings)
{
    constexpr unsigned all = lead_track_dirs | lead_track_missing | lead_track_links;
    scratch_worktree tree;
    build_tree(tree);
    leading_path_cache cache;
    EXPECT_EQ(wt_leading_path_check(&cache, "a/none/x", 8, all, 0), lead_missing | lead_stat_error);
    EXPECT_STREQ(cache.path.data, "a/none");
    tree.directory("a/none");
    // Paths at or below the cached missing directory get the cached answer.
    EXPECT_EQ(wt_leading_path_check(&cache, "a/none/y", 8, all, 0), lead_missing | lead_stat_error);
    // A sibling is examined afresh, and the deepest directory is cached.
    EXPECT_EQ(wt_leading_path_check(&cache, "a/b/c/z", 7, all, 0), lead_directory);
    EXPECT_STREQ(cache.path.data, "a/b/c");
    EXPECT_EQ(wt_leading_path_check(&cache, "a/none/y", 8, all, 0), lead_directory);
    // Other settings reset the cache.
    EXPECT_EQ(wt_leading_path_check(&cache, "a/link/x", 8, lead_track_dirs, 0), lead_link);
    EXPECT_EQ(cache.track, lead_track_dirs);
    EXPECT_STREQ(cache.path.data, "a");
    wt_leading_path_reset(&cache);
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
    wt_leading_path_reset(&own);
}

// Every check at short and long paths: a link is found wherever it lies,
// a component that cannot be examined blocks the path, and a long path of
// real directories stays usable. None of it touches what the links lead to.
TEST(LeadingPath, ChecksAtAnyLengthNeverPassALink)
{
    using worktree_test::deep_chain;
    worktree_test::outside_dir outside;
    scratch_worktree tree;
    tree.symlink(outside.dir.path, "link");
    std::string real_long;
    while (real_long.size() < 300)
        real_long += std::string(50, 'r') + "/";
    tree.directory(real_long);
    tree.symlink(outside.dir.path, real_long + "link");
    deep_chain beyond(tree.dir.path, 4200, outside.dir.path);
    const std::string before = outside.listing();

    const std::string too_long_name(300, 'n');
    const std::string tail_5000 = std::string(5000, 't') + "/x";
    // blocked: what wt_leading_path_blocked and wt_path_crosses_symlink
    // give; dirs_only: wt_has_dirs_only_path of the whole path.
    struct {
        std::string label;
        std::string path;
        int blocked;
        int crosses;
        int dirs_only;
    } cases[] = {
        {"link first", "link/x", lead_link, lead_link, 0},
        {"link first, 5000 bytes after it", "link/" + tail_5000, lead_link, lead_link, 0},
        {"link after 300 bytes", real_long + "link/sub/x", lead_link, lead_link, 0},
        {"link after 300 bytes, 5000 after it", real_long + "link/" + tail_5000, lead_link,
         lead_link, 0},
        {"link beyond 4096 bytes", beyond.path + "/sub/x", lead_stat_error, lead_stat_error, 0},
        {"name too long to examine", too_long_name + "/x", lead_stat_error, lead_stat_error, 0},
        {"real directories of 300 bytes", real_long + "x", 0, 0, 1},
        {"missing after 300 bytes", real_long + "none/" + tail_5000, lead_missing, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const size_t length = c.path.size();
        EXPECT_EQ(wt_leading_path_blocked(c.path.c_str(), length), c.blocked);
        EXPECT_EQ(wt_path_crosses_symlink(c.path.c_str(), length), c.crosses);
        leading_path_cache own;
        EXPECT_EQ(wt_path_crosses_symlink_in(&own, c.path.c_str(), length), c.crosses);
        // The same answer again, now from the cache.
        EXPECT_EQ(wt_path_crosses_symlink_in(&own, c.path.c_str(), length), c.crosses);
        wt_leading_path_reset(&own);
        size_t dir_length = c.path.rfind('/');
        EXPECT_EQ(wt_has_dirs_only_path(c.path.c_str(), dir_length, 0), c.dirs_only);
    }
    EXPECT_EQ(outside.listing(), before);
}

// A directory replaced by a link behind the cache's back: a reset makes
// the checks look again.
TEST(LeadingPath, ResetAfterOutsideChanges)
{
    worktree_test::outside_dir outside;
    scratch_worktree tree;
    tree.directory("d/e");
    leading_path_cache own;
    EXPECT_EQ(wt_path_crosses_symlink("d/e/x", 5), 0);
    EXPECT_EQ(wt_has_dirs_only_path("d/e", 3, 0), 1);
    EXPECT_EQ(wt_path_crosses_symlink_in(&own, "d/e/x", 5), 0);
    fs::remove_all(tree.dir.at("d"));
    tree.symlink(outside.dir.path, "d");
    wt_leading_path_reset_shared();
    wt_leading_path_reset(&own);
    EXPECT_EQ(wt_path_crosses_symlink("d/e/x", 5), lead_link);
    EXPECT_EQ(wt_has_dirs_only_path("d/e", 3, 0), 0);
    EXPECT_EQ(wt_path_crosses_symlink_in(&own, "d/e/x", 5), lead_link);
    wt_leading_path_reset(&own);

    // Forgetting a path drops a cached answer at or below it only.
    EXPECT_EQ(wt_path_crosses_symlink_in(&own, "d/e/x", 5), lead_link);
    wt_leading_path_forget_in(&own, "dx", 2);
    EXPECT_STREQ(own.path.data, "d");
    wt_leading_path_forget_in(&own, "d", 1);
    EXPECT_STREQ(own.path.data, "");
    wt_leading_path_reset(&own);
}

} // namespace
