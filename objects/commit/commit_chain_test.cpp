/*
 * Checks the commit lists on small histories built in memory, where the second argument of
 * memory_commit is the date and the optional third one the parents. Each test builds a list, runs
 * one operation and compares the complete resulting order, so both misplaced and missing commits
 * show up. The histories are made so that date order, arrival order and parent order disagree
 * where the difference matters. Marks and in-degrees live in the commit records and not in the
 * list nodes, so the tests also check what an operation leaves behind there.
 */
#include "objects/commit/commit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/records/record_test_support.h"

namespace {

using namespace record_test;

// Returns the items in list order, frees the nodes and leaves the list null, so the same variable
// can be used for the next list.
std::vector<commit_rec *> take_all(commit_chain **list)
{
    std::vector<commit_rec *> items = chain_items(*list);
    commit_chain_release(*list);
    *list = nullptr;
    return items;
}

TEST(CommitChain, PushTakeAndLength)
{
    commit_rec *a = memory_commit("chain push a", 1);
    commit_rec *b = memory_commit("chain push b", 2);
    commit_rec *c = memory_commit("chain push c", 3);
    commit_chain *list = nullptr;
    EXPECT_EQ(commit_chain_length(list), 0u);
    EXPECT_EQ(commit_chain_take_first(&list), nullptr);
    // Pushing at the list is pushing at the head; a tail link appends.
    commit_chain **tail = &commit_chain_push(b, &list)->next;
    commit_chain_push(a, &list);
    // The tail still points at b's next field after a was put in front, so c lands behind b.
    commit_chain_push(c, tail);
    EXPECT_EQ(commit_chain_length(list), 3u);
    EXPECT_EQ(commit_chain_take_first(&list), a);
    EXPECT_EQ(take_all(&list), (std::vector<commit_rec *>{b, c}));
}

TEST(CommitChain, DatedInsertionKeepsNewestFirstAndArrivalOrder)
{
    commit_rec *old_one = memory_commit("dated old", 10);
    commit_rec *first_20 = memory_commit("dated first 20", 20);
    commit_rec *second_20 = memory_commit("dated second 20", 20);
    commit_rec *newest = memory_commit("dated newest", 30);
    commit_rec *zero = memory_commit("dated zero", 0);
    // As a signed 32-bit number this date would be negative and sort last; expecting it first pins
    // the unsigned comparison.
    commit_rec *top = memory_commit("dated top", 0xfffffff0u);

    commit_chain *list = nullptr;
    for (commit_rec *commit : {old_one, first_20, newest, second_20, zero, top})
        commit_chain_insert_dated(commit, &list);
    EXPECT_EQ(take_all(&list),
              (std::vector<commit_rec *>{top, newest, first_20, second_20, old_one, zero}));

    // Sorting is the same insertion in list order, so it is stable.
    commit_chain **tail = &list;
    // The two commits dated 20 now arrive in the opposite order, and the expected result swaps
    // them too.
    for (commit_rec *commit : {second_20, old_one, top, first_20, zero, newest})
        tail = &commit_chain_push(commit, tail)->next;
    commit_chain_sort_dated(&list);
    EXPECT_EQ(take_all(&list),
              (std::vector<commit_rec *>{top, newest, second_20, first_20, old_one, zero}));
}

TEST(CommitChain, TopologicalOrderPutsChildrenFirst)
{
    // root <- x1 <- x2 <- merge, root <- y <- merge; merge lists y first.
    commit_rec *root = memory_commit("topo root", 1);
    commit_rec *x1 = memory_commit("topo x1", 2, {root});
    commit_rec *x2 = memory_commit("topo x2", 3, {x1});
    commit_rec *y = memory_commit("topo y", 4, {root});
    commit_rec *merge = memory_commit("topo merge", 5, {y, x2});
    // An unlisted parent is left alone.
    commit_rec *outside = memory_commit("topo outside", 9);
    // With date 9, outside is newer than all listed commits, so it would come out early if an
    // unlisted parent were ever queued.
    commit_rec *tip = memory_commit("topo tip", 6, {merge, outside});

    struct topo_case {
        const char *label;
        int stack;
        std::vector<commit_rec *> expected;
    } cases[] = {
        {"by date", 0, {tip, merge, y, x2, x1, root}},
        {"depth first", 1, {tip, merge, x2, x1, y, root}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        commit_chain *list = nullptr;
        commit_chain **tail = &list;
        // The input puts parents ahead of children, so the order cannot come out right by merely
        // keeping it.
        for (commit_rec *commit : {root, x2, tip, y, x1, merge})
            tail = &commit_chain_push(commit, tail)->next;
        commit_chain_topo_order(&list, c.stack);
        EXPECT_EQ(take_all(&list), c.expected);
        // Both cases run on the same records, so counts left over from the first would disturb the
        // second.
        for (commit_rec *commit : c.expected)
            EXPECT_EQ(commit->in_degree, 0);
        EXPECT_EQ(outside->in_degree, 0);
    }
    commit_chain *empty = nullptr;
    commit_chain_topo_order(&empty, 0);
    EXPECT_EQ(empty, nullptr);
}

TEST(CommitChain, ExpandNewestMarksAndQueuesParents)
{
    constexpr unsigned seen = 1u << 3;
    commit_rec *older = memory_commit("expand older", 5);
    commit_rec *marked = memory_commit("expand marked", 7);
    marked->object.marks |= seen;
    commit_rec *newer = memory_commit("expand newer", 8);
    commit_rec *head = memory_commit("expand head", 9, {older, marked, newer});
    commit_rec *other = memory_commit("expand other", 6);

    commit_chain *list = nullptr;
    commit_chain_insert_dated(head, &list);
    commit_chain_insert_dated(other, &list);
    EXPECT_EQ(commit_chain_expand_newest(&list, seen), head);
    // The new parents are merged by date around the waiting commit: 8, 6, 5. The parent that was
    // already marked is not queued.
    EXPECT_EQ(take_all(&list), (std::vector<commit_rec *>{newer, other, older}));
    EXPECT_TRUE(older->object.marks & seen);
    EXPECT_TRUE(newer->object.marks & seen);
    // This one was put in the list by hand, and only parents added by the expansion receive the
    // mark.
    EXPECT_FALSE(other->object.marks & seen);
    EXPECT_EQ(commit_chain_expand_newest(&list, seen), nullptr);
}

TEST(CommitChain, UnmarkAncestryStopsAtUnmarkedCommits)
{
    constexpr unsigned mark = 1u << 4;
    constexpr unsigned kept = 1u << 6;
    commit_rec *beyond = memory_commit("unmark beyond", 1);
    commit_rec *gap = memory_commit("unmark gap", 2, {beyond});
    commit_rec *side = memory_commit("unmark side", 3);
    commit_rec *first = memory_commit("unmark first", 4, {gap});
    // The first parent is reached by the loop and side by the recursion, so both ways are covered.
    commit_rec *top = memory_commit("unmark top", 5, {first, side});
    for (commit_rec *commit : {beyond, side, first, top})
        commit->object.marks |= mark | kept;
    // Without the mark, gap ends the walk, although its own parent carries it.
    gap->object.marks |= kept;

    commit_unmark_ancestry(top, mark);
    // Comparing the whole field shows that the other mark survives as well.
    for (commit_rec *commit : {top, first, side})
        EXPECT_EQ(commit->object.marks, kept);
    EXPECT_EQ(beyond->object.marks, mark | kept); // behind an unmarked commit
}

} // namespace
