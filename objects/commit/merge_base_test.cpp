/*
 * Checks merge base queries on small histories built in memory, with dates chosen to fix the order
 * in which the painting visits commits. Results are compared as record pointers in the order
 * returned. The queries leave their working marks on the shared commit records, so the tests check
 * after a query that the marks are gone, or clear them by hand where a call leaves them. Otherwise
 * one query would disturb the next.
 */
#include "objects/commit/commit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/records/record_test_support.h"

namespace {

using namespace record_test;

// Copies the records out and frees the chain, so a query can be compared in a single expression
// without leaking its result.
std::vector<commit_rec *> take_all(commit_chain *list)
{
    std::vector<commit_rec *> items = chain_items(list);
    commit_chain_release(list);
    return items;
}

void expect_no_merge_marks(const std::vector<commit_rec *> &commits)
{
    for (commit_rec *commit : commits)
        EXPECT_EQ(commit->object.marks & merge_marks_all, 0u) << hex(commit->object.id);
}

// A small history: root <- a1 <- a2, root <- b1 <- b2, and criss-cross
// merges x (a2, b2) and y (b2, a2) with tips above them.
struct history {
    // The dates matter: a2 (31) is newer than b2 (30), so a2 comes first whenever both are bases,
    // whichever side is asked first.
    commit_rec *root, *a1, *a2, *b1, *b2, *x, *y, *x_tip, *y_tip;
    explicit history(const std::string &name)
    {
        root = memory_commit(name + " root", 10);
        a1 = memory_commit(name + " a1", 20, {root});
        b1 = memory_commit(name + " b1", 21, {root});
        a2 = memory_commit(name + " a2", 31, {a1});
        b2 = memory_commit(name + " b2", 30, {b1});
        x = memory_commit(name + " x", 40, {a2, b2});
        y = memory_commit(name + " y", 41, {b2, a2});
        x_tip = memory_commit(name + " x tip", 50, {x});
        y_tip = memory_commit(name + " y tip", 51, {y});
    }
    std::vector<commit_rec *> all() const { return {root, a1, a2, b1, b2, x, y, x_tip, y_tip}; }
};

TEST(MergeBase, TwoCommits)
{
    history h("bases of two");
    struct base_case {
        const char *label;
        commit_rec *one, *other;
        std::vector<commit_rec *> expected;
    } cases[] = {
        {"a commit with itself", h.a2, h.a2, {h.a2}},
        {"ancestor and descendant", h.x_tip, h.a1, {h.a1}},
        {"two lines of work", h.a2, h.b2, {h.root}},
        {"criss-cross, newest first", h.x_tip, h.y_tip, {h.a2, h.b2}},
        {"criss-cross the other way", h.y, h.x, {h.a2, h.b2}},
    };
    // In the criss-cross cases both tips reach a2 and b2, and neither of those reaches the other,
    // so both remain.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(take_all(commit_common_ancestors_two(c.one, c.other, 1)), c.expected);
        expect_no_merge_marks(h.all());
    }
    // Without cleanup a single result leaves its marks behind.
    EXPECT_EQ(take_all(commit_common_ancestors_two(h.a2, h.b2, 0)),
              std::vector<commit_rec *>{h.root});
    // One result takes the early return, which leaves the marks when cleanup is 0. They are then
    // cleared from both starting commits, as each side painted its own line.
    EXPECT_NE(h.a2->object.marks & merge_mark_side_one, 0u);
    commit_unmark_ancestry(h.a2, merge_marks_all);
    commit_unmark_ancestry(h.b2, merge_marks_all);
    expect_no_merge_marks(h.all());
}

TEST(MergeBase, DropsCandidatesThatReachOtherCandidates)
{
    // Dates out of step: root looks newer than mid, so painting records
    // root as common before it reaches mid; the second pass drops it.
    commit_rec *root = memory_commit("skew root", 100);
    commit_rec *low = memory_commit("skew low", 1, {root});
    commit_rec *mid = memory_commit("skew mid", 2, {low});
    commit_rec *one = memory_commit("skew one", 200, {mid, root});
    commit_rec *two = memory_commit("skew two", 190, {mid, root});
    // Root (100) is taken right after one (200) and two (190) and recorded. Mid (2) follows and
    // makes low stale; now only stale entries are queued, so the painting stops before low can
    // pass the mark on to root. Two results remain.
    commit_chain *painted = commit_paint_common(one, 1, &two);
    EXPECT_EQ(commit_chain_length(painted), 2u);
    commit_chain_release(painted);
    // The painting function does not clear its marks, and the query below needs unmarked commits.
    for (commit_rec *commit : {one, two})
        commit_unmark_ancestry(commit, merge_marks_all);

    EXPECT_EQ(take_all(commit_common_ancestors_two(one, two, 1)), std::vector<commit_rec *>{mid});
    expect_no_merge_marks({root, low, mid, one, two});
}

