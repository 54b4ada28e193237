// Reading trees into the default staging index at a stage.
#include "index/file/tree_stage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/config/settings.h"
#include "index/file/cached_tree.h"
#include "index/file/hostile_paths.h"
#include "index/file/index_test_support.h"
#include "index/file/staging_index.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"

using namespace index_test;

namespace {

using listing = std::vector<std::string>;

// Builds the raw bytes of one tree record: the mode text, a space, the name, a NUL and then the
// binary id. The NUL is appended as a char, because appended as a string literal it would add
// nothing. Records are joined by plain concatenation to make a whole tree.
std::string tree_entry(const char *mode, const std::string &name, const content_id &id)
{
    return std::string(mode) + ' ' + name + '\0' +
           std::string(reinterpret_cast<const char *>(id.hash), content_id_size);
}

// Registers the bytes as an in-memory tree object and returns its record, so the tests need no
// repository on disk. The check is an EXPECT because gtest's ASSERT macros return without a value
// and cannot stand in a function that returns one.
tree_rec *memory_tree(const std::string &bytes)
{
    content_id id;
    EXPECT_EQ(odb_register_memory_object(bytes.data(), bytes.size(), obj_type_tree, &id), 0);
    return tree_find_or_make(id);
}

// Each test works on the global default_staging_index, so both SetUp and TearDown discard it to
// keep entries from leaking between tests. The fixture tree top holds a symlink, the directory s,
// a plain file and a nested-repository link. Each leaf has a differently filled id, by which
// entries() can tell where an index entry came from.
struct TreeStage : testing::Test {
    staging_index *index = &default_staging_index;
    tree_rec *sub = nullptr;
    tree_rec *top = nullptr;

    void SetUp() override
    {
        idx_discard(index);
        // Mode 100664 is deliberate: the expected listings show this file staged as 100644, so the
        // tests also cover the reduction of file modes.
        sub = memory_tree(tree_entry("100755", "run", filled_id(2)) +
                          tree_entry("100664", "x", filled_id(3)));
        // sub has to be registered first, because its id is written into this tree's bytes.
        top = memory_tree(tree_entry("120000", "link", filled_id(4)) +
                          tree_entry("40000", "s", sub->object.id) +
                          tree_entry("100644", "s.c", filled_id(5)) +
                          tree_entry("160000", "sub", filled_id(6)));
    }
    void TearDown() override { idx_discard(index); }

