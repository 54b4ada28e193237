// The cached tree: its extension, invalidation, updating and writing trees,
// priming from trees and the lookups of tree unpacking.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>

#include "base/locations/repo_locations.h"
#include "base/testing/program_state.h"
#include "base/testing/scratch_dir.h"
#include "base/text/text_buf.h"
#include "index/file/cached_tree.h"
#include "index/file/index_test_support.h"
#include "index/file/staging_index.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

using namespace index_test;

namespace {

// The raw form of one tree item: mode, space, name, NUL and the binary id. The NUL is added as a
// character, because as part of a C string it would be lost.
std::string tree_entry(const char *mode, const std::string &name, const content_id &id)
{
    return std::string(mode) + ' ' + name + '\0' +
           std::string(reinterpret_cast<const char *>(id.hash), content_id_size);
}

// Hashes without storing, so expected ids can be computed while odb_has_object still tells whether
// the code under test wrote the tree.
content_id tree_id(const std::string &bytes)
{
    content_id id;
    odb_hash_buffer(bytes.data(), bytes.size(), "tree", &id);
    return id;
}

// A repository directory with an object directory and an index file.
struct CachedTree : testing::Test {
    // Declared first because the members below take their paths from it. Members are destroyed in
    // reverse order, so the directory outlives the locations that refer to it.
    test_support::scratch_dir dir;
    std::string repo = dir.at(".vok");
    test_support::scoped_location repo_dir{repo_dir_variable, repo.c_str()};
    test_support::scoped_location object_dir{object_dir_variable, nullptr};
    test_support::scoped_location index_file{index_file_variable, nullptr};

    void SetUp() override { std::filesystem::create_directories(repo + "/objects"); }
    // The default index is global; discarding it keeps the entries of one test out of the next.
    void TearDown() override { idx_discard(&default_staging_index); }

