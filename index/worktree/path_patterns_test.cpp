// Tests of matching names against command-line path patterns.

#include "index/worktree/dir_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(PathPatterns, BestMatchKinds)
{
    // Rows that differ in one detail mark the boundaries between kinds: "dir" against "dir/x",
    // "dir" and "dirx" gives leading directory, exact and none. "d*" matching "dir/x" shows that a
    // star also crosses a '/'.
    struct {
        std::vector<const char *> patterns;
        const char *name;
        size_t prefix_length;
        int expected;
    } cases[] = {
        {{"dir"}, "dir/x", 0, pattern_match_leading_dir},
        {{"dir"}, "dir", 0, pattern_match_exact},
        {{"d*"}, "dir/x", 0, pattern_match_wildcard},
        {{"dir/"}, "dir/x", 0, pattern_match_leading_dir},
        {{"dir"}, "dirx", 0, pattern_match_none},
        {{"dir"}, "di", 0, pattern_match_none},
        {{"dir/x"}, "dir", 0, pattern_match_none},
        {{""}, "anything", 0, pattern_match_leading_dir},
        {{"*.c"}, "src/a.c", 0, pattern_match_wildcard},
        {{"src/*.c"}, "src/a.h", 0, pattern_match_none},
        {{"src/?.c"}, "src/a.c", 0, pattern_match_wildcard},
        {{"x*"}, "dir/x", 0, pattern_match_none},
        // The best kind over all patterns.
        {{"d*", "dir/x", "dir"}, "dir/x", 0, pattern_match_exact},
        {{"dir", "*x"}, "dir/x", 0, pattern_match_wildcard},
        {{"a", "b"}, "c", 0, pattern_match_none},
        {{}, "c", 0, pattern_match_none},
        // The prefix is skipped in both.
        {{"sub/"}, "sub/f", 4, pattern_match_leading_dir},
        {{"sub/f"}, "sub/f", 4, pattern_match_exact},
        {{"sub/f*"}, "sub/fg", 4, pattern_match_wildcard},
    };
    for (const auto &c : cases) {
        std::vector<const char *> list = c.patterns;
        // The matcher stops at a null entry, so each row's copy gets one. The row without patterns
        // becomes a list holding only the terminator.
        list.push_back(nullptr);
        EXPECT_EQ(ign_pathlist_best_match(list.data(), c.name, strlen(c.name), c.prefix_length,
                                          nullptr),
                  c.expected)
            << c.name << " against " << (c.patterns.empty() ? "(none)" : c.patterns[0]);
    }
    // A null list means no restriction and matches any name, unlike the empty list in the table,
    // which matches nothing.
    EXPECT_EQ(ign_pathlist_best_match(nullptr, "x", 1, 0, nullptr), pattern_match_leading_dir);
}

TEST(PathPatterns, NameNeedNotEndAtItsLength)
{
    const char *patterns[] = {"a*c", nullptr};
    // The byte at 3 is '/', not the terminator, so the matcher works on a copy: "a" is compared
    // literally, then "*c" is matched against "bc".
    EXPECT_EQ(ign_pathlist_best_match(patterns, "abc/more", 3, 0, nullptr), pattern_match_wildcard);
    // Were the text after the third byte read too, "*c" would match "bd/c"; cut to "bd" it fails.
    EXPECT_EQ(ign_pathlist_best_match(patterns, "abd/c", 3, 0, nullptr), pattern_match_none);
}

TEST(PathPatterns, SeenBytesKeepTheBestKindAndSkipExactMatches)
{
    const char *patterns[] = {"dir", "*.c", "missing", nullptr};
    unsigned char seen[3] = {0, 0, 0};
    // One call updates every byte, while the result is the highest kind: "dir" is a leading
    // directory, "*.c" a wildcard match, and "missing" leaves its byte at none.
    EXPECT_EQ(ign_pathlist_best_match(patterns, "dir/a.c", 7, 0, seen), pattern_match_wildcard);
    EXPECT_EQ(seen[0], pattern_match_leading_dir);
    EXPECT_EQ(seen[1], pattern_match_wildcard);
    EXPECT_EQ(seen[2], pattern_match_none);
    EXPECT_EQ(ign_pathlist_best_match(patterns, "dir", 3, 0, seen), pattern_match_exact);
    EXPECT_EQ(seen[0], pattern_match_exact);
    // A lesser match later does not lower the byte, and an exact one is
    // not looked at again.
    EXPECT_EQ(ign_pathlist_best_match(patterns, "dir/b", 5, 0, seen), pattern_match_none);
    EXPECT_EQ(seen[0], pattern_match_exact);
    // "*.c" matched neither "dir" nor "dir/b", yet its byte keeps the kind reached by the first
    // call.
    EXPECT_EQ(seen[1], pattern_match_wildcard);
}

} // namespace
