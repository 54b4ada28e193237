/*
 * Runs text hunks against small files held in strings and compares the status, the resulting text,
 * the white space errors and the rejected hunks. The patches are written out as text and go
 * through patch_parse_next first, so the positions and context counts that hunks_apply works from
 * are those the parser finds. run_patch does both steps on its own copy of the run, which keeps
 * the settings of one case from reaching the next. The tests cover the search for a moved hunk,
 * anchors and context reduction, white space modes, rejects and a long file with many hunks.
 */
#include "diff/apply/hunk_apply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/config/ws_rules.h"
#include "diff/apply/patch_parse.h"

namespace {

struct outcome {
    int status;
    std::string result;
    int ws_errors;
    std::string rejected; // one letter per hunk: r rejected, a applied
};

// Parses the patch and applies its first file's hunks to old.
outcome run_patch(const std::string &patch_text, const std::string &old, apply_run run = {})
{
    // The zero bytes lie beyond the size given to the parser. The buffer must live until the hunks
    // are applied, since they point into it.
    std::string buffer = patch_text + std::string(16, '\0');
    file_patch patch;
    long used = patch_parse_next(&run, buffer.data(), patch_text.size(), &patch);
    EXPECT_GT(used, 0);
    // Set by hand after parsing, so that the rules in force do not depend on any configuration.
    patch.ws_rules = ws_default_rules;
    // A braced list is evaluated from left to right, so hunks_apply has run before the result and
    // the error count are read.
    outcome out{hunks_apply(&run, &patch, old.data(), old.size()), patch.result, run.ws_errors, ""};
    for (const patch_hunk &hunk : patch.hunks)
        out.rejected += hunk.rejected ? 'r' : 'a';
    return out;
}

// Both ends are included: lines(4, 5) is "4\n5\n".
std::string lines(int from, int to)
{
    std::string text;
    for (int i = from; i <= to; i++)
        text += std::to_string(i) + "\n";
    return text;
}

const char header[] = "--- a/f\n+++ b/f\n";

TEST(HunkApply, FindsTheHunkWhereTheFileMovedIt)
{
    std::string patch = std::string(header) + "@@ -5,3 +5,3 @@\n 5\n-6\n+six\n 7\n";
    struct {
        const char *what;
        std::string old, expected;
    } cases[] = {
        {"in place", lines(1, 10), lines(1, 5) + "six\n" + lines(7, 10)},
        {"three lines later", "a\nb\nc\n" + lines(1, 10), "a\nb\nc\n" + lines(1, 5) + "six\n" + lines(7, 10)},
        {"three lines earlier", lines(4, 10), lines(4, 5) + "six\n" + lines(7, 10)},
        // Equally far from line 5 both ways: the later place wins.
        {"two places", "x\n5\n6\n7\ny\nz\n5\n6\n7\n", "x\n5\n6\n7\ny\nz\n5\nsix\n7\n"},
    };
    for (const auto &c : cases) {
        outcome out = run_patch(patch, c.old);
        EXPECT_EQ(out.status, 0) << c.what;
        EXPECT_EQ(out.result, c.expected) << c.what;
    }
}

TEST(HunkApply, AnchorsAndContextReduction)
{
    apply_run strict;
    apply_run reduce;
    // With 3/3 lines of context and a minimum of 1, one cut to 2/2 removes the lines that became
    // TWO and EIGHT, and the hunk fits. The strict run gets no cut at all.
    reduce.min_context = 1;
    apply_run zero;
    zero.zero_context = true;
    struct {
        const char *what;
        std::string patch, old;
        apply_run run;
        int status;
        std::string expected;
    } cases[] = {
        {"content for an empty file",
         std::string(header) + "@@ -0,0 +1 @@\n+top\n", "", strict, 0, "top\n"},
        {"content for an empty file does not go into one that has lines",
         std::string(header) + "@@ -0,0 +1 @@\n+top\n", "a\n", strict, -1, ""},
        {"a hunk at line 1 is anchored to the top",
         std::string(header) + "@@ -1,2 +1,2 @@\n-a\n+A\n b\n", "x\na\nb\n", strict, -1, ""},
        {"with zero context a hunk at line 1 may move",
         std::string(header) + "@@ -1,2 +1,2 @@\n-a\n+A\n b\n", "x\na\nb\n", zero, 0, "x\nA\nb\n"},
        {"outer context that no longer fits is cut down to the minimum",
         std::string(header) + "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n",
         "1\nTWO\n3\n4\n5\n6\n7\nEIGHT\n9\n", reduce, 0, "1\nTWO\n3\n4\nfive\n6\n7\nEIGHT\n9\n"},
        {"without a minimum it does not apply",
         std::string(header) + "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n",
         "1\nTWO\n3\n4\n5\n6\n7\nEIGHT\n9\n", strict, -1, ""},
        {"a deletion must remove everything",
         "--- a/f\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n", "a\nb\nc\n", strict, -1, ""},
        {"a last line without newline",
         std::string(header) + "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n", "a", strict, 0, "a\n"},
    };
    for (auto &c : cases) {
        outcome out = run_patch(c.patch, c.old, c.run);
        EXPECT_EQ(out.status, c.status) << c.what;
        // A failed run leaves no result worth comparing.
        if (!c.status) {
            EXPECT_EQ(out.result, c.expected) << c.what;
        }
    }
}

TEST(HunkApply, WhiteSpaceModes)
{
    apply_run ignore;
    ignore.ignore_ws = true;
    // Indented with tabs where the file has blanks. The added line keeps the patch's tabs, while
    // the context line comes from the file.
    std::string indented = std::string(header) + "@@ -1,3 +1,3 @@\n \tif (x)\n-\t\ty();\n+\t\tz();\n }\n";
    outcome out = run_patch(indented, "    if (x)\n        y();\n}\n", ignore);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.result, "    if (x)\n\t\tz();\n}\n") << "the file's indentation of context is kept";
    // The hashes agree because they skip white space, but the bytes do not, and without ignore_ws
    // the bytes decide.
    EXPECT_EQ(run_patch(indented, "    if (x)\n        y();\n}\n").status, -1);