    // Really stores the blob, unlike tree_id. Updates that do not allow missing objects need it to
    // exist.
    content_id blob(const std::string &content)
    {
        content_id id;
        EXPECT_EQ(odb_write_object(content.data(), content.size(), "blob", &id), 0);
        return id;
    }
    staged_entry *entry_for(const std::string &path, const content_id &id, int stage = 0)
    {
        staged_entry *entry = make_entry(path, stage);
        entry->id = id;
        return entry;
    }
};

// The tree lines of the index file's TREE extension.
std::vector<std::string> tree_lines(const std::string &path)
{
    // Reads the file through the test support's own parser, so the written bytes are not judged by
    // the code that wrote them.
    return lines_of(parse_index_file(path), "tree");
}

// Covers valid and stale nodes side by side: the root and "e" carry -1 and no id, while "a" and
// "b" carry a count and an id.
TEST_F(CachedTree, ExtensionRoundTrips)
{
    std::string path = dir.at("index");
    std::string layout =
        "{\"entries\": [{\"path\": \"a/b/c\"}, {\"path\": \"a/d\"}, {\"path\": \"e/f\"}],"
        " \"extensions\": [{\"signature\": \"TREE\", \"tree\": {\"name\": \"\", \"count\": -1,"
        " \"children\": [{\"name\": \"a\", \"count\": 2, \"id\": \"" + hex_of(0xa1) + "\","
        " \"children\": [{\"name\": \"b\", \"count\": 1, \"id\": \"" + hex_of(0xb1) + "\"}]},"
        " {\"name\": \"e\", \"count\": -1}]}}]}";
    build_index_file(path, layout);
    std::vector<std::string> expected = tree_lines(path);
    // One line for each node: the root, "a", "b" and "e". This guards against comparing two empty
    // lists at the end.
    ASSERT_EQ(expected.size(), 4u);

    scoped_index index;
    ASSERT_EQ(idx_read_file(index.get(), path.c_str()), 3);
    ASSERT_NE(index->cache_tree, nullptr);
    // The doubled and the trailing slash are ignored, so this finds the node of a/b.
    EXPECT_EQ(ctree_find_path(index->cache_tree, "a//b/")->entry_count, 1);
    EXPECT_EQ(ctree_find_path(index->cache_tree, "a")->id.hash[0], 0xa1);
    EXPECT_EQ(ctree_find_path(index->cache_tree, "a/x"), nullptr);

    // Truncates the file that was read, so any tree lines found afterwards come from the new
    // write.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(idx_write_fd(index.get(), fd), 0);
    close(fd);
    // Stale nodes have to survive as well; writing the index neither completes nor drops them.
    EXPECT_EQ(tree_lines(path), expected);
}

// Each case breaks the extension in one way that ctree_parse must answer with null.
TEST_F(CachedTree, DamagedExtensionIsDropped)
{
    const char *cases[][2] = {
        {"empty", ""},
        {"no root name", "61003120300a"},
        {"no counts", "00"},
        {"no digits", "0078203 00a"},
        {"no line end", "002d312030"},
        {"short id", "003120300a5a5a5a"},
        {"missing child", "002d3120310a"},
        {"child without counts", "002d3120310a6100"},
        {"directory listed twice", "002d3120320a 78002d3120300a 78002d3120300a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        std::string hex = c[1];
        // The blanks in the table merely separate the parts for the reader; they are removed
        // before the hex goes into the file.
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        std::string path = dir.at("index");
        build_index_file(path, "{\"entries\": [{\"path\": \"a\"}], \"extensions\": "
                               "[{\"signature\": \"TREE\", \"hex\": \"" + hex + "\"}]}");
        scoped_index index;
        // The one entry is still read: a damaged extension costs the cached tree but not the
        // index.
        EXPECT_EQ(idx_read_file(index.get(), path.c_str()), 1);
        EXPECT_EQ(index->cache_tree, nullptr);
    }
}

TEST_F(CachedTree, ParseEdgeCases)
{
    // White space of any kind between the counts, a NUL as the line end,
    // and a negative count other than -1 all read; deep nesting does not.
    std::string data("\0 \t3\n0\0", 7);
    // The count 3 is not negative, so an id must follow; without these 20 bytes the data would be
    // refused as too short.
    data += std::string(20, '\x01');
    cached_tree_node *root = ctree_parse(data.data(), data.size());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->entry_count, 3);
    ctree_release(&root);
    EXPECT_EQ(root, nullptr);

    // A chain of single directories in which every header is well formed, so that its depth is the
    // only reason for refusal. It relies on tree_depth_limit being at most 3000.
    std::string deep(1, '\0');
    deep += "-1 1\n";
    // The length 7 is given explicitly because the NUL after "d" would otherwise end the literal.
    for (int i = 0; i < 3000; i++)
        deep += std::string("d\0-1 1\n", 7);
    deep += std::string("d\0-1 0\n", 7);
    EXPECT_EQ(ctree_parse(deep.data(), deep.size()), nullptr);
}

TEST_F(CachedTree, MarkPathStale)
{
    // Builds a root of 4 entries with "a" and "b" of 2 each, both holding a directory "c" of 1.
    // The two halves are alike, so that "b" shows what must stay untouched while "a" changes.
    cached_tree_node *root = ctree_node_new();
    root->entry_count = 4;
    for (const char *name : {"a", "b"}) {
        cached_tree_child *child = ctree_child_make(root, name);
        child->node = ctree_node_new();
        child->node->entry_count = 2;
        ctree_child_make(child->node, "c")->node = ctree_node_new();
        // "c" is the only child so far, hence position 0.
        child->node->children[0]->node->entry_count = 1;
    }
    ctree_mark_path_stale(root, "a/c"); // drops a/c, invalidates a and the root
    EXPECT_EQ(root->entry_count, -1);
    EXPECT_EQ(ctree_find_path(root, "a")->entry_count, -1);
    EXPECT_EQ(ctree_find_path(root, "a/c"), nullptr);
    // Staleness runs up the path and not sideways: "b" and b/c keep their counts and ids.
    EXPECT_EQ(ctree_find_path(root, "b")->entry_count, 2);
    EXPECT_EQ(ctree_find_path(root, "b/c")->entry_count, 1);
    ctree_mark_path_stale(root, "x/y/z"); // no such directory: the walk ends
    // A path of one component removes the child from the root directly, together with its "c".
    ctree_mark_path_stale(root, "b");
    EXPECT_EQ(ctree_find_path(root, "b"), nullptr);
    ctree_release(&root);
    // An index without a cached tree may be changed too, so a null node has to be accepted.
    ctree_mark_path_stale(nullptr, "a");
}

// Builds all trees once, changes one file and rebuilds. The expected ids are computed from raw
// tree bytes, independently of the cached tree.
TEST_F(CachedTree, RebuildHashesOnlyStaleDirectories)
{
    content_id c = blob("c"), x = blob("x"), y = blob("y"), z = blob("z");
    scoped_index index;
    for (auto [path, id] : std::vector<std::pair<const char *, content_id>>{
             {"a/b/c", c}, {"a/x", x}, {"d/y", y}, {"z", z}})
        ASSERT_EQ(idx_insert_entry(index.get(), entry_for(path, id), idx_insert_may_add), 0);
    // Attached after the entries were inserted, as a single stale root; the rebuild has to create
    // the nodes of the directories itself.
    index->cache_tree = ctree_node_new();
    ASSERT_EQ(ctree_rebuild(index->cache_tree, index->entries, 4, 0, 0), 0);

    // Computed from the innermost directory outwards, because the bytes of each tree contain the
    // ids of its subtrees.
    content_id ab = tree_id(tree_entry("100644", "c", c));
    content_id a = tree_id(tree_entry("40000", "b", ab) + tree_entry("100644", "x", x));
    content_id d = tree_id(tree_entry("100644", "y", y));
    content_id root = tree_id(tree_entry("40000", "a", a) + tree_entry("40000", "d", d) +
                              tree_entry("100644", "z", z));
    EXPECT_STREQ(hex_from_content_id(index->cache_tree->id), hex_from_content_id(root));
    EXPECT_EQ(index->cache_tree->entry_count, 4);
    // The count covers the entries at any depth: a/b/c and a/x.
    EXPECT_EQ(ctree_find_path(index->cache_tree, "a")->entry_count, 2);
    EXPECT_TRUE(ctree_all_valid(index->cache_tree, index->entries, static_cast<int>(index->count)));
    EXPECT_TRUE(odb_has_object(root));

    // Change a/b/c: a/b, a and the root go stale, d stays as it was.
    content_id c2 = blob("c2");
    // Option 0 suffices because the path exists already: the entry is replaced and not added.
    ASSERT_EQ(idx_insert_entry(index.get(), entry_for("a/b/c", c2), 0), 0);
    EXPECT_EQ(ctree_find_path(index->cache_tree, "a/b")->entry_count, -1);
    EXPECT_EQ(ctree_find_path(index->cache_tree, "a")->entry_count, -1);
    EXPECT_EQ(index->cache_tree->entry_count, -1);
    // The pointer is kept so that the end of the test can tell whether this node survived the
    // rebuild.
    cached_tree_node *d_node = ctree_find_path(index->cache_tree, "d");
    EXPECT_EQ(d_node->entry_count, 1);
    EXPECT_FALSE(ctree_all_valid(index->cache_tree, index->entries, static_cast<int>(index->count)));

    ASSERT_EQ(ctree_rebuild(index->cache_tree, index->entries, 4, 0, 1), 0); // dry run
    // The new blob changes the id of a/b, and with it those of "a" and the root; the id of "d"
    // goes into the new root as before.
    content_id ab2 = tree_id(tree_entry("100644", "c", c2));
    content_id a2 = tree_id(tree_entry("40000", "b", ab2) + tree_entry("100644", "x", x));
    content_id root2 = tree_id(tree_entry("40000", "a", a2) + tree_entry("40000", "d", d) +
                               tree_entry("100644", "z", z));
    EXPECT_STREQ(hex_from_content_id(index->cache_tree->id), hex_from_content_id(root2));
    // The same node object is still there, so the clean directory was not thrown away and built
    // again.
    EXPECT_EQ(ctree_find_path(index->cache_tree, "d"), d_node);
    EXPECT_FALSE(odb_has_object(root2)); // not written in a dry run
}

TEST_F(CachedTree, RemovedEntriesAndNestedLinks)
{
    content_id f = blob("f");
    // The commit belongs to the nested repository, so a rebuild that refuses missing objects must
    // still accept this id.
    content_id commit = filled_id(0xcc); // need not exist here
    scoped_index index;
    ASSERT_EQ(idx_insert_entry(index.get(), entry_for("f", f), idx_insert_may_add), 0);
    staged_entry *link = entry_for("m", commit);
    link->mode = 0160000;
    ASSERT_EQ(idx_insert_entry(index.get(), link, idx_insert_may_add), 0);
    staged_entry *gone = entry_for("r", blob("r"));
    // Still inserted into the index, which makes it count as an entry although it must not appear
    // in the tree.
    gone->flags |= idx_flag_removed;
    ASSERT_EQ(idx_insert_entry(index.get(), gone, idx_insert_may_add), 0);
    // A separate root, not the index's own cached tree, so the insertions above had nothing to
    // mark.
    cached_tree_node *root = ctree_node_new();
    ASSERT_EQ(ctree_rebuild(root, index->entries, 3, 0, 0), 0);
    EXPECT_STREQ(hex_from_content_id(root->id),
              hex_from_content_id(tree_id(tree_entry("100644", "f", f) +
                                          tree_entry("160000", "m", commit))));
    // The tree holds two items but the count is 3: it measures index entries, the removed one
    // included, so that it can be compared with the entries later.
    EXPECT_EQ(root->entry_count, 3);
    ctree_release(&root);
}

TEST_F(CachedTree, RebuildRefusals)
{
    struct refusal {
        const char *label;
        // The part behind the last colon is a stage digit, or "p" for a placeholder and "m" for a
        // missing object, of which only the first letter is read.
        std::vector<std::string> paths; // "path:stage", "path:placeholder" or "path:missing"
        int missing_ok;
        int result;
        const char *message;
    };
    const std::vector<refusal> cases = {
        {"unmerged", {"a:0", "b:2"}, 0, -1, "b: unmerged"},
        {"placeholder", {"a:p"}, 0, -1, "a: not added"},
        {"file and directory apart", {"a:0", "a.c:0", "a/b:0"}, 0, -1, "'a' is both"},
        // Leading directories shared with the path before are not looked up
        // again; those below them, and a file found before, still are.
        {"file below shared directories", {"p/q/r/s:0", "p/q/t:0", "p/q/t/u:0"}, 0, -1,
         "'p/q/t' is both a file and a directory ('p/q/t/u')"},
        {"each path below a file", {"a:0", "a/b:0", "a/c:0"}, 0, -1,
         "'a' is both a file and a directory ('a/c')"},
        {"missing object", {"a:m"}, 0, -1, "invalid object 100644"},
        {"missing object allowed", {"a:m"}, 1, 0, nullptr},
    };
    content_id present = blob("present");
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.label);
        scoped_index index;
        for (const std::string &item : c.paths) {
            size_t colon = item.rfind(':');
            char kind = item[colon + 1];
            // A letter instead of a digit leaves the entry at stage 0, so those cases fail for the
            // mark or the id alone.
            staged_entry *entry = entry_for(item.substr(0, colon), present,
                                            kind >= '0' && kind <= '3' ? kind - '0' : 0);
            if (kind == 'p')
                entry->flags |= idx_flag_placeholder;
            // No object with this id has been stored in the repository.
            if (kind == 'm')
                entry->id = filled_id(0xee);
            // Skipping the directory check lets "a" and "a/b" stand in the index together, the
            // very conflict the rebuild is meant to find.
            ASSERT_EQ(idx_insert_entry(index.get(), entry,
                                       idx_insert_may_add | idx_insert_skip_dir_check),
                      0);
        }
        cached_tree_node *root = ctree_node_new();
        testing::internal::CaptureStderr();
        // A dry run: the checks and their reports must not depend on trees being written.
        EXPECT_EQ(ctree_rebuild(root, index->entries, static_cast<int>(index->count),
                                c.missing_ok, 1),
                  c.result);
        std::string errors = testing::internal::GetCapturedStderr();
        // The case that is allowed has no message, and for it only the result is compared.
        if (c.message) {
            EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        }
        ctree_release(&root);
    }

    // At most ten reports, then one closing line.
    scoped_index index;
    // Fifteen unmerged paths, more than the rebuild reports one by one.
    for (int i = 0; i < 15; i++)
        ASSERT_EQ(idx_insert_entry(index.get(), entry_for("u" + std::to_string(i), present, 1),
                                   idx_insert_may_add),
                  0);
    cached_tree_node *root = ctree_node_new();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ctree_rebuild(root, index->entries, 15, 0, 1), -1);
    std::string errors = testing::internal::GetCapturedStderr();
    // Ten reports and the closing line make 11 line ends.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 11);
    ctree_release(&root);
}

