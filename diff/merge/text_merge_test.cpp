// Tests of the three-way text merge: how regions are formed, the marker
// layout with its styles, sizes and labels, and the favour modes.

#include "diff/merge/text_merge.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a merge gave, held apart from the mem_file so that it outlives the freed result.
struct merged {
    std::string text;
    int status;
};

// Runs one merge on strings and frees its result. The mem_file inputs only point into the strings,
// which live until the call returns.
merged run_merge(const std::string &base, const std::string &ours, const std::string &theirs,
                 tmerge_params params)
{
    mem_file a{base.data(), base.size()};
    mem_file o{ours.data(), ours.size()};
    mem_file t{theirs.data(), theirs.size()};
    mem_file result{nullptr, 0};
    int status = tmerge_texts(&a, &o, &t, &params, &result);
    // A refused call leaves null data, which a std::string must not be built from, so it becomes
    // an empty text and the status tells the two apart.
    merged out{result.data ? std::string(result.data, result.size) : std::string(), status};
    tmerge_free_result(&result);
    return out;
}

// Parameters with no diff flags and three different labels, so a label on the wrong marker shows
// in the expected text. A marker size of 0 asks for the default of seven characters.
tmerge_params labelled(int favour = tmerge_favour_none, int style = tmerge_style_two_sides,
                       int marker_size = 0)
{
    return tmerge_params{0, marker_size, 2, favour, style, "base", "mine", "yours"};
}

