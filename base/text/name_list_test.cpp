/*
 * Exercises name lists in both uses, sorted and appended, and checks the resulting order,
 * capacity, ownership and return values. The sorted tests build lists through nlist_insert_sorted
 * and then probe them by search or by index, while the unsorted ones rely on nlist_append and
 * linear lookup. Extras mostly point at local variables, which makes an item recognisable after it
 * has moved but means such lists must be cleared without freeing extras. Each test builds its own
 * lists, so the tests do not depend on one another.
 */
#include "base/text/name_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/report/memory.h"
#include "base/testing/file_text.h"

namespace {

// Copies the texts into strings, so that comparisons are by content and not by pointer.
std::vector<std::string> texts_of(const name_list &list)
{
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < list.count; i++)
        texts.emplace_back(list.items[i].text);
    return texts;
}

TEST(NameListSorted, InsertsInOrderAndReturnsExistingItemForDuplicates)
{
    name_list list;
    list.owns_texts = 1;
    // The inputs cover the edges of byte order: the empty text sorts first, upper case comes
    // before lower case, and "apple" precedes the longer "apple-pie".
    for (const char *text : {"pear", "apple", "fig", "apple-pie", "Zebra", ""})
        nlist_insert_sorted(&list, text);
    EXPECT_EQ(texts_of(list),
              (std::vector<std::string>{"", "Zebra", "apple", "apple-pie", "fig", "pear"}));

    int marker = 0;
    name_list_item *fig = nlist_find(&list, "fig");
    ASSERT_NE(fig, nullptr);
    fig->extra = &marker;
    // A duplicate must return before any growth or shifting, so the count, the capacity and the
    // item's address are all expected to stay the same.
    uint32_t count = list.count, capacity = list.capacity;
    name_list_item *again = nlist_insert_sorted(&list, "fig");
    EXPECT_EQ(again, fig);
    EXPECT_EQ(again->extra, &marker);
    EXPECT_EQ(list.count, count);
    EXPECT_EQ(list.capacity, capacity);

    // "grape" lands between "fig" and "pear", so "pear" shifts up one slot and the new item must
    // not keep the extra pointer that was in the slot it takes over.
    name_list_item *fresh = nlist_insert_sorted(&list, "grape");
    EXPECT_STREQ(fresh->text, "grape");
    EXPECT_EQ(fresh->extra, nullptr);
    EXPECT_EQ(nlist_find(&list, "fig")->extra, &marker);
    nlist_clear(&list, 0);
}

TEST(NameListSorted, CapacityGrowsBy32WhenCountPlusOneReachesIt)
{
    name_list list;
    // Copies are required here because the loop's text array does not outlive one pass.
    list.owns_texts = 1;
    // Inserting in descending order also moves every item on each insert.
    for (int n = 1; n <= 100; n++) {
        char text[16];
        // Gives 999 down to 900, equal in width, so byte order agrees with numeric order and each
        // insert goes to index 0.
        snprintf(text, sizeof text, "%03d", 1000 - n);
        nlist_insert_sorted(&list, text);
        ASSERT_EQ(list.count, uint32_t(n));
        // Growth comes one insert before the block would be full: 31 inserts give 32 slots, 32
        // give 64, and 100 give 128.
        ASSERT_EQ(list.capacity, uint32_t(32 * (n / 32 + 1))) << "after " << n << " inserts";
    }
    for (uint32_t i = 1; i < list.count; i++)
        ASSERT_LT(strcmp(list.items[i - 1].text, list.items[i].text), 0);
    nlist_clear(&list, 0);
}

TEST(NameListSorted, OwnedTextsAreCopiesBorrowedTextsAreTheCallersPointer)
{
    char text[] = "branch";

    name_list owning;
    owning.owns_texts = 1;
    name_list_item *copy = nlist_insert_sorted(&owning, text);
    name_list_item *appended = nlist_append(&owning, text);
    EXPECT_NE(copy->text, text);
    EXPECT_NE(appended->text, text);

    name_list borrowing;
    EXPECT_EQ(nlist_insert_sorted(&borrowing, text)->text, text);
    // An explicit index skips the duplicate check, so the same text is added a second time instead
    // of the existing item being returned.
    EXPECT_EQ(nlist_insert_at(&borrowing, 0, text)->text, text);
    EXPECT_EQ(nlist_append(&borrowing, text)->text, text);

    // Changing the shared array shows the difference: the owning list still reads "branch", while
    // the borrowing list sees the new first letter.
    text[0] = 'B';
    EXPECT_STREQ(owning.items[0].text, "branch");
    EXPECT_STREQ(borrowing.items[0].text, "Branch");

    nlist_clear(&owning, 0);
    EXPECT_TRUE(owning.owns_texts);
    nlist_clear(&borrowing, 0);
    EXPECT_FALSE(borrowing.owns_texts);
}