// The count of a cached node may disagree with the entries even though nothing marked it stale;
// such a node has to be updated like a stale one.
TEST_F(CachedTree, DamagedCountsAreRecomputed)
{
    content_id x = blob("x"), y = blob("y");
    scoped_index index;
    ASSERT_EQ(idx_insert_entry(index.get(), entry_for("a/x", x), idx_insert_may_add), 0);
    ASSERT_EQ(idx_insert_entry(index.get(), entry_for("a/y", y), idx_insert_may_add), 0);
    ASSERT_EQ(idx_insert_entry(index.get(), entry_for("b", y), idx_insert_may_add), 0);
    // A cached "a" that claims all three entries under an existing tree id.
    std::string some_bytes = tree_entry("100644", "x", x);
    content_id some_tree;
    // The tree really exists in the store, so a check of the id alone would accept it and just the
    // count of 3 against 2 gives the node away.
    ASSERT_EQ(odb_write_object(some_bytes.data(), some_bytes.size(), "tree", &some_tree), 0);
    // Set up after the insertions, which would otherwise have marked "a" stale and hidden the
    // case.
    index->cache_tree = ctree_node_new();
    cached_tree_child *a = ctree_child_make(index->cache_tree, "a");
    a->node = ctree_node_new();
    a->node->entry_count = 3;
    a->node->id = some_tree;
    ASSERT_EQ(ctree_rebuild(index->cache_tree, index->entries, 3, 0, 1), 0);
    // The rebuild corrected the count from 3 to 2, and "a" is still reachable through the same
    // child record.
    EXPECT_EQ(a->node->entry_count, 2);
    EXPECT_STREQ(hex_from_content_id(a->node->id),
              hex_from_content_id(tree_id(tree_entry("100644", "x", x) +
                                          tree_entry("100644", "y", y))));
    EXPECT_EQ(index->cache_tree->entry_count, 3);
}