    // Renders each entry as path:stage:mode:first id byte, in index order, so that one comparison
    // covers content and sorting. For example, x of the tree sub read at stage 1 gives
    // "s/x:1:100644:03".
    listing entries() const
    {
        listing out;
        for (uint32_t i = 0; i < index->count; i++) {
            char line[64];
            snprintf(line, sizeof line, "%s:%d:%o:%02x", index->entries[i]->path,
                     idx_entry_stage(index->entries[i]), index->entries[i]->mode,
                     index->entries[i]->id.hash[0]);
            out.push_back(line);
        }
        return out;
    }
};

// Nothing is at stage 1 beforehand, and the stage 0 entry of s/run must survive next to the new
// stage 1 entry.
TEST_F(TreeStage, AppendsThenSorts)
{
    ASSERT_EQ(idx_insert_entry(index, make_entry("s/run", 0, 0x77), idx_insert_may_add), 0);
    // A cached tree is planted so that the last check can show that staging drops it; it would no
    // longer describe the changed index.
    index->cache_tree = ctree_node_new();
    ASSERT_EQ(tree_stage_into_index(top, 1, nullptr), 0);
    // The tree's bytes list s before s.c, but the index orders by full path and then by stage. '.'
    // is 0x2e and '/' is 0x2f, so s.c comes before s/run, and s/run at stage 0 comes before s/run
    // at stage 1.
    EXPECT_EQ(entries(), (listing{"link:1:120000:04", "s.c:1:100644:05", "s/run:0:100644:77",
                                  "s/run:1:100755:02", "s/x:1:100644:03", "sub:1:160000:06"}));
    EXPECT_EQ(index->cache_tree, nullptr);
}

// With stage 2 already occupied, s/x must be replaced (id byte 77 becomes 03) rather than doubled,
// and zz, which the tree lacks, must stay. The pattern "s" takes in what lies below the directory
// s but not s.c, link or sub.
TEST_F(TreeStage, ReplacesWhenTheStageIsPresent)
{
    ASSERT_EQ(idx_insert_entry(index, make_entry("s/x", 2, 0x77), idx_insert_may_add), 0);
    ASSERT_EQ(idx_insert_entry(index, make_entry("zz", 2, 0x78), idx_insert_may_add), 0);
    const char *patterns[] = {"s", nullptr};
    ASSERT_EQ(tree_stage_into_index(top, 2, patterns), 0);
    EXPECT_EQ(entries(), (listing{"s/run:2:100755:02", "s/x:2:100644:03", "zz:2:100644:78"}));
}

// The tree holding path: one tree per directory of the path, the last
// component a file.
tree_rec *nested_tree(const std::string &path)
{
    // Works from the last component outwards. For "a/b/c" the file c goes into the innermost tree,
    // then the loop wraps that as "b" (start 2, slash 3) and then as "a" (start 0, slash 1).
    // Without a slash, npos + 1 wraps to 0, so the whole path becomes the file name and the loop
    // is skipped.
    size_t slash = path.rfind('/');
    std::string bytes = tree_entry("100644", path.substr(slash + 1), filled_id(2));
    tree_rec *tree = memory_tree(bytes);
    while (slash != std::string::npos) {
        size_t start = path.rfind('/', slash - 1);
        start = start == std::string::npos ? 0 : start + 1;
        tree = memory_tree(tree_entry("40000", path.substr(start, slash - start), tree->object.id));
        slash = start ? start - 1 : std::string::npos;
    }
    return tree;
}

// Every path of the hostile table, as nested trees and as the name of a
// single entry: staged exactly when the rules in force accept it, with
// case folding off and on, and nothing refused is left in the index.
TEST_F(TreeStage, RefusesHostilePaths)
{
    int saved_folding = path_case_folding;
    for (int folding : {0, 1}) {
        path_case_folding = folding;
        // The Windows name rules are expected whenever folding is on, and otherwise only where the
        // platform asks for them.
        bool windows = folding || compat_windows_file_names();
        for (const auto &c : hostile_paths::table()) {
            SCOPED_TRACE(std::string(c.why) + ": " + c.path + (folding ? " (folding)" : ""));
            bool refused = hostile_paths::is_refused(c, windows);
            // An empty component cannot be written as a tree entry at all.
            bool nestable = !c.path.empty() && c.path.front() != '/' && c.path.back() != '/' &&
                            c.path.find("//") == std::string::npos;
            if (nestable) {
                // Starting from an empty index lets the counts below be exact: 0 after a refusal,
                // 1 after success.
                idx_discard(index);
                testing::internal::CaptureStderr();
                EXPECT_EQ(tree_stage_into_index(nested_tree(c.path), 0, nullptr), refused ? -1 : 0);
                std::string errors = testing::internal::GetCapturedStderr();
                if (refused) {
                    EXPECT_NE(errors.find("not a valid path"), std::string::npos) << errors;
                    EXPECT_EQ(index->count, 0u);
                } else {
                    ASSERT_EQ(index->count, 1u);
                    EXPECT_EQ(std::string(index->entries[0]->path), c.path);
                }
            }
            if (c.path.empty())
                continue;
            // The whole path as one name: a '/' in a name is never taken.
            bool flat_refused = refused || c.path.find('/') != std::string::npos;
            idx_discard(index);
            testing::internal::CaptureStderr();
            // The entry "0" comes first in the tree, so something may already be staged when the
            // second name is refused. That is why the check below looks for the path itself
            // instead of counting entries.
            EXPECT_EQ(tree_stage_into_index(memory_tree(tree_entry("100644", "0", filled_id(1)) +
                                                        tree_entry("100644", c.path, filled_id(2))),
                                            0, nullptr),
                      flat_refused ? -1 : 0);
            // The text is not needed, but the capture has to be ended: gtest allows only one
            // stderr capture at a time, and the next round starts another.
            testing::internal::GetCapturedStderr();
            bool staged = false;
            for (uint32_t i = 0; i < index->count; i++)
                staged = staged || std::string(index->entries[i]->path) == c.path;
            EXPECT_EQ(staged, !flat_refused);
        }
    }
    path_case_folding = saved_folding;
}

// A tree that names "a" twice must fail, and the second record must not overwrite the first, so
// the entry with id byte 01 is what remains.
TEST_F(TreeStage, RefusesUnusableNames)
{

    idx_discard(index);
    tree_rec *twice = memory_tree(tree_entry("100644", "a", filled_id(1)) +
                                  tree_entry("100644", "a", filled_id(2)));
    testing::internal::CaptureStderr();
    EXPECT_EQ(tree_stage_into_index(twice, 0, nullptr), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(entries(), (listing{"a:0:100644:01"}));
}

} // namespace