TEST(NameListSorted, InsertAtIndexPutsTheTextThere)
{
    name_list list;
    list.owns_texts = 1;
    nlist_insert_sorted(&list, "a");
    nlist_insert_sorted(&list, "c");
    // The list's own address serves as a recognisable value to follow "c" as it moves; clearing
    // with 0 keeps it from being freed.
    list.items[1].extra = &list;
    name_list_item *item = nlist_insert_at(&list, 1, "b");
    EXPECT_EQ(item, &list.items[1]);
    EXPECT_EQ(item->extra, nullptr);
    // Index 3 equals the count at this point, the highest index accepted. The insert at 0 then
    // shifts the whole list, taking "c" from index 2 to 3.
    nlist_insert_at(&list, 3, "d");
    nlist_insert_at(&list, 0, "0");
    EXPECT_EQ(texts_of(list), (std::vector<std::string>{"0", "a", "b", "c", "d"}));
    EXPECT_EQ(list.items[3].extra, &list);
    nlist_clear(&list, 0);
}

TEST(NameListSorted, SearchAndFindPosition)
{
    name_list list;
    for (const char *text : {"b", "d", "f"})
        nlist_insert_sorted(&list, text);

    // Each row holds the search result and both forms of nlist_find_pos. "b" at index 0 gives -1
    // in either form, whereas "d" at index 1 gives -1 plain and -2 encoded. "dd" falls between "d"
    // and "f", hence position 2.
    struct {
        const char *text;
        size_t position;
        int exact;
        long found, found_encoded;
    } cases[] = {
        {"a", 0, 0, 0, 0},   {"b", 0, 1, -1, -1}, {"c", 1, 0, 1, 1},
        {"d", 1, 1, -1, -2}, {"e", 2, 0, 2, 2},   {"f", 2, 1, -1, -3},
        {"g", 3, 0, 3, 3},   {"", 0, 0, 0, 0},    {"dd", 2, 0, 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A start value that is neither 0 nor 1 shows that the search writes the flag on a miss as
        // well as on a match.
        int exact = -5;
        EXPECT_EQ(nlist_search(&list, c.text, &exact), c.position);
        EXPECT_EQ(exact, c.exact);
        EXPECT_EQ(nlist_find_pos(&list, c.text, 0), c.found);
        EXPECT_EQ(nlist_find_pos(&list, c.text, 1), c.found_encoded);
        EXPECT_EQ(nlist_has(&list, c.text), c.exact);
        EXPECT_EQ(nlist_find(&list, c.text), c.exact ? &list.items[c.position] : nullptr);
    }

    // With a count of 0 the bisection loop never runs, so the null items pointer is not read. This
    // list allocates nothing and needs no clearing.
    name_list empty;
    int exact = -5;
    EXPECT_EQ(nlist_search(&empty, "x", &exact), 0u);
    EXPECT_EQ(exact, 0);
    EXPECT_EQ(nlist_find(&empty, "x"), nullptr);
    EXPECT_EQ(nlist_find_pos(&empty, "x", 1), 0);
    nlist_clear(&list, 0);
}

TEST(NameListUnsorted, AppendKeepsOrderAndFindsTheFirstMatch)
{
    name_list list;
    int first = 1, second = 2;
    nlist_append(&list, "z");
    // The two "m" items differ only in their extras, which is how the lookup below is shown to
    // return the earlier one.
    nlist_append(&list, "m")->extra = &first;
    nlist_append(&list, "a");
    nlist_append(&list, "m")->extra = &second;
    EXPECT_EQ(texts_of(list), (std::vector<std::string>{"z", "m", "a", "m"}));

    ASSERT_NE(nlist_find_unsorted(&list, "m"), nullptr);
    EXPECT_EQ(nlist_find_unsorted(&list, "m")->extra, &first);
    EXPECT_EQ(nlist_find_unsorted(&list, "a"), &list.items[2]);
    EXPECT_EQ(nlist_find_unsorted(&list, "q"), nullptr);
    EXPECT_EQ(nlist_has_unsorted(&list, "z"), 1);
    EXPECT_EQ(nlist_has_unsorted(&list, ""), 0);
    nlist_clear(&list, 0);
}

TEST(NameListUnsorted, AppendGrowsByTheGrowthRule)
{
    name_list list;
    list.owns_texts = 1;
    uint32_t expected = 0;
    for (uint32_t n = 1; n <= 200; n++) {
        // Mirrors the growth expected of nlist_append, which happens only once the block is full:
        // 0 becomes 24, then 60, 114, 195 and 316. The sorted insert grows by a fixed step
        // instead.
        if (n > expected)
            expected = (expected + 16) * 3 / 2;
        nlist_append(&list, "x");
        ASSERT_EQ(list.capacity, expected) << "after " << n << " appends";
    }
    nlist_clear(&list, 0);
}

TEST(NameListUnsorted, SortIsStable)
{
    name_list list;
    const std::pair<const char *, int> input[] = {
        {"b", 1}, {"a", 2}, {"b", 3}, {"c", 4}, {"a", 5}, {"b", 6}, {"a", 7},
    };
    // The extras point into this array, so it must live until the list is last read. The tags rise
    // in input order, so equal texts must come out with rising tags.
    int tags[std::size(input)];
    for (size_t i = 0; i < std::size(input); i++) {
        tags[i] = input[i].second;
        nlist_append(&list, input[i].first)->extra = &tags[i];
    }
    nlist_sort(&list);

    const std::pair<const char *, int> expected[] = {
        {"a", 2}, {"a", 5}, {"a", 7}, {"b", 1}, {"b", 3}, {"b", 6}, {"c", 4},
    };
    ASSERT_EQ(list.count, std::size(expected));
    for (size_t i = 0; i < std::size(expected); i++) {
        EXPECT_STREQ(list.items[i].text, expected[i].first);
        EXPECT_EQ(*static_cast<int *>(list.items[i].extra), expected[i].second) << "at " << i;
    }
    // The sorted list answers bisection lookups.
    EXPECT_NE(nlist_find(&list, "c"), nullptr);
    nlist_clear(&list, 0);

    // Sorting must also cope with a null items pointer and a count of 0.
    name_list empty;
    nlist_sort(&empty);
    EXPECT_EQ(empty.count, 0u);
}

TEST(NameList, ForEachStopsAtTheFirstNonZeroResult)
{
    name_list list;
    for (const char *text : {"one", "two", "stop", "four"})
        nlist_append(&list, text);

    struct visit {
        std::vector<std::string> seen;
        const char *stop_at;
    };
    // Returns 7 rather than 1 to show that the callback's own value is passed back. A null stop_at
    // never stops the walk.
    auto record = [](name_list_item *item, void *data) {
        auto *v = static_cast<visit *>(data);
        v->seen.emplace_back(item->text);
        return v->stop_at && !strcmp(item->text, v->stop_at) ? 7 : 0;
    };

    visit stopping{{}, "stop"};
    EXPECT_EQ(nlist_for_each(&list, record, &stopping), 7);
    EXPECT_EQ(stopping.seen, (std::vector<std::string>{"one", "two", "stop"}));

    visit all{{}, nullptr};
    EXPECT_EQ(nlist_for_each(&list, record, &all), 0);
    EXPECT_EQ(all.seen.size(), 4u);
    nlist_clear(&list, 0);
}

TEST(NameList, ClearFreesExtrasOnlyWhenAsked)
{
    name_list list;
    list.owns_texts = 1;
    nlist_append(&list, "a")->extra = mem_dup_text("first");
    // This item keeps a null extra, so clearing with free_extra also covers free on a null
    // pointer.
    nlist_append(&list, "b");
    nlist_append(&list, "c")->extra = mem_alloc(16);
    nlist_clear(&list, 1);  // the leak checker sees the extras go
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.capacity, 0u);
    EXPECT_TRUE(list.owns_texts);

    // The list can be used again after clearing.
    int kept = 42;
    nlist_insert_sorted(&list, "x")->extra = &kept;
    // The extra is a local variable here, so it must not be freed; only the copied text and the
    // item array go.
    nlist_clear(&list, 0);
    EXPECT_EQ(kept, 42);
    EXPECT_EQ(list.items, nullptr);

    nlist_clear(&list, 1);  // clearing an empty list is harmless
    EXPECT_EQ(list.count, 0u);
}