TEST_F(CachedTree, WriteIndexTree)
{
    content_id x = blob("x"), y = blob("y");
    std::string index_path = repo + "/index";
    // The entries need the ids of stored blobs, because the call below does not pass
    // ctree_missing_ok.
    build_index_file(index_path, "{\"entries\": [{\"path\": \"a/x\", \"id\": \"" +
                                     std::string(hex_from_content_id(x)) +
                                     "\"}, {\"path\": \"b\", \"id\": \"" +
                                     hex_from_content_id(y) + "\"}]}");
    content_id out;
    // Works on the default index: the file is read, the trees are written and the result is stored
    // back into it.
    ASSERT_EQ(ctree_write_index_tree(&out, 0, nullptr), 0);
    content_id a = tree_id(tree_entry("100644", "x", x));
    content_id root = tree_id(tree_entry("40000", "a", a) + tree_entry("100644", "b", y));
    EXPECT_STREQ(hex_from_content_id(out), hex_from_content_id(root));
    EXPECT_TRUE(odb_has_object(root));
    // The lock must be gone after success and after both failures below; a leftover would block
    // the next writer.
    EXPECT_FALSE(std::filesystem::exists(index_path + ".lock"));
    // The index file now carries the tree.
    std::vector<std::string> lines = tree_lines(index_path);
    // The root and "a"; the file "b" has no node.
    ASSERT_EQ(lines.size(), 2u);
    // The root counts 2 entries and has 1 child node.
    EXPECT_EQ(lines[0], "tree 0 - 2 1 " + std::string(hex_from_content_id(root)));

    ASSERT_EQ(ctree_write_index_tree(&out, 0, "a"), 0);
    // With a prefix the id of that directory's tree is returned, not the root's.
    EXPECT_STREQ(hex_from_content_id(out), hex_from_content_id(a));
    // "nope" is no directory of the index, which has its own result, apart from unreadable and
    // unmerged indexes.
    EXPECT_EQ(ctree_write_index_tree(&out, ctree_drop_first, "nope"), ctree_error_prefix);
    EXPECT_FALSE(std::filesystem::exists(index_path + ".lock"));

    // Unmerged entries cannot become trees.
    idx_discard(&default_staging_index);
    build_index_file(index_path, "{\"entries\": [{\"path\": \"a\", \"stage\": 1}]}");
    // Captured so that the expected complaint stays out of the test output; its text is checked in
    // RebuildRefusals.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ctree_write_index_tree(&out, 0, nullptr), ctree_error_build);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(index_path + ".lock"));
}

