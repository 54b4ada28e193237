/*
 * Runs the glue over small texts in memory and files in a scratch directory, comparing whole
 * results with expected lines, ranges and numbers. The texts live in std::strings that must
 * outlast each call, since a mem_file just points at their bytes. Function patterns are tested by
 * calling the finder directly with the installed data, without the engine. Refused input is
 * checked along with good input, and fatal errors run as death tests.
 */
#include "diff/glue/ldiff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/test_support.h"
#include "diff/glue/function_names.h"
#include "platform/regex.h"

namespace {

void collect_line(void *data, const char *line, size_t length)
{
    // Copies the line, because the pointer may lead into a buffer that the next line reuses.
    static_cast<std::vector<std::string> *>(data)->emplace_back(line, length);
}

TEST(LineDiffGlue, LinesArriveWholeAndTheLastMayLackItsNewline)
{
    std::string a = "one\ntwo", b = "one\nthree";
    mem_file old_text{a.data(), a.size()}, new_text{b.data(), b.size()};
    std::vector<std::string> lines;
    ldiff_params params{0};
    ldiff_emit_config config;
    ldiff_run_lines(&old_text, &new_text, collect_line, &lines, &params, &config);
    // Neither text ends in a newline, so the marker follows both the removed and the added last
    // line. The default context of 3 is cut to the one line there is.
    EXPECT_EQ(lines, (std::vector<std::string>{"@@ -1,2 +1,2 @@\n", " one\n", "-two",
                                               "\\ No newline at end of file\n", "+three",
                                               "\\ No newline at end of file\n"}));
}

TEST(LineDiffGlue, ChangeRangesReportEachHunk)
{
    std::string a, b;
    for (int i = 0; i < 30; i++) {
        a += std::to_string(i) + "\n";
        b += (i == 5 ? std::string("five") : i == 20 ? std::string("") : std::to_string(i)) +
             (i == 20 ? "" : "\n");
    }
    mem_file old_text{a.data(), a.size()}, new_text{b.data(), b.size()};
    std::vector<std::vector<long>> ranges;
    ldiff_params params{0};
    ldiff_emit_config config;
    config.context = 2;
    ldiff_report_change_ranges(
        &old_text, &new_text,
        [](void *data, long same, long old_end, long new_end) {
            static_cast<std::vector<std::vector<long>> *>(data)->push_back({same, old_end, new_end});
        },
        &ranges, &params, &config);
    // The first change ends at 6 and the next starts at 20; a gap of 14 exceeds 2 x 2, so there
    // are two hunks. The second adds nothing: its old end is 21, while its new end stays at 20,
    // where it starts.
    EXPECT_EQ(ranges, (std::vector<std::vector<long>>{{5, 6, 6}, {20, 21, 20}}));
}

TEST(LineDiffGlue, WithoutContextTheIdenticalTailIsTrimmed)
{
    // Only the first line differs; the engine sees the first 952 bytes and
    // the rest of the line they end in, so the one hunk ends there.
    std::string tail;
    // About 3000 bytes of tail hold two 1024-byte blocks; a third step would need 3072, more than
    // either whole text.
    while (tail.size() < 2990)
        tail += "tail line " + std::to_string(tail.size()) + "\n";
    std::string a = "old first\n" + tail, b = "new first\n" + tail;
    mem_file old_text{a.data(), a.size()}, new_text{b.data(), b.size()};
    ldiff_params params{0};
    ldiff_emit_config config;
    config.context = 0;
    std::vector<std::string> lines;
    ldiff_run_lines(&old_text, &new_text, collect_line, &lines, &params, &config);
    // Both ranges hold one line, so the header shows no counts.
    EXPECT_EQ(lines, (std::vector<std::string>{"@@ -1 +1 @@\n", "-old first\n", "+new first\n"}));
}

TEST(LineDiffGlue, BinaryTestLooksAtTheFirst8000Bytes)
{
    std::string text(9000, 'x');
    EXPECT_EQ(ldiff_is_binary(text.data(), text.size()), 0);
    // Index 8500 lies beyond the probe and is not seen; 7999 is the last index that is.
    text[8500] = '\0';
    EXPECT_EQ(ldiff_is_binary(text.data(), text.size()), 0);
    text[7999] = '\0';
    EXPECT_EQ(ldiff_is_binary(text.data(), text.size()), 1);
    EXPECT_EQ(ldiff_is_binary("", 0), 0);
}

TEST(LineDiffGlue, HunkHeaders)
{
    // The first three lines are good, with and without counts. The fourth lacks the closing
    // marker, the fifth has no number and the sixth no '+'.
    struct {
        const char *line;
        int status;
        long os, oc, ns, nc;
    } cases[] = {
        {"@@ -1,2 +3,4 @@", 0, 1, 2, 3, 4},
        {"@@ -7 +9 @@ int f()", 0, 7, 1, 9, 1},
        {"@@ -0,0 +1 @@", 0, 0, 0, 1, 1},
        {"@@ -1,2 +3,4", -1, 1, 2, 3, 4},
        {"@@ -x +1 @@", -1, 0, 0, 0, 0},
        {"@@ -1 3 @@", -1, 1, 1, 0, 0},
    };
    for (const auto &c : cases) {
        long os = 0, oc = 0, ns = 0, nc = 0;
        EXPECT_EQ(ldiff_parse_hunk_header(c.line, strlen(c.line), &os, &oc, &ns, &nc), c.status)
            << c.line;
        // The numbers are compared for good headers alone, since a refused one may have filled
        // some of them.
        if (!c.status) {
            EXPECT_EQ(os, c.os);
            EXPECT_EQ(oc, c.oc);
            EXPECT_EQ(ns, c.ns);
            EXPECT_EQ(nc, c.nc);
        }
    }
}

TEST(LineDiffGlue, FunctionPatterns)
{
    ldiff_emit_config config;
    // Order matters: "static int hidden()" must meet the negative pattern first. The group in the
    // second pattern is optional, so that a line can match without it.
    ldiff_set_function_patterns(&config, "!^static\n^int ([a-z]+)?.*\n^sub (.*)", REG_EXTENDED);
    struct {
        const char *line;
        const char *name;
    } cases[] = {
        {"static int hidden()\n", nullptr},   // the negative pattern decides first
        {"int visible()   \r\n", "visible"},  // the group, without trailing blanks
        {"int 42\n", "int 42"},               // the group took no part: the whole match
        {"sub routine  \n", "routine"},
        {"  indented()\n", nullptr},
    };
    for (const auto &c : cases) {
        char out[80];
        long length = ldiff_find_function(c.line, strlen(c.line), out, sizeof(out),
                                          config.find_function_data);
        if (!c.name) {
            EXPECT_EQ(length, -1) << c.line;
        } else {
            ASSERT_GE(length, 0) << c.line;
            // The finder writes no NUL, so the string is built from the returned length.
            EXPECT_EQ(std::string(out, length), c.name);
        }
    }
    char small[3];
    // "routine" has seven letters, so the three-byte buffer receives "rou" and the result is 3.
    EXPECT_EQ(ldiff_find_function("sub routine\n", 12, small, sizeof(small), config.find_function_data), 3);
    ldiff_free_function_patterns(&config);
    EXPECT_EQ(config.find_function, nullptr);
}

TEST(LineDiffGlueDeathTest, ALastNegativePatternOrABadOneIsFatal)
{
    ldiff_emit_config config;
    // The statement runs in a child process, so the fatal exit does not end the test run and
    // config here stays empty. The caret is escaped because the expected message is itself a
    // regular expression.
    EXPECT_EXIT(ldiff_set_function_patterns(&config, "^a\n!^b", REG_EXTENDED),
                testing::ExitedWithCode(128), "must not be negated: !\\^b");
    EXPECT_EXIT(ldiff_set_function_patterns(&config, "(unclosed", REG_EXTENDED),
                testing::ExitedWithCode(128), "unclosed");
}

TEST(LineDiffGlue, ReadingFiles)
{
    test_support::scratch_dir dir;
    // 3 << 20 is 3145728 bytes, large enough to exercise a read loop if the system splits the
    // read.
    std::string big(3 << 20, 'a');
    test_support::write_file(dir.at("big"), big);
    test_support::write_file(dir.at("empty"), "");
    mem_file file;
    ASSERT_EQ(ldiff_read_file(&file, dir.at("big").c_str()), 0);
    EXPECT_EQ(std::string(file.data, file.size), big);
    ldiff_free_buffer(&file);
    ASSERT_EQ(ldiff_read_file(&file, dir.at("empty").c_str()), 0);
    EXPECT_EQ(file.size, 0u);
    // An empty file still gets a buffer, since one byte more than its size is allocated.
    ASSERT_NE(file.data, nullptr);
    ldiff_free_buffer(&file);
    EXPECT_EQ(ldiff_read_file(&file, dir.at("missing").c_str()), -1);
}

} // namespace