TEST(TextMerge, RegionsAndMarkers)
{
    // Five different lines keep the regions easy to place. Edits of "one" and "five" are [0, 1)
    // and [4, 5), with three common lines between them, and stay apart; edits of "two" and "three"
    // are [1, 2) and [2, 3), which touch and become the region [1, 3).
    const std::string base = "one\ntwo\nthree\nfour\nfive\n";
    struct {
        const char *name;
        std::string ours, theirs;
        tmerge_params params;
        std::string expected;
        // The number of marked regions, so rows settled by a favour expect 0 even where both sides
        // changed the same line.
        int status;
    } cases[] = {
        {"edits far apart merge", "ONE\ntwo\nthree\nfour\nfive\n",
         "one\ntwo\nthree\nfour\nFIVE\n", labelled(), "ONE\ntwo\nthree\nfour\nFIVE\n", 0},
        {"the same edit on both sides is taken once", "one\nTWO\nthree\nfour\nfive\n",
         "one\nTWO\nthree\nfour\nfive\n", labelled(), "one\nTWO\nthree\nfour\nfive\n", 0},
        {"edits of neighbouring lines conflict as one region", "one\nTWO\nthree\nfour\nfive\n",
         "one\ntwo\nTHREE\nfour\nfive\n", labelled(),
         "one\n<<<<<<< mine\nTWO\nthree\n=======\ntwo\nTHREE\n>>>>>>> yours\nfour\nfive\n", 1},
        {"the base style shows the common lines", "one\nTWO\nthree\nfour\nfive\n",
         "one\n2\nthree\nfour\nfive\n", labelled(tmerge_favour_none, tmerge_style_with_base),
         "one\n<<<<<<< mine\nTWO\n||||||| base\ntwo\n=======\n2\n>>>>>>> yours\nthree\nfour\n"
         "five\n",
         1},
        {"two regions count twice", "ONE\ntwo\nthree\nfour\nFIVE\n",
         "1\ntwo\nthree\nfour\n5\n", labelled(tmerge_favour_none, tmerge_style_two_sides, 3),
         "<<< mine\nONE\n===\n1\n>>> yours\ntwo\nthree\nfour\n<<< mine\nFIVE\n===\n5\n>>> "
         "yours\n",
         2},
        {"favour ours", "one\nTWO\nthree\nfour\nfive\n", "one\n2\nthree\nfour\nfive\n",
         labelled(tmerge_favour_ours), "one\nTWO\nthree\nfour\nfive\n", 0},
        {"favour theirs", "one\nTWO\nthree\nfour\nfive\n", "one\n2\nthree\nfour\nfive\n",
         labelled(tmerge_favour_theirs), "one\n2\nthree\nfour\nfive\n", 0},
        {"union keeps ours then theirs", "one\nTWO\nthree\nfour\nfive\n",
         "one\n2\nthree\nfour\nfive\n", labelled(tmerge_favour_union),
         "one\nTWO\n2\nthree\nfour\nfive\n", 0},
        {"favour leaves one-sided edits alone", "one\nTWO\nthree\nfour\nfive\n",
         "one\n2\nthree\nfour\nFIVE\n", labelled(tmerge_favour_ours),
         "one\nTWO\nthree\nfour\nFIVE\n", 0},
        {"null labels give bare markers", "one\nTWO\nthree\nfour\nfive\n",
         "one\n2\nthree\nfour\nfive\n",
         tmerge_params{0, 0, 2, 0, 1, nullptr, nullptr, nullptr},
         "one\n<<<<<<<\nTWO\n|||||||\ntwo\n=======\n2\n>>>>>>>\nthree\nfour\nfive\n", 1},
        {"a side's open last line is ended before a marker", "one\ntwo\nthree\nfour\nfive\nsix",
         "one\ntwo\nthree\nfour\nfive\n6\n", labelled(),
         "one\ntwo\nthree\nfour\nfive\n<<<<<<< mine\nsix\n=======\n6\n>>>>>>> yours\n", 1},
        {"union of two open last lines", "one\ntwo\nthree\nfour\nfive\nsix",
         "one\ntwo\nthree\nfour\nfive\nseven", labelled(tmerge_favour_union),
         "one\ntwo\nthree\nfour\nfive\nsix\nseven", 0},
        {"a removal against an edit of the next line", "one\nthree\nfour\nfive\n",
         "one\ntwo\nTHREE\nfour\nfive\n", labelled(),
         "one\n<<<<<<< mine\nthree\n=======\ntwo\nTHREE\n>>>>>>> yours\nfour\nfive\n", 1},
        {"everything removed on one side, an edit on the other", "",
         "one\ntwo\nthree\nfour\nFIVE\n", labelled(),
         "<<<<<<< mine\n=======\none\ntwo\nthree\nfour\nFIVE\n>>>>>>> yours\n", 1},
    };
    // Every row starts from the same base, and its name is printed with a failure, since the line
    // number alone would not tell which row failed.
    for (const auto &c : cases) {
        merged out = run_merge(base, c.ours, c.theirs, c.params);
        EXPECT_EQ(out.text, c.expected) << c.name;
        EXPECT_EQ(out.status, c.status) << c.name;
    }
}

// Covers the ends of the input range: empty texts, an empty ancestor, and parameters that must be
// refused.
TEST(TextMerge, EmptyInputsAndBadParameters)
{
    merged out = run_merge("", "", "", labelled());
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(out.status, 0);
    // With an empty ancestor, both sides are insertions at [0, 0). The empty ranges touch, so they
    // form one region and conflict.
    out = run_merge("", "left\n", "right\n", labelled());
    EXPECT_EQ(out.text, "<<<<<<< mine\nleft\n=======\nright\n>>>>>>> yours\n");
    EXPECT_EQ(out.status, 1);
    // The same insertions with equal lines are written once and leave no conflict.
    out = run_merge("", "same\n", "same\n", labelled());
    EXPECT_EQ(out.text, "same\n");
    EXPECT_EQ(out.status, 0);

    // One value out of range at a time: favour above and below its codes, style above its codes,
    // and a negative marker size. The texts would conflict and give 1 if the parameters were
    // accepted, so a negative status can only come from the check.
    for (tmerge_params params : {labelled(4), labelled(-1), labelled(0, 2), labelled(0, 0, -3)})
        EXPECT_LT(run_merge("a\n", "b\n", "c\n", params).status, 0);
}

} // namespace
