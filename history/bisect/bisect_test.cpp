/*
 * Checks the pure arithmetic behind a bisection step, with no repository involved. The step
 * estimate is compared with fixed values, while the square root and the skip-away index are also
 * swept over ranges of input and held to bounds.
 */
#include "history/bisect/bisect.h"

#include <cmath>

#include <gtest/gtest.h>

TEST(BisectEstimate, RemainingStepsByCandidateCount)
{
    const struct {
        int all;
        int steps;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 2},
                 {8, 2}, {12, 3}, {16, 3}, {17, 3}, {24, 4}, {1024, 9}, {1500, 10}};
    for (const auto &c : cases)
        EXPECT_EQ(bisect_estimate_steps(c.all), c.steps) << "all " << c.all;
}

TEST(BisectSkipAway, SquareRootIsTruncatedNewton)
{
    EXPECT_EQ(bisect_sqrt(0), 0);
    EXPECT_EQ(bisect_sqrt(1), 1);
    EXPECT_EQ(bisect_sqrt(32768), 181);
    for (int v = 1; v < 40000; v += 97) {
        int root = bisect_sqrt(v);
        // Newton stops within half a unit above the true root.
        EXPECT_LE(root, static_cast<int>(std::sqrt(static_cast<double>(v)) + 0.5)) << v;
        // With the bound above this allows the truncated root or its rounded value: for 98 the
        // true root is 9.899, so 9 and 10 both pass.
        EXPECT_GE(root, static_cast<int>(std::sqrt(static_cast<double>(v)))) << v;
    }
}

TEST(BisectSkipAway, IndexStaysInsideTheList)
{
    EXPECT_EQ(bisect_skip_away_index(1), 0);
    for (int count = 1; count < 5000; count++) {
        int index = bisect_skip_away_index(count);
        EXPECT_GE(index, 0) << count;
        EXPECT_LT(index, count) << count;
    }
}
