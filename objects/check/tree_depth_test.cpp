#include "objects/check/tree_depth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/repo/setup.h"
#include "base/testing/program_state.h"
#include "base/testing/scratch_dir.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "objects/tree/tree_test_support.h"

namespace {

using tree_test::add;
using tree_test::entry;

// Trees held in memory; the check notes the ones a test names as checked.
struct DeepTrees : testing::Test {
    test_support::scratch_dir dir;
    test_support::scoped_location object_dir{object_dir_variable, dir.at("objects").c_str()};
    content_id blob;

    void SetUp() override
    {
        std::filesystem::create_directories(dir.at("objects"));
        blob = add("deep\n", obj_type_blob);
    }

    // A tree holding the directory (or with tree_mode_regular, the file)
    // name with id.
    content_id holder(const std::string &name, const content_id &id, const char *mode = "40000")
    {
        return add(entry(mode, name, id), obj_type_tree);
    }

    // A chain of levels directories, the outermost named top, every other
    // one "d", around a tree holding the file "f" of a text unique to tag
    // (so that chains of different tests share no tree): every tree of it,
    // the outermost first. The deepest directory's path with its '/' is
    // top.size() + 1 + 2 * (levels - 1) bytes long.
    std::vector<content_id> chain(int levels, const std::string &top, const std::string &tag)
    {
        std::vector<content_id> trees{
            holder("f", add(tag, obj_type_blob), "100644")};
        for (int level = 0; level < levels; level++)
            trees.insert(trees.begin(), holder(level == levels - 1 ? top : "d", trees.front()));
        return trees;
    }

    static void note(const content_id &id)
    {
        tree_rec *tree = tree_find_or_make(id);
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree_load(tree), 0);
        integ_note_tree_dirs(tree);
    }

    // The reports of the check over what was noted, and its error bits.
    static std::string report(int *error_bits)
    {
        integ_state state;
        testing::internal::CaptureStderr();
        integ_report_deep_trees(&state);
        *error_bits = state.error_bits;
        return testing::internal::GetCapturedStderr();
    }
};

std::string line_for(const content_id &id)
{
    return std::string("error in tree ") + hex_from_content_id(id) + ": nests too deeply\n";
}

TEST_F(DeepTrees, OnlyTreesOverALimitAreReportedEachAtTheTopOfItsNesting)
{
    // At the limit of depth (1024 levels) and at that of length (the
    // deepest path, '/' included, 2098 + 1 + 2 * 998 = 4095 bytes), and one
    // level over the first.
    std::vector<content_id> deepest = chain(1024, "d", "deepest");
    std::vector<content_id> longest = chain(999, std::string(2098, 'b'), "longest");
    std::vector<content_id> over = chain(1025, "d", "over");
    // A chain of 1000 levels and 2000 bytes below its top, shared by a
    // tree that holds it two bytes down and by one that holds it 2101
    // bytes down (4101).
    std::vector<content_id> shared = chain(1000, "d", "shared");
    content_id near = holder("x", shared.front());
    content_id far = holder(std::string(2100, 'y'), shared.front());
    // One directory whose name alone is too long (4095 + '/'), beside one
    // that just fits; a directory entry that names a blob counts as an
    // empty directory.
    content_id long_name = holder(std::string(4095, 'n'), blob);
    content_id fits = holder(std::string(4094, 'n'), blob);

    for (const std::vector<content_id> *trees : {&deepest, &longest, &over, &shared})
        for (const content_id &id : *trees)
            note(id);
    for (const content_id &id : {near, far, long_name, fits})
        note(id);
    // A tree checked twice (loose and packed) counts once.
    note(over.front());

    std::vector<content_id> tops{over.front(), far, long_name};
    std::sort(tops.begin(), tops.end(), [](const content_id &a, const content_id &b) {
        return memcmp(a.hash, b.hash, content_id_size) < 0;
    });
    std::string expected;
    for (const content_id &id : tops)
        expected += line_for(id);
    int bits = 0;
    EXPECT_EQ(report(&bits), expected);
    EXPECT_EQ(bits, integ_bit_objects);

    // What was noted is forgotten with the report.
    EXPECT_EQ(report(&bits), "");
    EXPECT_EQ(bits, 0);
}

TEST_F(DeepTrees, TheDeepestOfSeveralPathsThroughSharedTreesCounts)
{
    // Two ways down to one chain of 2000 bytes: through a tree that holds
    // it 2 bytes down and through one that holds it 2095 bytes down, at
    // the limit of length. Only the second takes the top over it.
    std::vector<content_id> below = chain(1000, "d", "below");
    content_id shallow = holder("a", below.front());
    content_id deeper = holder(std::string(2094, 'b'), below.front());
    content_id top = add(entry("40000", "s", shallow) + entry("40000", "t", deeper),
                         obj_type_tree);
    for (const content_id &id : below)
        note(id);
    for (const content_id &id : {shallow, deeper, top})
        note(id);
    int bits = 0;
    EXPECT_EQ(report(&bits), line_for(top));
    EXPECT_EQ(bits, integ_bit_objects);
}

} // namespace
