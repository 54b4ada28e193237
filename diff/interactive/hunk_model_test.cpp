/*
 * Checks the path from patch text to files and hunks and back to patch text. Most cases start from
 * one sample whose hunk holds three runs of changes: it is read, split into pieces, given choices
 * and composed again, and the resulting line numbers are compared with ones worked out by hand.
 * Other cases cover the kinds of files, ranges without lines and hunks edited as text. The tests
 * share only constant text and two small helpers, so they can run in any order.
 */
#include "diff/interactive/hunk_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One file, one hunk with three runs of changes: the first adds a line,
// the others replace one; two unchanged lines part each run.
const char three_runs[] =
    "diff --vok a/f b/f\n"
    "old mode 100644\n"
    "new mode 100755\n"
    "index 1111111..2222222\n"
    "--- a/f\n"
    "+++ b/f\n"
    "@@ -1,10 +1,11 @@ head\n"
    " 1\n"
    "-2\n"
    "+two\n"
    "+two and a half\n"
    " 3\n"
    " 4\n"
    "-5\n"
    "+five\n"
    " 6\n"
    " 7\n"
    "-8\n"
    "+eight\n"
    " 9\n"
    " 10\n";

// A wrong number of files is reported but does not stop the test, so an empty result gives an
// empty file instead of an access past the end.
change_file read_one(const char *text)
{
    std::vector<change_file> files = changes_read(text);
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? change_file() : files[0];
}

// Cuts the file header off, so that the hunks can be compared on their own; a patch without hunks
// gives "".
std::string hunks_of(const std::string &patch)
{
    size_t at = patch.find("@@");
    return at == std::string::npos ? "" : patch.substr(at);
}

TEST(HunkModel, ReadsTheKindOfEachFile)
{
    std::vector<change_file> files = changes_read(
        std::string(three_runs) +
        "diff --vok a/gone b/gone\ndeleted file mode 100644\nindex 1111111..0000000\n"
        "--- a/gone\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n"
        "diff --vok a/empty b/empty\nnew file mode 100644\nindex 0000000..e69de29\n"
        "diff --vok a/bin b/bin\nindex 1111111..2222222 100644\nBinary files a/bin and b/bin differ\n");
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].path, "f");
    EXPECT_TRUE(change_has_mode_change(files[0]));
    // The six lines run from "diff" to "+++"; the index line is still among them and goes only
    // when a patch is composed.
    EXPECT_EQ(files[0].header.size(), 6u);
    EXPECT_EQ(files[0].hunks[0].tail, " head");
    // The added lines are "two", "two and a half", "five" and "eight"; the removed ones are 2, 5
    // and 8.
    EXPECT_EQ(files[0].added, 4);
    EXPECT_EQ(files[0].removed, 3);
    EXPECT_TRUE(files[1].deletion);
    EXPECT_EQ(files[1].path, "gone");
    // The deletion has a hunk that can be chosen, so it has no item for the file as a whole; the
    // empty new file below has no hunk and needs one.
    EXPECT_FALSE(change_has_head_item(files[1]));
    EXPECT_TRUE(files[2].creation);
    EXPECT_TRUE(change_has_head_item(files[2]));
    EXPECT_TRUE(files[3].binary);
    EXPECT_TRUE(files[3].hunks.empty());
}

TEST(HunkModel, SplitsAtUnchangedLinesBetweenChanges)
{
    change_file file = read_one(three_runs);
    std::vector<change_hunk> pieces = hunk_split(file.hunks[0]);
    ASSERT_EQ(pieces.size(), 3u);
    struct {
        unsigned long old_start, old_count, new_start, new_count;
        size_t lines;
    } expected[] = {{1, 4, 1, 5, 6}, {3, 5, 4, 5, 6}, {6, 5, 7, 5, 6}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(pieces[i].old_start, expected[i].old_start) << i;
        EXPECT_EQ(pieces[i].old_count, expected[i].old_count) << i;
        EXPECT_EQ(pieces[i].new_start, expected[i].new_start) << i;
        EXPECT_EQ(pieces[i].new_count, expected[i].new_count) << i;
        EXPECT_EQ(pieces[i].lines.size(), expected[i].lines) << i;
    }
    EXPECT_EQ(pieces[0].tail, " head");
    EXPECT_EQ(pieces[1].lines.front(), " 3\n");
    // One run of changes, and changes with nothing between, stay whole.
    EXPECT_EQ(hunk_split(pieces[1]).size(), 1u);
    // "-b" follows "+A" directly, so no unchanged line lies between the changes and there is no
    // place to cut.
    change_file adjacent = read_one("--- a/g\n+++ b/g\n@@ -1,3 +1,3 @@\n-a\n+A\n-b\n+B\n c\n");
    EXPECT_EQ(hunk_split(adjacent.hunks[0]).size(), 1u);
}