TEST(NameList, ClearWithCallsTheFunctionForEveryItemFirst)
{
    // Static because the callback is a plain function pointer and its lambda can capture nothing.
    // It outlives the test body, so it is emptied first in case the test is repeated.
    static std::vector<std::pair<std::string, void *>> calls;
    calls.clear();
    name_list list;
    list.owns_texts = 1;
    int one = 1, two = 2;
    nlist_append(&list, "p")->extra = &one;
    nlist_append(&list, "q");
    nlist_append(&list, "r")->extra = &two;

    nlist_clear_with(&list, [](void *extra, const char *text) {
        // The text is copied into a string at once, since the list frees its own copy after the
        // callbacks.
        calls.emplace_back(text, extra);
    });
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, void *>>{
                         {"p", &one}, {"q", nullptr}, {"r", &two}}));
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.capacity, 0u);

    nlist_append(&list, "s");
    // A null function skips the calls but still clears the list.
    nlist_clear_with(&list, nullptr);
    EXPECT_EQ(list.count, 0u);
}

TEST(NameList, PrintListsHeadingThenEveryItem)
{
    name_list list;
    nlist_append(&list, "alpha");
    nlist_append(&list, "beta");

    testing::internal::CaptureStdout();
    nlist_print(&list, "names:");
    std::string shown = test_support::captured_stdout();
    // The printed form of a pointer differs between platforms, so only the text up to the colon is
    // compared. Searching backwards from position 0 matches nothing but the start of the output.
    EXPECT_EQ(shown.rfind("names:\nalpha:", 0), 0u) << shown;
    EXPECT_NE(shown.find("\nbeta:"), std::string::npos) << shown;
    // One line for the heading and one per item; the later count of 2 shows that a null heading
    // prints no empty line.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 3);

    testing::internal::CaptureStdout();
    nlist_print(&list, nullptr);
    shown = test_support::captured_stdout();
    EXPECT_EQ(shown.rfind("alpha:", 0), 0u) << shown;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 2);
    nlist_clear(&list, 0);
}

}  // namespace
