// Tests of the id lists and the combination stepping of the redundant pack
// finder; its choices are tested end to end in tests/pack_redundant.bats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/commands/pack_redundant.h"

namespace {

// Ids that differ in their first and last bytes only.
struct id_table {
    // Lists built from this table point into it, so the table has to outlive them.
    unsigned char ids[8][20] = {};
    id_table()
    {
        // Id 4 starts with 2 and ends with 0, id 5 starts with 2 and ends with 1. Ids ascend with
        // their number, and a comparison that looked at only one end of the id would confuse some
        // of them.
        for (int i = 0; i < 8; i++) {
            ids[i][0] = static_cast<unsigned char>(i / 2);
            ids[i][19] = static_cast<unsigned char>(i % 2);
        }
    }
};

// Turns each id pointer back into its row number by its distance from the table's start. This
// works only because lists keep the pointers they are given.
std::vector<int> positions(const redund_id_list &list, const id_table &table)
{
    std::vector<int> out;
    for (const redund_id_node *node = list.head; node; node = node->next)
        out.push_back(static_cast<int>((node->id - &table.ids[0][0]) / 20));
    return out;
}

// Accepts members in any order and with repeats, since the insertion sorts and drops them.
redund_id_list list_of(const id_table &table, std::vector<int> members)
{
    redund_id_list list = {nullptr, nullptr, 0};
    for (int i : members)
        redund_insert_id(&list, table.ids[i]);
    return list;
}

TEST(PackRedundantLists, InsertKeepsOrderAndDropsDuplicates)
{
    id_table table;
    redund_id_list list = list_of(table, {5, 1, 7, 1, 0, 5, 3});
    EXPECT_EQ(positions(list, table), (std::vector<int>{0, 1, 3, 5, 7}));
    EXPECT_EQ(list.count, 5u);
    // Id 6 goes after 7 on purpose: appending does not check the order, it only moves the tail.
    redund_append_id(&list, table.ids[6]);
    EXPECT_EQ(list.tail->id, table.ids[6]);
    redund_free_ids(&list);
    EXPECT_EQ(list.head, nullptr);
}

// Each case checks the list, its count and its tail after a removal. Removed ids that the list
// lacks must have no effect.
TEST(PackRedundantLists, RemovingASortedListKeepsCountAndTail)
{
    struct removal {
        const char *name;
        std::vector<int> list, removed, left;
    } cases[] = {
        {"nothing shared", {1, 3, 5}, {0, 2, 4, 6}, {1, 3, 5}},
        {"first and last", {1, 3, 5, 7}, {1, 7}, {3, 5}},
        {"everything", {2, 4}, {0, 2, 4, 6}, {}},
        {"from an empty list", {}, {1, 2}, {}},
        {"an empty list removed", {1, 2}, {}, {1, 2}},
    };
    id_table table;
    for (const removal &c : cases) {
        SCOPED_TRACE(c.name);
        redund_id_list list = list_of(table, c.list);
        redund_id_list removed = list_of(table, c.removed);
        // Taken before the removal, to show that cutting down one list leaves the other whole.
        redund_id_list copy = redund_copy_ids(&list);
        redund_remove_ids(&list, &removed);
        EXPECT_EQ(positions(list, table), c.left);
        EXPECT_EQ(list.count, c.left.size());
        if (c.left.empty())
            EXPECT_EQ(list.tail, nullptr);
        else
            EXPECT_EQ(list.tail->id, table.ids[c.left.back()]);
        // The copy is a list of its own.
        EXPECT_EQ(positions(copy, table), c.list);
        // The nodes go back to the pool, so later cases also run on recycled nodes.
        redund_free_ids(&list);
        redund_free_ids(&removed);
        redund_free_ids(&copy);
    }
}

// The expected strings fix the order as well as the set of choices, one digit for each position.
TEST(PackRedundantLists, CombinationsVisitEachChoiceOnceInOrder)
{
    struct choice {
        unsigned n, total;
        std::vector<std::string> expected;
    } cases[] = {
        {1, 3, {"0", "1", "2"}},
        {2, 4, {"01", "02", "03", "12", "13", "23"}},
        {3, 3, {"012"}},
        {2, 2, {"01"}},
    };
    for (const choice &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " of " + std::to_string(c.total));
        std::vector<unsigned> chosen(c.n);
        for (unsigned i = 0; i < c.n; i++)
            chosen[i] = i;
        std::vector<std::string> seen;
        // The starting choice is recorded before the first step, which is why 3 of 3 yields "012"
        // although stepping fails at once.
        do {
            std::string text;
            for (unsigned p : chosen)
                text += static_cast<char>('0' + p);
            seen.push_back(text);
        } while (redund_combinations(chosen.data(), c.n, c.total));
        EXPECT_EQ(seen, c.expected);
    }
}

} // namespace