TEST_F(CachedTree, PrimeAndTraversal)
{
    // There is no object with this id. Priming loads directories only, so files and nested
    // repositories may point at anything.
    content_id f = filled_id(0xf1);
    std::string inner_bytes = tree_entry("100644", "f", f) + tree_entry("100644", "g", f);
    content_id inner;
    // Registered in memory, so the trees can be loaded without being written to disk.
    ASSERT_EQ(odb_register_memory_object(inner_bytes.data(), inner_bytes.size(), obj_type_tree,
                                         &inner),
              0);
    std::string sub_bytes = tree_entry("40000", "in", inner) + tree_entry("160000", "m", f);
    content_id sub;
    ASSERT_EQ(odb_register_memory_object(sub_bytes.data(), sub_bytes.size(), obj_type_tree, &sub),
              0);
    std::string top_bytes = tree_entry("100644", "a", f) + tree_entry("40000", "s", sub);
    content_id top;
    ASSERT_EQ(odb_register_memory_object(top_bytes.data(), top_bytes.size(), obj_type_tree, &top),
              0);

    cached_tree_node *root = ctree_node_new();
    // Content from before the priming, which has to disappear.
    ctree_child_make(root, "old")->node = ctree_node_new();
    ctree_prime_from_tree(&root, tree_find_or_make(top));
    // "a", then "f" and "g" of the inner tree, then the nested repository "m", which counts as one
    // entry: 1 + 2 + 1 = 4.
    EXPECT_EQ(root->entry_count, 4);
    EXPECT_STREQ(hex_from_content_id(root->id), hex_from_content_id(top));
    EXPECT_EQ(ctree_find_path(root, "old"), nullptr);
    EXPECT_EQ(ctree_find_path(root, "s")->entry_count, 3);
    EXPECT_EQ(ctree_find_path(root, "s/in")->entry_count, 2);
    EXPECT_STREQ(hex_from_content_id(ctree_find_path(root, "s/in")->id), hex_from_content_id(inner));

    // Tree unpacking asks about "in" at the level of "s", reached with a
    // base and without one.
    // Items point into tree bytes: the name, its NUL, then the id.
    std::string in_bytes = tree_entry("40000", "in", inner).substr(6);
    // The same name with another id, to show that finding the directory is not enough for a match.
    std::string wrong_bytes = tree_entry("40000", "in", f).substr(6);
    // The returned item points into the string it is given, so that string must outlive it. The id
    // begins at offset 3, behind the two letters of "in" and the NUL.
    auto item_of = [](const std::string &bytes) {
        return tree_item{reinterpret_cast<const content_id *>(bytes.data() + 3), bytes.data(),
                         040000};
    };
    tree_item in_item = item_of(in_bytes);
    tree_item wrong_item = item_of(wrong_bytes);
    tree_walk_info top_info;
    treerd_init_walk_info(&top_info, "");
    // A level as the walk makes it when it descends from the top into "s": the parent is linked
    // and the name holds one component.
    tree_walk_info s_info{};
    s_info.parent = &top_info;
    static const char s_name[] = "s";
    s_info.name = tree_item{reinterpret_cast<const content_id *>(s_name + 2), s_name, 040000};
    // Must not be 0, or the level would be taken for the top and the lookup would return the root.
    s_info.prefix_length = 2;
    EXPECT_EQ(ctree_find_traversal(root, &s_info), ctree_find_path(root, "s"));
    EXPECT_EQ(ctree_matches_traversal(root, in_item, &s_info), 2);
    EXPECT_EQ(ctree_matches_traversal(root, wrong_item, &s_info), 0);
    tree_walk_info based;
    // A walk that starts at a base has no separate level for "s"; the whole base "s/" is the name
    // of its top level, and the lookup skips the slash at the end.
    treerd_init_walk_info(&based, "s/");
    EXPECT_EQ(ctree_find_traversal(root, &based), ctree_find_path(root, "s"));
    EXPECT_EQ(ctree_matches_traversal(root, in_item, &based), 2);
    // The id still matches, but a stale node may not vouch for it, so the answer drops from 2 to
    // 0.
    ctree_find_path(root, "s/in")->entry_count = -1;
    EXPECT_EQ(ctree_matches_traversal(root, in_item, &based), 0);
    ctree_release(&root);
}

