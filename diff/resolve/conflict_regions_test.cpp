/*
 * Feeds small conflict texts through the region parser and checks the region count, the normalised
 * text and the id. Each case goes through parse, which sends the output to a temporary file and
 * reads it back, so real stream writes are exercised as well. Expected texts follow from two
 * rules: the side that sorts first byte-wise goes first, and labels and ancestor lines disappear.
 * The tests share no changing state.
 */
#include "diff/resolve/conflict_regions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct parsed {
    int regions;
    std::string normalised;
    content_id id;
};

parsed parse(const std::string &text, int marker_size = 7)
{
    FILE *out = tmpfile();
    resolve_line_source source{text.data(), text.size(), 0, out, 0};
    parsed result{};
    result.regions = resolve_parse_regions(&result.id, &source, marker_size);
    EXPECT_EQ(source.write_error, 0);
    // Output starts at position 0 and is written in sequence, so the position after parsing is its
    // length; rewind then lets the stream be read from the start.
    long size = ftell(out);
    rewind(out);
    result.normalised.resize(static_cast<size_t>(size));
    if (size) {
        EXPECT_EQ(fread(result.normalised.data(), 1, result.normalised.size(), out),
                  static_cast<size_t>(size));
    }
    fclose(out);
    return result;
}

// "alpha" sorts before "beta", so it comes first in whichever order the sides arrive.
const char normal_form[] = "top\n<<<<<<<\nalpha\n=======\nbeta\n>>>>>>>\nbottom\n";

TEST(ConflictRegions, OneFormWhateverTheSideOrderLabelsOrAncestor)
{
    // The last text uses a tab as the blank after its opening and closing markers and has an
    // ancestor section with no lines; "alpha-side" there is a label and must not reach the output.
    const char *const texts[] = {
        "top\n<<<<<<< ours\nalpha\n=======\nbeta\n>>>>>>> theirs\nbottom\n",
        "top\n<<<<<<< theirs\nbeta\n=======\nalpha\n>>>>>>> ours\nbottom\n",
        "top\n<<<<<<< ours\nalpha\n||||||| base\ngamma\n=======\nbeta\n>>>>>>> theirs\nbottom\n",
        "top\n<<<<<<<\talpha-side\nbeta\n||||||| \n=======\nalpha\n>>>>>>>\tx\nbottom\n",
    };
    parsed first = parse(texts[0]);
    for (const char *text : texts) {
        parsed p = parse(text);
        EXPECT_EQ(p.regions, 1) << text;
        EXPECT_EQ(p.normalised, normal_form) << text;
        EXPECT_EQ(content_id_compare(p.id, first.id), 0) << text;
    }
    // Other sides, or only context changed, give another id or the same.
    parsed other = parse("top\n<<<<<<< a\nalpha\n=======\nbeta2\n>>>>>>> b\nbottom\n");
    EXPECT_NE(content_id_compare(other.id, first.id), 0);
    parsed moved = parse("elsewhere\n<<<<<<< a\nbeta\n=======\nalpha\n>>>>>>> b\n");
    EXPECT_EQ(content_id_compare(moved.id, first.id), 0);
}

TEST(ConflictRegions, PrefixSidesAndSeveralRegions)
{
    // A side that is a prefix of the other sorts first.
    parsed p = parse("<<<<<<< a\nab\nabc\n=======\nab\n>>>>>>> b\n"
                     "mid\n"
                     "<<<<<<< a\nz\n=======\ny\n>>>>>>> b\n");
    // Both regions get their sides swapped: "ab\n" is a prefix of "ab\nabc\n", and y sorts before
    // z.
    EXPECT_EQ(p.regions, 2);
    EXPECT_EQ(p.normalised, "<<<<<<<\nab\n=======\nab\nabc\n>>>>>>>\nmid\n"
                            "<<<<<<<\ny\n=======\nz\n>>>>>>>\n");
    // An empty side.
    parsed empty = parse("<<<<<<< a\n=======\nonly\n>>>>>>> b\n");
    EXPECT_EQ(empty.regions, 1);
    EXPECT_EQ(empty.normalised, "<<<<<<<\n=======\nonly\n>>>>>>>\n");
}

TEST(ConflictRegions, LinesThatAreNotMarkers)
{
    // Every line here stays context and is copied unchanged. With size 9, "<<<<<<< seven" fails at
    // its eighth byte, a space, where another '<' is due.
    struct plain_case {
        const char *text;
        int marker_size;
    } cases[] = {
        {"<<<<<< six\n====== six\n>>>>>> six\n", 7},   // shorter than the size
        {"<<<<<<<\nx\n>>>>>>>\n", 7},                  // open/close without a blank
        {"<<<<<<<< eight\n>>>>>>>> eight\n", 7},       // longer than the size
        {"<<<<<<< seven\n======= \n>>>>>>> seven\n", 9}, // size 9 set for the path
        {"", 7},
    };
    for (const plain_case &c : cases) {
        parsed p = parse(c.text, c.marker_size);
        EXPECT_EQ(p.regions, 0) << c.text;
        EXPECT_EQ(p.normalised, c.text);
    }
    parsed wide = parse("<<<<<<<<< a\nx\n=========\ny\n>>>>>>>>> b\n", 9);
    EXPECT_EQ(wide.regions, 1);
    EXPECT_EQ(wide.normalised, "<<<<<<<<<\nx\n=========\ny\n>>>>>>>>>\n");
}

TEST(ConflictRegions, MarkersOutOfOrderOrUnclosed)
{
    const char *const broken[] = {
        "<<<<<<< a\nx\n=======\ny\n",                        // not closed
        "<<<<<<< a\nx\n",                                    // no separator
        "x\n=======\ny\n>>>>>>> b\n",                        // separator outside
        "<<<<<<< a\n<<<<<<< a\nx\n=======\ny\n>>>>>>> b\n",  // opened twice
        "<<<<<<< a\nx\n>>>>>>> b\n",                         // closed before the separator
        "<<<<<<< a\nx\n=======\ny\n||||||| base\n>>>>>>> b\n", // ancestor after separator
        "<<<<<<< a\nx\n=======\ny\n>>>>>>> b",               // closing line is the last, fine
    };
    // The bound i + 1 leaves out the last of the seven texts, which parses and is checked below.
    for (size_t i = 0; i + 1 < sizeof broken / sizeof broken[0]; i++)
        EXPECT_EQ(parse(broken[i]).regions, -1) << broken[i];
    // A closing line without its line feed still closes.
    EXPECT_EQ(parse(broken[6]).regions, 1);
}

} // namespace
