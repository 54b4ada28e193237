// Batched insertion must leave exactly what one insertion after another
// leaves: the same entries in the same order, the same refusals, the same
// replacements, whatever order the paths come in.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "index/file/index_test_support.h"
#include "index/file/staging_index.h"

using namespace index_test;

namespace {

// One insertion to replay. Steps are plain values from which run_steps builds new entries, because
// an index keeps the entries it accepts and two runs cannot share them.
struct step {
    std::string path;
    int stage;
    unsigned char fill;
    int options;
};

constexpr int add = idx_insert_may_add;
constexpr int add_replace = idx_insert_may_add | idx_insert_may_replace;

// The listing names only path and stage ("b:2"), so an entry and its replacement look alike there;
// the fills tell which of the two was kept.
struct outcome {
    std::vector<int> results;
    std::vector<std::string> listing;
    std::vector<int> fills;
};

outcome run_steps(const std::vector<step> &steps, bool batched,
                  const std::vector<std::string> &existing = {})
{
    scoped_index index;
    // The existing paths go in before the batch opens, so they form its sorted part while the
    // steps add to the waiting part.
    for (const std::string &path : existing)
        EXPECT_EQ(idx_insert_entry(index.get(), make_entry(path), add), 0);
    if (batched)
        idx_batch_begin(index.get());
    outcome out;
    for (const step &s : steps) {
        staged_entry *entry = make_entry(s.path, s.stage, s.fill);
        int result = idx_insert_entry(index.get(), entry, s.options);
        // A negative result means the index did not take the entry, so it must be freed here.
        if (result < 0)
            free(entry);
        out.results.push_back(result);
    }
    // Settles the waiting entries before the array is read below; in the run without a batch it
    // does nothing.
    idx_batch_end(index.get());
    out.listing = index.listing();
    for (uint32_t i = 0; i < index->count; i++)
        out.fills.push_back(index->entries[i]->id.hash[0]);
    // Comparing neighbours with a strict less-than finds duplicates as well as misplaced entries,
    // even if both runs went wrong in the same way.
    for (uint32_t i = 1; i < index->count; i++)
        EXPECT_LT(idx_cmp_name_flags(index->entries[i - 1]->path, index->entries[i - 1]->flags,
                                     index->entries[i]->path, index->entries[i]->flags),
                  0);
    return out;
}

void expect_same(const std::vector<step> &steps, const std::vector<std::string> &existing = {})
{
    outcome plain = run_steps(steps, false, existing);
    outcome batched = run_steps(steps, true, existing);
    EXPECT_EQ(plain.results, batched.results);
    EXPECT_EQ(plain.listing, batched.listing);
    EXPECT_EQ(plain.fills, batched.fills);
}

TEST(IndexBatch, ShuffledPathsEndSortedAsInsertedOneByOne)
{
    std::vector<step> steps;
    for (int d = 0; d < 20; d++)
        for (int f = 0; f < 20; f++)
            steps.push_back({"d" + std::to_string(d) + "/f" + std::to_string(f), 0, 1, add});
    // The fixed seed gives the same order again with the same library, so a failure can be
    // repeated.
    std::mt19937 shuffle(11);
    std::shuffle(steps.begin(), steps.end(), shuffle);
    // "d3/f3" is also among the steps, so one step replaces an entry of the sorted part; "a.c" and
    // "e" sort before and after all the new paths, so the merge has to work between them.
    expect_same(steps, {"d3/f3", "e", "a.c"});
}

TEST(IndexBatch, ConflictsAndReplacementsAsWithoutABatch)
{
    // The fills within a case differ, so the comparison shows which step's entry ended up in the
    // index.
    const std::vector<std::vector<step>> cases = {
        // A file, then a path below it, and the other way round.
        {{"a", 0, 1, add}, {"a/b", 0, 2, add}},
        {{"a/b", 0, 1, add}, {"a", 0, 2, add}},
        {{"a/b", 0, 1, add}, {"a", 0, 2, add_replace}},
        {{"a", 0, 1, add}, {"a/b/c", 0, 2, add_replace}},
        // "a.c" and "a-" between "a" and "a/": no conflict.
        {{"a/x", 0, 1, add}, {"a.c", 0, 2, add}, {"a-", 0, 3, add}},
        // A new path twice, and a new path replaced, staged before and after.
        {{"n", 0, 1, add}, {"n", 0, 2, add}, {"m", 0, 3, add}, {"n", 0, 4, add}},
        // Without may-add a new path is refused, a known one replaced.
        {{"k", 0, 1, 0}, {"old", 0, 5, 0}},
        // Conflict stages: stage 0 takes over from them.
        {{"c", 1, 1, add}, {"c", 3, 2, add}, {"c", 0, 3, add}, {"z", 0, 4, add}},
        {{"z", 0, 1, add}, {"c", 2, 2, add}, {"y", 0, 3, add}},
        // An invalid path is refused either way.
        {{"ok", 0, 1, add}, {"a/../b", 0, 2, add}, {".vok/config", 0, 3, add}},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE("case " + std::to_string(i));
        expect_same(cases[i], {"old", "p/q"});
    }
}

TEST(IndexBatch, SearchesSeeTheWaitingEntries)
{
    scoped_index index;
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("m"), add), 0);
    idx_batch_begin(index.get());
    for (const char *path : {"z", "b", "x/y"})
        ASSERT_EQ(idx_insert_entry(index.get(), make_entry(path), add), 0);
    // Found through the name hash, which takes in a new entry while it still waits.
    EXPECT_NE(idx_find_entry(index.get(), "b", 1, 0), nullptr);
    EXPECT_EQ(idx_find_entry(index.get(), "b", 1, 1), nullptr);
    // A search puts everything in order first.
    EXPECT_EQ(idx_find_pos(index.get(), "x/y", idx_make_flags(3, 0)), 2);
    EXPECT_EQ(index.listing(), (std::vector<std::string>{"b:0", "m:0", "x/y:0", "z:0"}));
    // The search settled the batch but did not close it: "a" waits again until idx_batch_end puts
    // it in front.
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("a"), add), 0);
    idx_batch_end(index.get());
    EXPECT_EQ(index.listing(), (std::vector<std::string>{"a:0", "b:0", "m:0", "x/y:0", "z:0"}));
}

