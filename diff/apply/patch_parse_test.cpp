/*
 * Checks the patch parser and the inflating of binary hunks against small texts held in memory.
 * The header tests go through parse, which pads the text, reads one patch and hands back the
 * record; the recount test calls the parser itself, because it must set a flag on the record
 * first. Each header text gets an apply_run of its own, as that record carries options and the
 * input line counter from one call to the next.
 */
#include "diff/apply/patch_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diff/apply/binary_hunk.h"

namespace {

file_patch parse(const std::string &text, apply_run *run)
{
    // The parser asks for at least 16 zero bytes after the buffer; the size passed on leaves them
    // out.
    std::string buffer = text + std::string(16, '\0');
    file_patch patch;
    EXPECT_GT(patch_parse_next(run, buffer.data(), text.size(), &patch), 0) << text;
    // Text hunks point into the local buffer, so callers may use the names, modes, ids and counts
    // of the returned record, but not a hunk's text.
    return patch;
}

TEST(PatchParse, NamesOfTraditionalHeaders)
{
    // A side is absent when it names the null device or bears the epoch as its time: 16:00 on
    // 1969-12-31 at -0800 is 16 + 8 = 24:00 UTC, the first instant of 1970, so that case is a
    // deletion.
    struct {
        const char *old_line, *new_line;
        const char *old_name, *new_name;
        int creates, deletes;
    } cases[] = {
        {"--- a/f\t2026-12-27 01:00:00.000000000 +0100", "+++ b/f\t2026-12-27 01:00:01 +0100", "f", "f", 0, 0},
        {"--- a/my file  2026-12-27 01:00:00 +0000", "+++ b/my file  2026-12-27 01:00:00 +0000",
         "my file", "my file", 0, 0},
        {"--- a/v2\t", "+++ b/v2\t", "v2", "v2", 0, 0},
        {"--- /dev/null", "+++ b/new", "", "new", 1, 0},
        {"--- a/gone", "+++ /dev/null", "gone", "", 0, 1},
        {"--- a/new\t1970-01-01 00:00:00.000000000 +0000", "+++ b/new\t2026-12-27 01:00:00 +0000",
         "", "new", 1, 0},
        {"--- a/gone\t2026-12-27 01:00:00 -0800", "+++ b/gone\t1969-12-31 16:00:00.000000000 -0800",
         "gone", "", 0, 1},
        {"--- \"a/qu\\toted\"", "+++ \"b/qu\\toted\"", "qu\toted", "qu\toted", 0, 0},
        {"--- a//doubled//slash", "+++ b//doubled//slash", "/doubled/slash", "/doubled/slash", 0, 0},
    };
    for (const auto &c : cases) {
        apply_run run;
        // The default strip count of 1 is taken as given: "a//doubled//slash" loses "a/", and the
        // remaining "/doubled//slash" is squeezed to "/doubled/slash".
        run.strip_known = true;
        bool creation = c.creates == 1, deletion = c.deletes == 1;
        // The hunk has to agree with the header: a created file has the empty old range -0,0 and a
        // deleted one the empty new range +0,0.
        std::string hunk = creation ? "@@ -0,0 +1 @@\n+x\n" : deletion ? "@@ -1 +0,0 @@\n-x\n" : "@@ -1 +1 @@\n-x\n+y\n";
        file_patch patch = parse(std::string(c.old_line) + "\n" + c.new_line + "\n" + hunk, &run);
        EXPECT_EQ(patch.old_name, c.old_name) << c.old_line;
        EXPECT_EQ(patch.new_name, c.new_name) << c.new_line;
        EXPECT_EQ(patch.creates_file, c.creates) << c.old_line;
        EXPECT_EQ(patch.deletes_file, c.deletes) << c.old_line;
    }
}

TEST(PatchParse, ExtendedHeaders)
{
    // There are no mode lines here, so the expected old mode can only come from the end of the
    // index line.
    apply_run run;
    file_patch patch = parse("diff --vok a/x b/y\nsimilarity index 90%\nrename from x\nrename to y\n"
                             "index 0123456..89abcde 100755\n--- a/x\n+++ b/y\n@@ -1 +1 @@\n-a\n+b\n",
                             &run);
    EXPECT_EQ(patch.old_name, "x");
    EXPECT_EQ(patch.new_name, "y");
    EXPECT_TRUE(patch.flags & fpatch_rename);
    EXPECT_TRUE(patch.flags & fpatch_top_relative);
    EXPECT_EQ(patch.score, 90);
    EXPECT_STREQ(patch.old_id, "0123456");
    EXPECT_STREQ(patch.new_id, "89abcde");
    EXPECT_EQ(patch.old_mode, 0100755u);

    apply_run two;
    // Two components, "a" and "d", are taken off the quoted name, which leaves "s p".
    two.strip = 2;
    two.strip_known = true;
    patch = parse("diff --vok \"a/d/s p\" \"b/d/s p\"\nnew file mode 100644\n--- /dev/null\n+++ \"b/d/s p\"\n"
                  "@@ -0,0 +1 @@\n+x\n",
                  &two);
    EXPECT_EQ(patch.new_name, "s p");
    EXPECT_EQ(patch.creates_file, 1);

    // A change of mode alone is a complete patch: parse still expects a positive size although no
    // hunk follows.
    apply_run modes;
    patch = parse("diff --vok a/t b/t\nold mode 100644\nnew mode 100755\n", &modes);
    EXPECT_EQ(patch.old_mode, 0100644u);
    EXPECT_EQ(patch.new_mode, 0100755u);
    EXPECT_TRUE(patch.hunks.empty());
}

TEST(PatchParse, HunkHeadersAndRecount)
{
    // end is the offset past the closing "@@", 11 for "@@ -1 +1 @@", and leaves out a name after
    // it. A comma without a count, a missing '+' and a header with no newline are refused.
    struct {
        const char *line;
        long end;
        unsigned long op, ol, np, nl;
    } cases[] = {
        {"@@ -1 +1 @@\n", 11, 1, 1, 1, 1},
        {"@@ -3,0 +4,2 @@ name\n", 15, 3, 0, 4, 2},
        {"@@ -3, +4 @@\n", -1, 0, 0, 0, 0},
        {"@@ -3 4 @@\n", -1, 0, 0, 0, 0},
        {"@@ -1 +1 @@", -1, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        patch_hunk hunk;
        EXPECT_EQ(patch_parse_hunk_header(c.line, strlen(c.line), &hunk), c.end) << c.line;
        if (c.end > 0) {
            EXPECT_EQ(hunk.old_pos, c.op);
            EXPECT_EQ(hunk.old_lines, c.ol);
            EXPECT_EQ(hunk.new_pos, c.np);
            EXPECT_EQ(hunk.new_lines, c.nl);
        }
    }
    apply_run run;
    run.strip_known = true;
    // The header claims nine lines a side, but the body holds a, b, c on the old side (3) and a,
    // B, C, c on the new one (4).
    std::string text = "--- a/f\n+++ b/f\n@@ -1,9 +1,9 @@\n a\n-b\n+B\n+C\n c\n";
    std::string buffer = text + std::string(16, '\0');
    file_patch patch;
    patch.flags = fpatch_recount;
    ASSERT_GT(patch_parse_next(&run, buffer.data(), text.size(), &patch), 0);
    EXPECT_EQ(patch.hunks[0].old_lines, 3u);
    EXPECT_EQ(patch.hunks[0].new_lines, 4u);
    EXPECT_EQ(patch.added_lines, 2);
    EXPECT_EQ(patch.removed_lines, 1);
}

TEST(PatchParse, ZeroTimeStamps)
{
    // The local time less the zone offset must be exactly the epoch: 01:00 at +0100 is midnight
    // UTC, while 16:00 at -0700 is 23:00 UTC, an hour short. A single nanosecond more also makes
    // it a real time.
    struct {
        const char *text;
        int zero;
    } cases[] = {
        {"1970-01-01 00:00:00 +0000", 1},
        {"1970-01-01 00:00:00.000000000 +0000", 1},
        {"1970-01-01 01:00:00.000000000 +0100", 1},
        {"1969-12-31 16:00:00.000000000 -0800", 1},
        {"1969-12-31 16:00:00 -0700", 0},
        {"1970-01-01 00:00:01 +0000", 0},
        {"1970-01-01 00:00:00.000000001 +0000", 0},
        {"2026-12-27 01:00:00 +0000", 0},
        {"not a date", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(patch_time_is_zero(c.text, strlen(c.text)), c.zero) << c.text;
}

TEST(BinaryHunk, InflateKeepsToTheAnnouncedLength)
{
    // "hello hello hello" compressed by zlib (python: zlib.compress(b"hello " * 3)).
    const unsigned char data[] = {0x78, 0x9c, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8,
                                  0x40, 0x22, 0x01, 0x40, 0xcb, 0x06, 0x9d};
    std::string out;
    // The data inflates to 18 bytes; an announced length one below or one above that is an error.
    struct {
        size_t announced;
        int status;
    } cases[] = {{18, 0}, {17, -1}, {19, -1}, {size_t{1} << 40, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(bhunk_inflate(data, sizeof data, c.announced, &out), c.status) << c.announced;
    // The loop ends with calls that fail, so the text is compared after one more good call.
    ASSERT_EQ(bhunk_inflate(data, sizeof data, 18, &out), 0);
    EXPECT_EQ(out, "hello hello hello ");
}

} // namespace
