// Tests of the small working-tree operations on real directory trees.

#include "index/worktree/worktree_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/text/text_buf.h"
#include "index/worktree/worktree_test_support.h"

namespace {

namespace fs = std::filesystem;
using worktree_test::scratch_worktree;

TEST(WorktreeOps, ExistsAndEmpty)
{
    scratch_worktree tree;
    tree.directory("empty");
    tree.file("full/x");
    tree.symlink("nowhere", "dangling");
    EXPECT_EQ(wt_path_exists("full/x"), 1);
    EXPECT_EQ(wt_path_exists("dangling"), 1);
    EXPECT_EQ(wt_path_exists("missing"), 0);
    EXPECT_EQ(wt_dir_is_empty("empty"), 1);
    EXPECT_EQ(wt_dir_is_empty("full"), 0);
    EXPECT_EQ(wt_dir_is_empty("missing"), 0);
}

TEST(WorktreeOps, CurrentDirectoryBelowAnother)
{
    scratch_worktree tree;
    tree.directory("sub/deeper");
    fs::current_path(tree.dir.at("sub/deeper"));
    char buffer[260];
    struct {
        std::string directory;
        const char *expected; // null: not inside
    } cases[] = {
        {tree.dir.path, "sub/deeper"},
        {tree.dir.path + "/", "sub/deeper"},
        {tree.dir.at("sub"), "deeper"},
        {tree.dir.at("sub/deeper"), ""},
        {tree.dir.at("su"), nullptr},
        {tree.dir.at("other"), nullptr},
        {"..", "deeper"},
        {"/", nullptr},
    };
    cases[7].expected = buffer + 1; // the whole path without its root
    for (const auto &c : cases) {
        const char *below = wt_cwd_below(buffer, sizeof(buffer), c.directory.c_str());
        if (!c.expected)
            EXPECT_EQ(below, nullptr) << c.directory;
        else if (c.expected == buffer + 1)
            EXPECT_EQ(below, buffer + 1) << c.directory;
        else
            EXPECT_STREQ(below, c.expected) << c.directory;
    }
    EXPECT_EQ(wt_cwd_is_inside(tree.dir.path.c_str()), 1);
    EXPECT_EQ(wt_cwd_is_inside(tree.dir.at("other").c_str()), 0);
}

TEST(WorktreeOps, UnlinkAndPruneStopsAtTheFirstDirectoryInUse)
{
    scratch_worktree tree;
    tree.file("p/q/r/file");
    tree.file("p/keep");
    EXPECT_EQ(wt_unlink_and_prune("p/q/r/file"), 0);
    EXPECT_FALSE(fs::exists(tree.dir.at("p/q")));
    EXPECT_TRUE(fs::exists(tree.dir.at("p/keep")));
    EXPECT_EQ(wt_unlink_and_prune("p/gone"), 0);  // a missing file is fine
    tree.directory("d/full");
    EXPECT_EQ(wt_unlink_and_prune("d/full"), -1); // a directory is no file
}

TEST(WorktreeOps, RemoveTree)
{
    scratch_worktree tree;
    text_buf path;
    tbuf_scope release(path);

    tree.file("t/a/b/file");
    tree.file("t/top");
    tree.symlink("a", "t/link");
    tbuf_append_text(&path, "t");
    EXPECT_EQ(wt_remove_tree(&path, 0), 0);
    EXPECT_STREQ(path.data, "t");
    EXPECT_FALSE(fs::exists(tree.dir.at("t")));

    // Only empty directories: a file stops it, the directories before it
    // may already be gone.
    tree.directory("e/x/y");
    tree.file("e/z/file");
    tbuf_set_length(&path, 0);
    tbuf_append_text(&path, "e/");
    EXPECT_EQ(wt_remove_tree(&path, wt_remove_only_empty), -1);
    EXPECT_STREQ(path.data, "e/");
    EXPECT_TRUE(fs::exists(tree.dir.at("e/z/file")));
    tree.directory("f/x/y");
    tbuf_set_length(&path, 0);
    tbuf_append_text(&path, "f");
    EXPECT_EQ(wt_remove_tree(&path, wt_remove_only_empty), 0);
    EXPECT_FALSE(fs::exists(tree.dir.at("f")));

    // A nested repository is left alone; the directory holding it then
    // cannot go.
    tree.nested_repo("n/repo");
    tree.file("n/other");
    tbuf_set_length(&path, 0);
    tbuf_append_text(&path, "n");
    EXPECT_EQ(wt_remove_tree(&path, wt_remove_keep_repos), -1);
    EXPECT_TRUE(fs::exists(tree.dir.at("n/repo/.vok/HEAD")));
    EXPECT_FALSE(fs::exists(tree.dir.at("n/other")));
    tbuf_set_length(&path, 0);
    tbuf_append_text(&path, "n/repo");
    EXPECT_EQ(wt_remove_tree(&path, wt_remove_keep_repos), 0);
    EXPECT_EQ(wt_remove_tree(&path, 0), 0);
    EXPECT_FALSE(fs::exists(tree.dir.at("n/repo")));
}

TEST(WorktreeOps, ScheduledRemovalPrunesDirectoriesLeftBehind)
{
    scratch_worktree tree;
    tree.directory("x/y/z");
    tree.directory("x/w");
    tree.file("x/w/kept");
    tree.directory("v");
    wt_schedule_dir_removal("x/y/z/f", 7);
    wt_schedule_dir_removal("x/y/z/g", 7);
    EXPECT_TRUE(fs::exists(tree.dir.at("x/y/z")));
    // Moving to a sibling removes the directories not shared.
    wt_schedule_dir_removal("x/w/h", 5);
    EXPECT_FALSE(fs::exists(tree.dir.at("x/y")));
    EXPECT_TRUE(fs::exists(tree.dir.at("x")));
    wt_schedule_dir_removal("v/i", 3);
    EXPECT_TRUE(fs::exists(tree.dir.at("x/w/kept"))); // not empty: stays
    wt_prune_scheduled_dirs();
    EXPECT_FALSE(fs::exists(tree.dir.at("v")));
    EXPECT_TRUE(fs::exists(tree.dir.at("x")));
}

} // namespace