TEST(HunkModel, ChosenPiecesBecomeOnePatch)
{
    change_file file = read_one(three_runs);
    std::vector<change_hunk> pieces = hunk_split(file.hunks[0]);
    file.hunks = pieces;
    // The pieces take over the open choice of the hunk they came from, so nothing is chosen yet.
    EXPECT_EQ(changes_chosen_patch(file), "");

    // Every piece: the hunk as it was, without the index and mode lines.
    for (change_hunk &piece : file.hunks)
        piece.choice = hunk_choice::yes;
    std::string all = changes_chosen_patch(file);
    EXPECT_EQ(all.find("index "), std::string::npos);
    EXPECT_EQ(all.find("mode"), std::string::npos);
    // Joining drops 2 shared lines at each of the two seams: 4 + 5 - 2 + 5 - 2 = 10 old lines and
    // 5 + 5 - 2 + 5 - 2 = 11 new ones, as in the sample.
    EXPECT_EQ(hunks_of(all), hunks_of(three_runs));

    // The last piece alone keeps its old numbers; after the first it moves
    // by the line the first adds.
    file.hunks[0].choice = hunk_choice::no;
    file.hunks[1].choice = hunk_choice::no;
    EXPECT_EQ(hunks_of(changes_chosen_patch(file)),
              "@@ -6,5 +6,5 @@\n 6\n 7\n-8\n+eight\n 9\n 10\n");
    file.hunks[0].choice = hunk_choice::yes;
    EXPECT_EQ(hunks_of(changes_chosen_patch(file)),
              "@@ -1,4 +1,5 @@ head\n 1\n-2\n+two\n+two and a half\n 3\n 4\n"
              "@@ -6,5 +7,5 @@\n 6\n 7\n-8\n+eight\n 9\n 10\n");

    // The mode change alone, and with a hunk.
    for (change_hunk &piece : file.hunks)
        piece.choice = hunk_choice::no;
    file.head_choice = hunk_choice::yes;
    // No hunk is chosen, so the header alone is the patch, now with its mode lines but without the
    // index line.
    EXPECT_EQ(changes_chosen_patch(file),
              "diff --vok a/f b/f\nold mode 100644\nnew mode 100755\n--- a/f\n+++ b/f\n");
}

TEST(HunkModel, NumbersRangesOfNoLinesByTheLineBefore)
{
    change_file file = read_one("--- a/h\n+++ b/h\n@@ -1,0 +2,2 @@\n+a\n+b\n@@ -5 +6,0 @@\n-c\n");
    file.hunks[1].choice = hunk_choice::yes;
    EXPECT_EQ(hunks_of(changes_chosen_patch(file)), "@@ -5 +4,0 @@\n-c\n");
    file.hunks[0].choice = hunk_choice::yes;
    EXPECT_EQ(hunks_of(changes_chosen_patch(file)), "@@ -1,0 +2,2 @@\n+a\n+b\n@@ -5 +6,0 @@\n-c\n");
}

TEST(HunkModel, ReadsEditedHunks)
{
    change_file file = read_one(three_runs);
    const change_hunk &original = file.hunks[0];
    // The cases cover a dropped header and comment, an empty line and a missing last newline, a
    // marker that counts on neither side, comments alone, and three lines that are refused: a
    // wrong mark, a marker with nothing before it and a header that is not first.
    struct {
        const char *text;
        const char *problem; // a beginning of it; null: reads
        unsigned long old_count, new_count;
        size_t lines;
    } cases[] = {
        {"@@ -1,10 +1,11 @@ head\n 1\n-2\n+TWO\n# a comment\n 3\n", nullptr, 3, 3, 4},
        {" 1\n\n-2\n+2b", nullptr, 3, 3, 4},
        {" 1\n-2\n\\ No newline at end of file\n+2\n", nullptr, 2, 2, 4},
        {"# only comments\n", nullptr, 0, 0, 0},
        {" 1\nx2\n", "line 2 starts with neither", 0, 0, 0},
        {"\\ No newline at end of file\n", "line 1 starts with neither", 0, 0, 0},
        {" 1\n@@ -1 +1 @@\n", "line 2 starts with neither", 0, 0, 0},
    };
    for (const auto &c : cases) {
        change_hunk edited;
        std::string problem = hunk_read_edited(c.text, original, &edited);
        if (c.problem) {
            // Only the beginning is compared, because the message goes on to quote the refused
            // line.
            EXPECT_EQ(problem.compare(0, strlen(c.problem), c.problem), 0) << c.text << problem;
            continue;
        }
        EXPECT_EQ(problem, "") << c.text;
        EXPECT_EQ(edited.old_start, original.old_start) << c.text;
        EXPECT_EQ(edited.old_count, c.old_count) << c.text;
        EXPECT_EQ(edited.new_count, c.new_count) << c.text;
        EXPECT_EQ(edited.lines.size(), c.lines) << c.text;
        for (const std::string &line : edited.lines)
            EXPECT_EQ(line.back(), '\n') << c.text;
    }
    change_hunk edited;
    hunk_read_edited(" 1\n\n-2\n+2b", original, &edited);
    EXPECT_EQ(edited.lines[1], " \n");
    // The edited hunk is not among file's hunks; it keeps the original's start and tail, while its
    // counts of 3 and 3 come from its own lines.
    EXPECT_EQ(hunks_of(changes_single_hunk_patch(file, edited)),
              "@@ -1,3 +1,3 @@ head\n 1\n \n-2\n+2b\n");
}

} // namespace