TEST(MergeBase, ManyOthersAndAllOfAList)
{
    history h("bases of many");
    commit_rec *others[] = {h.a1, h.b2};
    // Both others are ancestors of x and neither reaches the other, so both are bases, b2 (30)
    // before a1 (20).
    EXPECT_EQ(take_all(commit_common_ancestors_many(h.x, 2, others, 1)),
              (std::vector<commit_rec *>{h.b2, h.a1}));
    expect_no_merge_marks(h.all());
    // With x among the others the answer is x alone, although b1 is an ancestor of x too.
    commit_rec *including_self[] = {h.b1, h.x};
    EXPECT_EQ(take_all(commit_common_ancestors_many(h.x, 2, including_self, 1)),
              std::vector<commit_rec *>{h.x});

    struct all_case {
        const char *label;
        std::vector<commit_rec *> list;
        std::vector<commit_rec *> expected;
    } cases[] = {
        {"empty list", {}, {}},
        {"one commit", {h.x}, {h.x}},
        // Each further commit is met with every base so far, in order.
        {"three tips", {h.x_tip, h.y_tip, h.a1}, {h.a1, h.root}},
        {"criss-cross and a side line", {h.x_tip, h.y_tip, h.b1}, {h.root, h.b1}},
        {"unrelated in the middle", {h.a2, h.b2, h.x}, {h.root}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        commit_chain *list = nullptr;
        commit_chain **tail = &list;
        // Appends at the tail to keep the order of the case, since the bases are worked out in
        // list order.
        for (commit_rec *commit : c.list)
            tail = &commit_chain_push(commit, tail)->next;
        // For the three tips, x_tip and y_tip give a2 and b2; a1 with a2 gives a1, and a1 with b2
        // gives root. The answers follow the earlier bases, not the dates.
        EXPECT_EQ(take_all(commit_common_ancestors_all(list)), c.expected);
        commit_chain_release(list);
        expect_no_merge_marks(h.all());
    }
}

TEST(MergeBase, AncestryQuestions)
{
    history h("ancestry");
    EXPECT_EQ(commit_is_ancestor_of(h.a1, &h.x_tip, 1), 1);
    EXPECT_EQ(commit_is_ancestor_of(h.x, &h.x, 1), 1);
    EXPECT_EQ(commit_is_ancestor_of(h.x_tip, &h.a1, 1), 0);
    // x and y share both bases, but neither is one of them, so common history alone is not
    // ancestry.
    EXPECT_EQ(commit_is_ancestor_of(h.x, &h.y, 1), 0);
    // The exit happens in a child process, so the records of this test keep their state.
    EXPECT_EXIT(commit_is_ancestor_of(h.x, &h.y, 2), testing::ExitedWithCode(128), "");
    expect_no_merge_marks(h.all());

    commit_chain *list = nullptr;
    EXPECT_EQ(commit_descends_from_any(h.a1, list), 1);
    commit_chain_push(h.y, &list);
    // y is no ancestor of x_tip. Adding b1 turns the answer to 1, as one match in the list is
    // enough.
    EXPECT_EQ(commit_descends_from_any(h.x_tip, list), 0);
    commit_chain_push(h.b1, &list);
    EXPECT_EQ(commit_descends_from_any(h.x_tip, list), 1);
    commit_chain_release(list);

    commit_chain *heads = nullptr;
    commit_chain **tail = &heads;
    // a1 and b2 are reachable from x_tip and fall away. y stays because y_tip is not listed, and
    // the repeated x_tip is kept once.
    for (commit_rec *commit : {h.a1, h.x_tip, h.y, h.b2, h.x_tip})
        tail = &commit_chain_push(commit, tail)->next;
    EXPECT_EQ(take_all(commit_drop_reachable_heads(heads)),
              (std::vector<commit_rec *>{h.x_tip, h.y}));
    commit_chain_release(heads);
    expect_no_merge_marks(h.all());
}

TEST(MergeBase, ACommitThatCannotBeLoadedEmptiesTheResult)
{
    scratch_repo repo;
    // This record has an id but no stored object, so loading fails when the painting reaches it as
    // a parent, after both starting commits have loaded. The result looks like unrelated
    // histories; the error text with the id tells them apart.
    commit_rec *missing = commit_find_or_make(label_id("merge base: unreadable"));
    commit_rec *one = memory_commit("merge base: one", 5, {missing});
    commit_rec *two = memory_commit("merge base: two", 6, {missing});
    testing::internal::CaptureStderr();
    EXPECT_EQ(commit_common_ancestors_two(one, two, 1), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(hex(missing->object.id)), std::string::npos) << err;
}

} // namespace