    // The hunk covers the whole file, so its two added blank lines would end it. Fixing drops
    // both, yet they count as one error.
    std::string blanks = std::string(header) + "@@ -1,2 +1,4 @@\n a\n b\n+\n+\n";
    apply_run fix;
    fix.ws_action = ws_act_fix;
    out = run_patch(blanks, "a\nb\n", fix);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.result, "a\nb\n");
    EXPECT_EQ(out.ws_errors, 1);
    apply_run error;
    error.ws_action = ws_act_error;
    error.apply = true;
    out = run_patch(blanks, "a\nb\n", error);
    EXPECT_EQ(out.ws_errors, 1);
}

TEST(HunkApply, RejectsAreKeptPerHunk)
{
    apply_run keep;
    // The second hunk asks for "nine" where the file has "9". It is marked and the first one still
    // goes in; without this setting the same patch fails as a whole.
    keep.keep_rejects = true;
    std::string patch = std::string(header) + "@@ -1,3 +1,3 @@\n 1\n-2\n+two\n 3\n" +
                        "@@ -8,3 +8,3 @@\n 8\n-nine\n+NINE\n 10\n";
    outcome out = run_patch(patch, lines(1, 12), keep);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.rejected, "ar");
    EXPECT_EQ(out.result, "1\ntwo\n" + lines(3, 12));
    EXPECT_EQ(run_patch(patch, lines(1, 12)).status, -1);
}

TEST(HunkApply, ManyHunksAgainstALongFile)
{
    // Every 10th line changes: the gap moves forward hunk by hunk.
    std::string old, expected, patch = header;
    for (int i = 1; i <= 3000; i++) {
        old += "line " + std::to_string(i) + "\n";
        expected += (i % 10 == 5 ? "LINE " : "line ") + std::to_string(i) + "\n";
    }
    // 300 hunks, each replacing three lines by three. Line numbers never shift, so every hunk fits
    // exactly where it says and the table never has to grow.
    for (int i = 5; i <= 3000; i += 10) {
        patch += "@@ -" + std::to_string(i - 1) + ",3 +" + std::to_string(i - 1) + ",3 @@\n";
        patch += " line " + std::to_string(i - 1) + "\n-line " + std::to_string(i) + "\n+LINE " +
                 std::to_string(i) + "\n line " + std::to_string(i + 1) + "\n";
    }
    outcome out = run_patch(patch, old);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.result, expected);
}

} // namespace