// A tree from elsewhere may name directories no index entry can lie
// below: they get no node, and the levels holding them stay stale so that
// nothing is taken from the cached tree for them.
TEST_F(CachedTree, PrimingSkipsDirectoriesThePathRuleRefuses)
{
    // Nothing is stored under this id either, which is fine for a file in a primed tree.
    content_id f = filled_id(0xf1);
    std::string inner_bytes = tree_entry("100644", "config", f);
    content_id inner;
    ASSERT_EQ(odb_register_memory_object(inner_bytes.data(), inner_bytes.size(), obj_type_tree,
                                         &inner),
              0);
    // Each name is refused by the path rule for a single component; "a/b" is one because it
    // contains a slash, which a tree item can hold but an index component cannot.
    for (const char *name : {".vok", ".VOK", "..", "a/b"}) {
        SCOPED_TRACE(name);
        // "ok" has the same content as the refused directory, so the name alone makes the
        // difference between them.
        std::string sub_bytes = tree_entry("40000", name, inner) + tree_entry("40000", "ok", inner);
        content_id sub;
        ASSERT_EQ(odb_register_memory_object(sub_bytes.data(), sub_bytes.size(), obj_type_tree,
                                             &sub),
                  0);
        std::string top_bytes = tree_entry("40000", "d", sub);
        content_id top;
        ASSERT_EQ(odb_register_memory_object(top_bytes.data(), top_bytes.size(), obj_type_tree,
                                             &top),
                  0);
        // Priming accepts an empty slot and creates the root itself.
        cached_tree_node *root = nullptr;
        ctree_prime_from_tree(&root, tree_find_or_make(top));
        // The failure travels upwards: "d" cannot give a full count, so neither it nor the root
        // may be used as valid.
        EXPECT_EQ(root->entry_count, -1);
        cached_tree_node *d = ctree_find_path(root, "d");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->entry_count, -1);
        // Looked up as one child name, since ctree_find_path would split "a/b" at the slash and
        // prove nothing.
        EXPECT_EQ(ctree_child(d, name, strlen(name), 0), nullptr);
        // The usable sibling was primed in spite of the refusal, with the single entry "config"
        // below it.
        EXPECT_EQ(ctree_find_path(root, "d/ok")->entry_count, 1);
        ctree_release(&root);
    }
}

} // namespace
