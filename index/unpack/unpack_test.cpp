// Tree unpacking against a real working tree: what a reset may overwrite,
// and removals below a symbolic link.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/repo/setup.h"
#include "index/file/staging_index.h"
#include "index/hooks/index_hooks.h"
#include "index/unpack/unpack.h"
#include "index/unpack/unpack_rules.h"
#include "index/worktree/worktree_test_support.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

namespace fs = std::filesystem;

struct Unpack : ::testing::Test {
    // Must stay declared before work_tree, whose initializer reads its path. Destruction runs in
    // reverse, so the location is released before the directory.
    worktree_test::scratch_worktree tree;
    test_support::scoped_location work_tree{work_tree_variable, tree.dir.path.c_str()};
    void SetUp() override { index_install_hooks(); }

    // Writes the content to the object store, so that a checkout can later read it back by the
    // returned id.
    content_id blob(const std::string &content)
    {
        content_id id;
        EXPECT_EQ(odb_write_object(content.data(), content.size(), "blob", &id), 0);
        return id;
    }
    // A tree of files (names in tree order) with the given contents.
    std::string tree_bytes(const std::vector<std::pair<std::string, std::string>> &files)
    {
        std::string bytes;
        for (const auto &file : files) {
            content_id id = blob(file.second);
            // A tree entry is the mode, a space, the name, a NUL and the raw id bytes. The NUL is
            // added as a char because a string literal would end at it.
            bytes += "100644 " + file.first + '\0';
            bytes.append(reinterpret_cast<const char *>(id.hash), content_id_size);
        }
        return bytes;
    }
    // Stages path with the blob of content.
    void stage(const std::string &path, const std::string &content)
    {
        staged_entry *entry = tree.stage(path);
        entry->id = blob(content);
    }
    // A one-tree reset of the index and the working tree to the tree bytes.
    int reset_to(const std::string &bytes, int protect_untracked)
    {
        // Source and destination are the same index, so a successful reset replaces what the test
        // staged and a failed one leaves it.
        unpack_settings settings;
        unpack_settings_init(&settings);
        settings.src_index = &default_staging_index;
        settings.dst_index = &default_staging_index;
        settings.merge = 1;
        settings.reset = 1;
        settings.update = 1;
        settings.protect_untracked = protect_untracked;
        settings.merge_fn = unpack_merge_one_tree;
        tree_reader reader;
        treerd_init(&reader, bytes.data(), static_cast<uint32_t>(bytes.size()));
        // Refusals are expected in some cases, so their messages are captured and dropped; only
        // the result is judged.
        testing::internal::CaptureStderr();
        int result = unpack_into_index(1, &reader, &settings);
        testing::internal::GetCapturedStderr();
        return result;
    }
};

TEST_F(Unpack, AResetOverwritesLocalChangesAndOnlyWhenAskedUntrackedFiles)
{
    struct reset_case {
        int protect_untracked;
        int result;
        const char *tracked; // the tracked file afterwards
        const char *untracked;
    };
    const reset_case cases[] = {
        {0, 0, "tracked\n", "new\n"},
        {1, -1, "changed here\n", "never staged\n"},
    };
    for (const reset_case &c : cases) {
        // The first case rewrites both files and the index, so each case sets up its own state
        // again.
        idx_discard(&default_staging_index);
        stage("a", "tracked\n");
        tree.file("a", "changed here\n");
        tree.file("b", "never staged\n");
        // Path a equals its staged entry and differs only on disk, while b has no index entry. In
        // the second case b alone causes the refusal, and a keeping its local text shows that
        // nothing is written before every check has passed.
        std::string bytes = tree_bytes({{"a", "tracked\n"}, {"b", "new\n"}});
        EXPECT_EQ(reset_to(bytes, c.protect_untracked), c.result) << c.protect_untracked;
        EXPECT_EQ(test_support::read_file(tree.dir.at("a")), c.tracked);
        EXPECT_EQ(test_support::read_file(tree.dir.at("b")), c.untracked);
    }
}

TEST_F(Unpack, APathRemovedBelowASymbolicLinkIsNotDeleted)
{
    worktree_test::outside_dir outside;
    std::string before = outside.listing();
    stage("keep", "kept\n");
    stage("sub/precious", "x\n");
    tree.file("keep", "kept\n");
    // The index lists sub/precious, but sub is now a link to the outside directory, so deleting by
    // path would reach through it.
    tree.symlink(outside.dir.path, "sub");
    EXPECT_EQ(reset_to(tree_bytes({{"keep", "kept\n"}}), 0), 0);
    EXPECT_EQ(outside.listing(), before);
    // The removal still counts in the index: sub/precious is gone and only keep remains, although
    // nothing was deleted on disk.
    EXPECT_EQ(default_staging_index.count, 1u);
}

} // namespace