TEST(IndexBatch, ALookupOfAFewPathsNeitherHashesNorSettles)
{
    scoped_index index;
    for (const char *path : {"a", "c/.attributes", "c/d", "e"})
        ASSERT_EQ(idx_insert_entry(index.get(), make_entry(path), add), 0);
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("b", 2), add), 0);
    ASSERT_EQ(idx_remove_path(index.get(), "e"), 0);
    // Without the name hash the lookups below start from nothing, as the state check after them
    // requires.
    idx_name_hash_free(index.get());

    staged_entry *found = idx_find_entry_once(index.get(), "c/.attributes", 13, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->path, "c/.attributes");
    // Only the 13 bytes given count, so the trailing X is not part of the path looked up.
    EXPECT_EQ(idx_find_entry_once(index.get(), "c/.attributesX", 13, 0), found);
    EXPECT_EQ(idx_find_entry_once(index.get(), "b", 1, 0), nullptr);
    EXPECT_NE(idx_find_entry_once(index.get(), "b", 1, 2), nullptr);
    EXPECT_EQ(idx_find_entry_once(index.get(), "e", 1, 0), nullptr);
    EXPECT_EQ(idx_find_entry_once(index.get(), "c", 1, 0), nullptr);
    EXPECT_FALSE(index->state & idx_state_name_hash);

    // With entries waiting in a batch, they are found and keep waiting.
    idx_batch_begin(index.get());
    for (const char *path : {"z", "bb"})
        ASSERT_EQ(idx_insert_entry(index.get(), make_entry(path), add), 0);
    // The unsorted tail rules out a binary search, so this lookup goes through the name hash.
    EXPECT_NE(idx_find_entry_once(index.get(), "bb", 2, 0), nullptr);
    EXPECT_EQ(idx_find_entry_once(index.get(), "e", 1, 0), nullptr);
    // "z" and "bb" still stand at the end in insertion order, which shows that no lookup settled
    // the batch.
    EXPECT_EQ(index.listing(),
              (std::vector<std::string>{"a:0", "b:2", "c/.attributes:0", "c/d:0", "z:0", "bb:0"}));
    idx_batch_end(index.get());
    EXPECT_EQ(index.listing(),
              (std::vector<std::string>{"a:0", "b:2", "bb:0", "c/.attributes:0", "c/d:0", "z:0"}));
}

} // namespace
