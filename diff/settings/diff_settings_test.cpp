/*
 * Runs the option, score and number parsers, the settling step, the exit status and the
 * configuration callback against tables of inputs and expected results. Tests that need a settings
 * record build a new one for each group of options or table row, so nothing set by one case
 * reaches the next. The configuration test is the exception: it changes process-wide defaults and
 * has to put them back. Fatal paths are run as death tests, which expect exit code 128 and part of
 * the message.
 */
#include "diff/settings/diff_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/testing/test_support.h"

namespace {

diff_settings fresh()
{
    diff_settings s;
    diff_settings_init(&s);
    return s;
}

// Digits without a percent sign are a decimal fraction, so "50" is 0.50 of 60000, or 30000, and
// "9x" is 0.9, or 54000, with the parser left at the "x". "0.25%" gives 0.0025 * 60000 = 150.
// "5.5" is above one and is held at 60000, and "1234567" counts as 0.12345, which truncates to
// 7407.
TEST(DiffSettings, ScoreTexts)
{
    struct {
        const char *text;
        int score;
        const char *rest;
    } cases[] = {
        {"50", 30000, ""},   {"50%", 30000, ""}, {"0.5", 30000, ""}, {"5.5", 60000, ""},
        {"100%", 60000, ""}, {"", 0, ""},        {"9x", 54000, "x"}, {"0.25%", 150, ""},
        {"1234567", 7407, ""}, // digits past the fifth are read and ignored
    };
    for (const auto &c : cases) {
        const char *at = c.text;
        EXPECT_EQ(diff_parse_score(&at), c.score) << c.text;
        EXPECT_STREQ(at, c.rest) << c.text;
    }
}

// The first score is packed into the low 16 bits and the second above it, which works because the
// top score, 60000, is below 65536. A missing score counts as 0, so "-B/70" fills just the upper
// half. Trailing text or an unknown letter gives -1.
TEST(DiffSettings, ScoreOptions)
{
    struct {
        const char *argument;
        int packed;
    } cases[] = {
        {"-B", 0},
        {"-B50/70", 30000 | 42000 << 16},
        {"-B/70", 42000 << 16},
        {"-M90%", 54000},
        {"-C", 0},
        {"-B50/70x", -1},
        {"-M50/70", -1}, // only the break option takes a second score
        {"-X50", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(diff_parse_score_option(c.argument), c.packed) << c.argument;
}

TEST(DiffSettings, NumberOptionsMatchAbbreviations)
{
    struct {
        const char *argument;
        int matched, number;
    } cases[] = {
        {"-U", 1, -1},           {"-U7", 1, 7},     {"-U7x", 0, -1},
        {"--unified", 1, -1},    {"--un", 1, -1},   {"--u=2", 1, 2},
        {"--unified=", 0, -1},   {"--unifiedx", 0, -1}, {"--unified=3z", 0, -1},
        {"-", 0, -1},            {"--", 0, -1},
    };
    for (const auto &c : cases) {
        // No case parses to -1, so a number still at -1 shows that the matcher left it alone, both
        // for a match without digits ("-U") and for a refused argument ("-U7x").
        int number = -1;
        EXPECT_EQ(diff_match_number_option(c.argument, 'U', "unified", &number), c.matched)
            << c.argument;
        EXPECT_EQ(number, c.number) << c.argument;
    }
}

// Offers the words until one is refused; returns the consumed counts.
std::vector<int> offer(diff_settings *s, std::vector<const char *> words)
{
    std::vector<int> results;
    for (size_t k = 0; k < words.size();) {
        // The count of remaining words lets an option take its value from the next word. The
        // vector of pointers is gone on return, while tests still read fields such as old_prefix,
        // so the words passed in must outlive this call, as literals do.
        int consumed = diff_settings_take_option(s, words.data() + k, static_cast<int>(words.size() - k));
        results.push_back(consumed);
        if (consumed <= 0)
            break;
        k += consumed;
    }
    return results;
}

TEST(DiffSettings, OptionsSetTheirFields)
{
    diff_settings s = fresh();
    // Fourteen words give twelve results, because "--src-prefix" and "-l" each consume the
    // following word as their value.
    EXPECT_EQ(offer(&s, {"-U5", "--raw", "--abbrev=2", "-w", "--ignore-space-at-eol", "-R",
                         "--src-prefix", "L/", "--dst-prefix=R/", "-z", "-l", "77",
                         "--inter-hunk-context=4", "--word-diff-regex=[a-z]+"}),
              (std::vector<int>{1, 1, 1, 1, 1, 1, 2, 1, 1, 2, 1, 1}));
    EXPECT_EQ(s.context_lines, 5);
    // -U5 selects the patch format besides setting the context, and --raw adds to it instead of
    // replacing it.
    EXPECT_EQ(s.output_format, diff_output_patch | diff_output_raw);
    // An abbreviation below 4 is raised to 4; the 99 further down is lowered to 40.
    EXPECT_EQ(s.abbrev, 4);
    // The two whitespace options accumulate as separate bits, 0x04 and 0x10.
    EXPECT_EQ(s.line_diff_flags, 0x14u);
    EXPECT_TRUE(s.flags & diff_flag_reverse);
    EXPECT_STREQ(s.old_prefix, "L/");
    EXPECT_STREQ(s.new_prefix, "R/");
    EXPECT_EQ(s.line_terminator, 0);
    EXPECT_EQ(s.rename_limit, 77);
    EXPECT_EQ(s.inter_hunk_context, 4);
    EXPECT_STREQ(s.word_regex, "[a-z]+");
    // Giving a word regex is enough to turn word diff on; no mode option was passed.
    EXPECT_EQ(s.word_diff_mode, 2);

    s = fresh();
    EXPECT_EQ(offer(&s, {"--abbrev=99", "-C", "-C50", "--stat-width", "30", "--relative=sub"}),
              (std::vector<int>{1, 1, 1, 2, 1}));
    EXPECT_EQ(s.abbrev, 40);
    // -C was given twice, which asks for the harder copy search; the score of 30000 comes from the
    // 50 on the second one.
    EXPECT_TRUE(s.flags & diff_flag_copies_harder);
    EXPECT_EQ(s.rename_mode, 2);
    EXPECT_EQ(s.rename_score, 30000);
    EXPECT_EQ(s.stat_width, 30);
    EXPECT_STREQ(s.relative_prefix, "sub");

    s = fresh();
    EXPECT_EQ(offer(&s, {"--stat=50,20"}), std::vector<int>{1});
    EXPECT_EQ(s.stat_width, 50);
    EXPECT_EQ(s.stat_name_width, 20);
    // Malformed stat widths and longer words that merely start like an option return 0, the same
    // answer as for a plain file name, and not -1.
    for (const char *refused : {"--stat=50x", "--statistics", "--no-such-option", "file"}) {
        s = fresh();
        EXPECT_EQ(offer(&s, {refused}), std::vector<int>{0}) << refused;
    }
    for (const char *bad : {"-B5/x", "-Mx"}) {
        s = fresh();
        EXPECT_EQ(offer(&s, {bad}), std::vector<int>{-1}) << bad;
    }
}

TEST(DiffSettingsDeathTest, MissingValuesAndBadWordsAreFatal)
{
    diff_settings s = fresh();
    const char *stat_suffix[] = {"--stat-name-width"};
    EXPECT_EXIT(diff_settings_take_option(&s, stat_suffix, 1), testing::ExitedWithCode(128),
                "requires a value");
    const char *prefix[] = {"--src-prefix"};
    EXPECT_EXIT(diff_settings_take_option(&s, prefix, 1), testing::ExitedWithCode(128),
                "src-prefix");
    const char *mode[] = {"--word-diff=loud"};
    EXPECT_EXIT(diff_settings_take_option(&s, mode, 1), testing::ExitedWithCode(128), "loud");
    // Each exit above took place in a child process, so s is unchanged here. Setting the field
    // directly gives two formats that exclude one another.
    s.output_format = diff_output_name_only | diff_output_name_status;
    EXPECT_EXIT(diff_settings_finish(&s), testing::ExitedWithCode(128), "mutually exclusive");
}

// The rows show, in order: name-only drops the stat format; quiet replaces the output with none
// and turns on the exit code; line-diff bit 0x08 forces a content comparison, and patch output
// makes the run recursive; bit 0x20 does not need that comparison, so a flag set beforehand is
// cleared.
TEST(DiffSettings, FinishingSettlesDependentFields)
{
    struct {
        unsigned format, flags, line_diff;
        unsigned want_format, want_flags_set, want_flags_clear;
        int want_abbrev;
    } cases[] = {
        {diff_output_name_only | diff_output_stat, 0, 0, diff_output_name_only, 0,
         diff_flag_recursive, 40},
        {diff_output_patch, diff_flag_quiet, 0, diff_output_none, diff_flag_exit_code, 0, 40},
        {diff_output_patch, 0, 0x08, diff_output_patch,
         diff_flag_content_compare | diff_flag_patch_out | diff_flag_recursive, 0, 40},
        {diff_output_raw, diff_flag_content_compare, 0x20, diff_output_raw, 0,
         diff_flag_content_compare | diff_flag_recursive, 40},
    };
    for (const auto &c : cases) {
        diff_settings s = fresh();
        s.output_format = c.format;
        s.flags |= c.flags;
        s.line_diff_flags = c.line_diff;
        diff_settings_finish(&s);
        EXPECT_EQ(s.output_format, c.want_format);
        EXPECT_EQ(s.flags & c.want_flags_set, c.want_flags_set);
        EXPECT_EQ(s.flags & c.want_flags_clear, 0u);
        EXPECT_EQ(s.abbrev, c.want_abbrev);
    }
}

// Without the exit-code flag or the check format the given status passes through, 5 to 5.
// Otherwise it is discarded and rebuilt: 1 for changes plus 2 for a failed check, hence 3 for
// both.
TEST(DiffSettings, ExitStatus)
{
    struct {
        unsigned flags, format;
        int given, expected;
    } cases[] = {
        {0, diff_output_patch, 5, 5},
        {diff_flag_exit_code, 0, 5, 0},
        {diff_flag_exit_code | diff_flag_has_changes, 0, 0, 1},
        {diff_flag_check_failed, diff_output_check, 0, 2},
        {0, diff_output_check, 7, 0},
        {diff_flag_exit_code | diff_flag_has_changes | diff_flag_check_failed, diff_output_check,
         0, 3},
    };
    for (const auto &c : cases) {
        diff_settings s = fresh();
        // Assigned, not OR-ed as in the finishing test, so that flags set by diff_settings_init
        // cannot affect the status.
        s.flags = c.flags;
        s.output_format = c.format;
        EXPECT_EQ(diff_exit_status(&s, c.given), c.expected);
    }
}

TEST(DiffSettings, ConfigurationKeys)
{
    int kept_mode = diff_rename_mode_default;
    char kept_slot[40];
    memcpy(kept_slot, diff_colour_slots[diff_slot_old], sizeof(kept_slot));
    struct {
        const char *key, *value;
        // A null value is a key written without one and counts as true. The copy words match in
        // any letter case.
        int rename_mode;
    } renames[] = {
        {"diff.renames", nullptr, 1}, {"diff.renames", "Copies", 2}, {"diff.renames", "copy", 2},
        {"diff.renames", "false", 0}, {"diff.renames", "yes", 1},
    };
    for (const auto &c : renames) {
        EXPECT_EQ(diff_config_user_keys(c.key, c.value, nullptr), 0);
        EXPECT_EQ(diff_rename_mode_default, c.rename_mode) << (c.value ? c.value : "(none)");
    }
    EXPECT_EQ(diff_config_user_keys("color.diff.OLD", "blue", nullptr), 0);
    EXPECT_STREQ(diff_colour_slots[diff_slot_old], "\033[34m");
    // An unknown slot name is accepted and ignored, whereas a known slot without a value is an
    // error.
    EXPECT_EQ(diff_config_user_keys("diff.color.nonsense", "blue", nullptr), 0);
    EXPECT_EQ(diff_config_user_keys("diff.color.new", nullptr, nullptr), -1);
    // EXPECT failures do not end the test, so these restores run even after a mismatch.
    diff_rename_mode_default = kept_mode;
    memcpy(diff_colour_slots[diff_slot_old], kept_slot, sizeof(kept_slot));
}

TEST(DiffSettings, RelativePrefixIsStrippedFromBothPaths)
{
    const char *a = "sub/dir/file", *b = "sub/other";
    // The length covers "sub" without its slash; the separator that follows is dropped too.
    diff_strip_relative_prefix(3, &a, &b);
    EXPECT_STREQ(a, "dir/file");
    EXPECT_STREQ(b, "other");
    // An absolute path stays whole, and a null path is allowed.
    const char *absolute = "/abs/path", *none = nullptr;
    diff_strip_relative_prefix(3, &absolute, &none);
    EXPECT_STREQ(absolute, "/abs/path");
    EXPECT_EQ(none, nullptr);
}

} // namespace
