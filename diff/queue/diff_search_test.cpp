/*
 * Tests the search for changed texts and the order file's patterns. kept_paths queues a list of
 * changes, runs diff_search_pairs on the global queue and returns the paths that stay, in queue
 * order; counting and ranking are also tested directly.
 */
#include "diff/queue/diff_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/queue/diff_order.h"

namespace {

struct queue_scope {
    ~queue_scope() { diff_queue_clear(&pending_diff_queue); }
};

diff_side *side_with(const char *path, const char *text)
{
    diff_side *side = diff_side_new(path);
    // Without a mode the side stays a missing one, but it still has its path, so kept_paths can
    // read two->path for any pair.
    if (!text)
        return side;
    diff_side_set_id(side, nullptr, 0100644);
    // Borrowed from the change, with no ownership flag, so it is not freed with the side.
    side->content = text;
    side->size = strlen(text);
    side->side_flags |= side_size_known;
    return side;
}

struct change {
    const char *path;
    const char *old_text;  // null: the side is missing
    const char *new_text;
};

// "needle" occurs 0 then 1 times in adds, 1 and 1 in moves, 2 and 1 in removes, 0 and 1 in
// created, and never in unrelated.
const std::vector<change> commit = {
    {"adds", "x\n", "x\nneedle\n"},
    {"moves", "needle\nx\n", "x\nneedle\n"},
    {"removes", "needle needle\n", "needle\n"},
    {"created", nullptr, "a needle\n"},
    {"unrelated", "a\n", "b\n"},
};

std::string kept_paths(const std::vector<change> &changes, const char *text, int mode)
{
    queue_scope scope;
    for (const change &c : changes)
        diff_pair_make(&pending_diff_queue, side_with(c.path, c.old_text),
                       side_with(c.path, c.new_text));
    diff_search_pairs(text, mode);
    std::string out;
    for (int k = 0; k < pending_diff_queue.count; k++)
        out += std::string(out.empty() ? "" : " ") + pending_diff_queue.items[k]->two->path;
    return out;
}

// "^needle$" keeps removes because "needle needle" is no match while "needle" alone is, so the
// count rises from 0 to 1. "^[ab]" drops unrelated, whose sides match once each.
TEST(ContentSearch, PairsThatChangeHowOftenTheTextOccurs)
{
    struct {
        const char *text;
        int mode;
        const char *kept;
    } cases[] = {
        {"needle", diff_search_literal, "adds removes created"},
        {"ne+dle", diff_search_literal, ""},
        {"ne+dle", diff_search_regex, "adds removes created"},
        {"^needle$", diff_search_regex, "adds removes"},
        {"^[ab]$", diff_search_regex, ""},
        {"^[ab]", diff_search_regex, "created"},
        {"needle", diff_search_whole_queue, "adds moves removes created unrelated"},
        {"absent", diff_search_whole_queue, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kept_paths(commit, c.text, c.mode), c.kept) << c.text << " mode " << c.mode;
}

TEST(ContentSearch, LiteralCountsDoNotOverlapAndSeeBinaryBytes)
{
    struct {
        std::string data, text;
        size_t count;
    } cases[] = {
        {"aaaa", "aa", 2},
        {"aaa", "aa", 1},
        {std::string("\0ab\0ab", 6), std::string("\0ab", 3), 2},
        {"abc", "", 0},
        {"", "a", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(diff_search_count_literal(c.data.data(), c.data.size(), c.text.data(),
                                            c.text.size()),
                  c.count)
            << c.data << " / " << c.text;
}

TEST(ContentSearch, BadRegularExpressionsAreFatal)
{
    queue_scope scope;
    // The search exits the process, so it runs in a child.
    EXPECT_EXIT(diff_search_pairs("(unclosed", diff_search_regex), testing::ExitedWithCode(128),
                "invalid regular expression '\\(unclosed'");
}

TEST(OrderFile, PatternsAndRanks)
{
    const char text[] = "# headers first\r\n*.h\r\n\ndoc\nsrc/*.c\n";
    std::vector<std::string> patterns = diff_order_patterns(text, sizeof text - 1);
    ASSERT_EQ(patterns, (std::vector<std::string>{"*.h", "doc", "src/*.c"}));
    struct {
        const char *path;
        // A path that no pattern matches ranks after all of them, here 3.
        size_t rank;
    } cases[] = {
        {"include/deep/x.h", 0},  // '*' crosses directories
        {"doc/guide/intro.txt", 1},  // a leading directory matches
        {"docs/intro.txt", 3},
        {"src/main.c", 2},
        {"src/main.cpp", 3},
        {"README", 3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(diff_order_rank(patterns, c.path), c.rank) << c.path;
}

} // namespace
