#include "cli/corrector.h"

#include <gtest/gtest.h>

namespace {

struct distance_case {
    const char *typed;
    const char *candidate;
    int distance;
};

// The corrector's weights: transposition 0, substitution 2, insertion 1,
// deletion 4.
TEST(CorrectorDistance, WeightsEachEdit)
{
    const distance_case cases[] = {
        {"version", "version", 0},
        {"verson", "version", 1},   // one letter left out
        {"versiion", "version", 4}, // one letter too many
        {"verzion", "version", 2},  // one letter wrong
        {"verison", "version", 0},  // two letters swapped
        {"", "log", 3},
        {"log", "", 12},
        {"stauts", "status", 0},
    };
    for (const distance_case &c : cases)
        EXPECT_EQ(text_edit_distance(c.typed, c.candidate, 0, 2, 1, 4), c.distance)
            << c.typed << " -> " << c.candidate;
}

TEST(CorrectorDistance, OtherWeightsAreHonoured)
{
    // Unit weights give the plain edit distance with transpositions.
    EXPECT_EQ(text_edit_distance("kitten", "sitting", 1, 1, 1, 1), 3);
    EXPECT_EQ(text_edit_distance("ab", "ba", 1, 1, 1, 1), 1);
    EXPECT_EQ(text_edit_distance("ab", "ba", 5, 1, 1, 1), 2);
}

} // namespace
