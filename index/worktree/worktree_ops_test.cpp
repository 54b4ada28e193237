// Tests of the small working-tree operations on real directory trees.

#include "index/worktree/worktree_ops.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "base/text/text_buf.h"
#include "index/worktree/leading_path.h"
#include "index/worktree/worktree_test_support.h"

namespace {

namespace fs = std::filesystem;
using worktree_test::scratch_worktree;

// The link "dangling" points at nothing and must still count as existing, so the question is about
// the name itself and not about what a link leads to. For wt_dir_is_empty, 0 covers both a
// directory with content and a missing one, so a 0 doesn't prove that the directory is there.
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
    // Relative directories in the table resolve against this place: ".." means sub, and from there
    // the current directory is "deeper".
    fs::current_path(tree.dir.at("sub/deeper"));
    char buffer[260];
    // The rows pin down the edges: a trailing slash changes nothing, the current directory itself
    // gives an empty string and not null, and "su" must be refused although its bytes are a prefix
    // of "sub", because whole components have to match.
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
    // The scratch path isn't known beforehand, so the row for "/" expects an address: one byte
    // into buffer, just past the leading slash. The index is tied to the row order; a row inserted
    // before "/" has to move it.
    cases[7].expected = buffer + 1; // the whole path without its root
    for (const auto &c : cases) {
        const char *below = wt_cwd_below(buffer, sizeof(buffer), c.directory.c_str());
        // The address case has to be told apart before the text comparison, which would also
        // accept an equal string stored somewhere else.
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

// Removing the one file below p/q/r leaves r and then q empty, so both go; p still holds keep, and
// the climb ends there.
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

// One text_buf serves all the calls. It names the tree to remove and must read the same
// afterwards, on success ("t") as well as on failure ("e/", with its slash).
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
    // Appending adds to the end, so without this reset the next path would be "te/" and not "e/".
    tbuf_set_length(&path, 0);
    tbuf_append_text(&path, "e/");
    EXPECT_EQ(wt_remove_tree(&path, wt_remove_only_empty), -1);
    EXPECT_STREQ(path.data, "e/");
    EXPECT_TRUE(fs::exists(tree.dir.at("e/z/file")));
    // Directories holding nothing but directories count as empty here: y goes first, then x, then
    // f, and the flag allows all of it.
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
    // Keeping the repository doesn't end the walk: its sibling n/other is removed all the same,
    // and the -1 tells that n itself had to stay.
    EXPECT_EQ(wt_remove_tree(&path, wt_remove_keep_repos), -1);
    EXPECT_TRUE(fs::exists(tree.dir.at("n/repo/.vok/HEAD")));
    EXPECT_FALSE(fs::exists(tree.dir.at("n/other")));
    tbuf_set_length(&path, 0);
    tbuf_append_text(&path, "n/repo");
    // Starting at the repository itself, the call with wt_remove_keep_repos returns 0, not the -1
    // that the enclosing directory gave. Absence is checked after the second call, which has no
    // flag.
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
    // The number is the length of the path in bytes: "x/y/z/f" has 7. The last component stands
    // for a removed file and need not exist; its leading directories are what gets scheduled. A
    // second name in the same directory removes nothing yet.
    wt_schedule_dir_removal("x/y/z/f", 7);
    wt_schedule_dir_removal("x/y/z/g", 7);
    EXPECT_TRUE(fs::exists(tree.dir.at("x/y/z")));
    // Moving to a sibling removes the directories not shared.
    wt_schedule_dir_removal("x/w/h", 5);
    EXPECT_FALSE(fs::exists(tree.dir.at("x/y")));
    EXPECT_TRUE(fs::exists(tree.dir.at("x")));
    // "v/i" shares no directory with "x/w/h", so x/w is tried now. It holds kept, which also keeps
    // x in place.
    wt_schedule_dir_removal("v/i", 3);
    EXPECT_TRUE(fs::exists(tree.dir.at("x/w/kept"))); // not empty: stays
    // No further path follows that would trigger the removal of v, so the last scheduled directory
    // needs this explicit call.
    wt_prune_scheduled_dirs();
    EXPECT_FALSE(fs::exists(tree.dir.at("v")));
    EXPECT_TRUE(fs::exists(tree.dir.at("x")));
}

// Removals and writes around symbolic links that lead out of the work tree:
// whatever each one returns, the directory behind the links is the same
// afterwards, file for file.
TEST(WorktreeOps, NothingBehindALinkIsRemovedOrWritten)
{
    using worktree_test::deep_chain;
    using worktree_test::outside_dir;
    const std::string beyond_limit(300, 'x');        // one component too long to stat
    // Together with "link/" this makes 4105 bytes, more than the 4096 that Linux accepts for a
    // path in one call.
    const std::string long_tail = std::string(4100, 'y');
    struct op_case {
        const char *label;
        std::function<int(scratch_worktree &, const std::string &)> run;
        int expected;
        const char *link_left; // a link that must still be there, or null
    };
    // The returned closure holds its own copy of the path, because the string passed in is gone by
    // the time the loop runs the table. It also checks that the buffer comes back unchanged,
    // whatever the result.
    auto remove_tree = [](const std::string &path, int flags = 0) {
        return [path, flags](scratch_worktree &, const std::string &) {
            text_buf buffer;
            tbuf_scope release(buffer);
            tbuf_append_text(&buffer, path.c_str());
            int result = wt_remove_tree(&buffer, flags);
            EXPECT_EQ(std::string(buffer.data), path);
            return result;
        };
    };
    auto unlink_prune = [](const std::string &path) {
        return [path](scratch_worktree &, const std::string &) {
            return wt_unlink_and_prune(path.c_str());
        };
    };
    // Descriptor numbers vary, so success is folded to 0 for comparison with the table, and the
    // descriptor is closed at once.
    auto open_read = [](const std::string &path) {
        return [path](scratch_worktree &, const std::string &) {
            int fd = wt_open_tree_file(path.c_str());
            if (fd >= 0)
                close(fd);
            return fd < 0 ? -1 : 0;
        };
    };
    // The expected results differ by operation: removing a tree below a link fails with -1, while
    // unlinking below a link returns 0, as for a file that is already missing. In both cases the
    // link stays.
    const op_case cases[] = {
        {"remove a link", remove_tree("link"), 0, nullptr},
        {"remove a link named with a slash", remove_tree("link/"), 0, nullptr},
        {"remove a link that must be empty", remove_tree("link", wt_remove_only_empty), -1, "link"},
        {"remove below a link", remove_tree("link/sub"), -1, "link"},
        {"remove a tree holding a link", remove_tree("t"), 0, nullptr},
        {"remove a long path below a link", remove_tree("link/" + long_tail), -1, "link"},
        {"remove a link at the end of a long path",
         [](scratch_worktree &tree, const std::string &outside) {
             // Each level adds 201 bytes (200 and a slash), so a length of 300 gives two levels,
             // 402 bytes, and with "link" a path of 406.
             deep_chain chain(tree.dir.path, 300, outside);
             text_buf buffer;
             tbuf_scope release(buffer);
             tbuf_append_text(&buffer, chain.path.c_str());
             int result = wt_remove_tree(&buffer, 0);
             EXPECT_FALSE(fs::is_symlink(tree.dir.at(chain.path)));
             // The destructor finds no link to remove; the chain goes.
             return result;
         },
         0, nullptr},
        {"remove below a link beyond 4096 bytes",
         [](scratch_worktree &tree, const std::string &outside) {
             // Here 21 levels are needed: 20 give 4020 bytes, still not above 4200, and 21 give
             // 4221, so the path with "link" has 4225 bytes. The chain removes its own link on
             // leaving, hence the null in link_left.
             deep_chain chain(tree.dir.path, 4200, outside);
             text_buf buffer;
             tbuf_scope release(buffer);
             tbuf_append_text(&buffer, (chain.path + "/sub").c_str());
             return wt_remove_tree(&buffer, 0);
         },
         -1, nullptr},
        {"unlink below a link", unlink_prune("link/precious"), 0, "link"},
        {"unlink deeper below a link", unlink_prune("link/sub/deep"), 0, "link"},
        {"unlink below a link in a long path", unlink_prune("link/sub/" + long_tail), 0, "link"},
        {"unlink a link to a file", unlink_prune("flink"), 0, nullptr},
        {"unlink below a link at the end of a long path",
         [](scratch_worktree &tree, const std::string &outside) {
             deep_chain chain(tree.dir.path, 300, outside);
             return wt_unlink_and_prune((chain.path + "/precious").c_str());
         },
         0, nullptr},
        {"unlink below a link beyond 4096 bytes",
         [](scratch_worktree &tree, const std::string &outside) {
             deep_chain chain(tree.dir.path, 4200, outside);
             return wt_unlink_and_prune((chain.path + "/precious").c_str());
         },
         -1, nullptr},
        {"unlink behind a name too long to examine", unlink_prune("d/" + beyond_limit + "/f"), -1,
         nullptr},
        {"read through a link to a file", open_read("flink"), -1, "flink"},
        {"read below a link", open_read("link/precious"), -1, "link"},
        {"prune a scheduled directory below a link",
         [](scratch_worktree &, const std::string &) {
             // The outside directory has an empty directory of this very name. Following the link
             // would delete it, and the listing would show the loss.
             wt_schedule_dir_removal("link/empty/x", 12);
             wt_prune_scheduled_dirs();
             return 0;
         },
         0, "link"},
        {"prune a scheduled directory replaced by a link",
         [](scratch_worktree &tree, const std::string &outside) {
             tree.directory("r/empty");
             // The directory is real when scheduled and reached through a link when pruned, so an
             // answer remembered from scheduling time must not decide the removal.
             wt_schedule_dir_removal("r/empty/x", 9);
             fs::remove_all(tree.dir.at("r"));
             tree.symlink(outside, "r");
             wt_prune_scheduled_dirs();
             return 0;
         },
         0, "r"},
    };
    for (const op_case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets fresh directories, since the operations delete parts of them.
        outside_dir outside;
        scratch_worktree tree;
        tree.symlink(outside.dir.path, "link");
        tree.symlink(outside.dir.at("precious"), "flink");
        tree.directory("t/a");
        tree.symlink(outside.dir.path, "t/a/inner");
        tree.directory("d");
        const std::string before = outside.listing();
        // EXPECT lets the case go on after a wrong result, so the outside listing is compared in
        // any event.
        EXPECT_EQ(c.run(tree, outside.dir.path), c.expected);
        EXPECT_EQ(outside.listing(), before);
        if (c.link_left) {
            EXPECT_TRUE(fs::is_symlink(tree.dir.at(c.link_left)));
        }
    }
}

// The shared cache forgets what this process removes, and callers can
// reset it after changes made by others.
TEST(WorktreeOps, RemovalsDropWhatTheCacheKnows)
{
    worktree_test::outside_dir outside;
    scratch_worktree tree;
    tree.file("d/e/f");
    // These two calls fill the cache with d and d/e as real directories. If the removal below left
    // that knowledge behind, the same questions would get the old answers after d has become a
    // link.
    EXPECT_EQ(wt_path_crosses_symlink("d/e/f", 5), 0);
    EXPECT_EQ(wt_has_dirs_only_path("d/e", 3, 0), 1);
    text_buf path;
    tbuf_scope release(path);
    tbuf_append_text(&path, "d");
    // ASSERT, because creating the link "d" throws while a directory of that name still exists.
    ASSERT_EQ(wt_remove_tree(&path, 0), 0);
    tree.symlink(outside.dir.path, "d");
    EXPECT_EQ(wt_path_crosses_symlink("d/e/f", 5), lead_link);
    EXPECT_EQ(wt_has_dirs_only_path("d/e", 3, 0), 0);

    tree.file("p/q/file");
    EXPECT_EQ(wt_path_crosses_symlink("p/q/file", 8), 0);
    // Pruning has to take p/q and p along with the file, or the name p would not be free for the
    // link.
    ASSERT_EQ(wt_unlink_and_prune("p/q/file"), 0);
    tree.symlink(outside.dir.path, "p");
    EXPECT_EQ(wt_path_crosses_symlink("p/q/file", 8), lead_link);
}

} // namespace
