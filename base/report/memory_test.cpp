/*
 * Checks that zero-sized requests and copies give proper blocks, that the growth rule gives exact
 * numbers, and that a hopeless request ends the process, which happens in a death-test child.
 */
#include "base/report/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

TEST(Memory, ZeroSizedRequestsGiveUsableBlocks)
{
    void *block = mem_alloc(0);
    ASSERT_NE(block, nullptr);
    free(block);
    block = mem_alloc_zeroed(0, 16);
    ASSERT_NE(block, nullptr);
    free(block);
}

TEST(Memory, CopiesAreTerminated)
{
    char *copy = mem_dup_bytes("abcdef", 3);
    EXPECT_STREQ(copy, "abc");
    free(copy);
    copy = mem_dup_text_max("ab\0cd", 5);
    EXPECT_STREQ(copy, "ab");
    free(copy);
    copy = mem_dup_text_max("abcdef", 4);
    EXPECT_STREQ(copy, "abcd");
    free(copy);
}

TEST(Memory, GrowthRule)
{
    // (0 + 16) * 3 / 2 is 24, which 100 exceeds; from 24 the rule gives 60, above the 25 needed.
    EXPECT_EQ(mem_grow_capacity(1, 0), 24u);
    EXPECT_EQ(mem_grow_capacity(100, 0), 100u);
    EXPECT_EQ(mem_grow_capacity(25, 24), 60u);
}

void announce_release(size_t bytes)
{
    // Goes to standard error because EXPECT_EXIT matches its pattern against what the child writes
    // there.
    fprintf(stderr, "release hook asked for %zu\n", bytes);
}

TEST(MemoryDeathTest, ImpossibleRequestsAskTheReleaseHookAndThenDie)
{
    // The hook runs before the one retry, with the size that was wanted.
    EXPECT_EXIT(
        {
            mem_set_release_hook(announce_release);
            void *block = mem_alloc(SIZE_MAX / 2);
            (void)block;
        },
        testing::ExitedWithCode(128),
        "release hook asked for [0-9]+(.|\n)*fatal: out of memory, malloc failed \\(tried to allocate [0-9]+ bytes\\)");
    // Refused before mem_alloc is reached, so the release hook plays no part.
    EXPECT_EXIT(mem_alloc_text(SIZE_MAX), testing::ExitedWithCode(128), "too large");
}

} // namespace
