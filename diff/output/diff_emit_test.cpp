/*
 * Runs the emit step of a diff on real files in a scratch directory and checks the text that
 * reaches an output file, or the exit status. Those tests share one sequence: options are taken
 * and finished, pairs are put on the global pending_diff_queue, the queue is postprocessed and
 * emitted, and the output is closed before the file is read. Nothing here clears the queue, so
 * runs that follow one another rely on the emit leaving it empty. The last test needs no files and
 * checks shortened ids alone.
 */
#include "diff/output/diff_emit.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/test_support.h"
#include "diff/queue/diff_queue.h"

namespace {

content_id id_of(unsigned char byte)
{
    content_id id{};
    for (unsigned char &b : id.hash)
        b = byte;
    return id;
}

// Queues one added, one removed and one changed file of the scratch
// directory and writes them with the words as options.
void queue_files(const test_support::scratch_dir &dir)
{
    // A side that gets no id and mode stands for a missing file, which the raw format shows as
    // mode 000000.
    diff_side *none = diff_side_new(dir.at("gone").c_str());
    diff_side *added = diff_side_new(dir.at("added").c_str());
    diff_side_set_id(added, nullptr, 0100644);
    diff_pair_make(&pending_diff_queue, none, added);
    diff_side *removed = diff_side_new(dir.at("removed").c_str());
    diff_side_set_id(removed, nullptr, 0100755);
    diff_pair_make(&pending_diff_queue, removed, diff_side_new(dir.at("removed").c_str()));
    // This pair differs in content, mode and name at once. The tests expect it as M with a mode
    // change, not as a rename.
    diff_side *old_side = diff_side_new(dir.at("old").c_str());
    diff_side *new_side = diff_side_new(dir.at("new").c_str());
    diff_side_set_id(old_side, nullptr, 0100644);
    diff_side_set_id(new_side, nullptr, 0100755);
    diff_pair_make(&pending_diff_queue, old_side, new_side);
}

struct DiffEmitFiles : testing::Test {
    test_support::scratch_dir dir;
    void SetUp() override
    {
        test_support::write_file(dir.at("added"), "new file\n");
        test_support::write_file(dir.at("removed"), "old file\n");
        test_support::write_file(dir.at("old"), "a\nb\n");
        test_support::write_file(dir.at("new"), "a\nB\n");
    }
    std::string run(std::vector<const char *> words)
    {
        diff_settings s;
        diff_settings_init(&s);
        std::string out_path = dir.at("out");
        std::string option = "--output=" + out_path;
        // The vector holds a pointer into option, so option has to outlive the parsing loop.
        words.push_back(option.c_str());
        for (size_t k = 0; k < words.size(); k++)
            EXPECT_GT(diff_settings_take_option(&s, words.data() + k, 1), 0) << words[k];
        diff_settings_finish(&s);
        queue_files(dir);
        diff_queue_postprocess(&s);
        diff_queue_emit(&s);
        // Closing comes before reading, as text may still sit in the stream's buffer until then.
        diff_settings_close_output(&s);
        return test_support::read_file(out_path);
    }
};

TEST_F(DiffEmitFiles, PerPairLinesAndTheSummary)
{
    std::string d = dir.path + "/";
    // The status list names a changed pair by its old path; the name-only list below uses the new
    // path.
    EXPECT_EQ(run({"--name-status"}),
              "A\t" + d + "added\nD\t" + d + "removed\nM\t" + d + "old\n");
    EXPECT_EQ(run({"--name-only"}), d + "added\n" + d + "removed\n" + d + "new\n");
    // No side was given an id, so both ids show as four zeros although the files have content.
    EXPECT_EQ(run({"--raw", "--abbrev=4"}),
              ":000000 100644 0000 0000 A\t" + d + "added\n" +
                  ":100755 000000 0000 0000 D\t" + d + "removed\n" +
                  ":100644 100755 0000 0000 M\t" + d + "old\n");
    EXPECT_EQ(run({"--summary"}), " create mode 100644 " + d + "added\n delete mode 100755 " + d +
                                      "removed\n mode change 100644 => 100755 " + d + "new\n");
}

TEST_F(DiffEmitFiles, APatchAfterOtherFormatsFollowsAnEmptyLine)
{
    std::string out = run({"--patch-with-raw"});
    std::string raw_end = "M\t" + dir.at("old") + "\n";
    size_t at = out.find(raw_end);
    // The position is used in arithmetic below, so the test has to stop here when the raw line is
    // missing.
    ASSERT_NE(at, std::string::npos);
    // The 12 characters compared are the newline of the empty line and the 11 of the comparison
    // line's start.
    EXPECT_EQ(out.compare(at + raw_end.size(), 12, "\ndiff --vok "), 0) << out;
    EXPECT_NE(out.find("old mode 100644\nnew mode 100755\n"), std::string::npos);
    // The name-only format leaves no room for a patch.
    EXPECT_EQ(run({"--name-only", "-p"}).find("diff --vok"), std::string::npos);
}

TEST_F(DiffEmitFiles, AnOutputFileStaysOpenAcrossEmits)
{
    diff_settings s;
    diff_settings_init(&s);
    std::string option = "--output=" + dir.at("out");
    const char *words[] = {option.c_str()};
    ASSERT_EQ(diff_settings_take_option(&s, words, 1), 1);
    s.output_format = diff_output_name_only;
    diff_settings_finish(&s);
    // The second round must append to the open file. Reopening it would truncate the first round's
    // names and leave one copy instead of two.
    for (int round = 0; round < 2; round++) {
        queue_files(dir);
        diff_queue_postprocess(&s);
        diff_queue_emit(&s);
    }
    diff_settings_close_output(&s);
    // A second close has to be harmless: the first one has already put stdout back as the output.
    diff_settings_close_output(&s);
    std::string once = dir.at("added") + "\n" + dir.at("removed") + "\n" + dir.at("new") + "\n";
    EXPECT_EQ(test_support::read_file(dir.at("out")), once + once);
    EXPECT_EQ(s.out, stdout);
}

TEST_F(DiffEmitFiles, WhiteSpaceOnlyChangesCountAsNoChangeWhateverIsShown)
{
    // Differs from "old" in the blanks after the "a" alone, which -b ignores; "new" differs in a
    // letter.
    test_support::write_file(dir.at("spaced"), "a  \nb\n");
    // With -s nothing is printed, so the status cannot depend on lines having been written.
    for (const char *format : {"--name-only", "-s", "--raw"}) {
        for (bool real_change : {false, true}) {
            diff_settings s;
            diff_settings_init(&s);
            std::string out_option = "--output=" + dir.at("out");
            const char *words[] = {format, "-b", "--exit-code", out_option.c_str()};
            for (const char *&w : words)
                ASSERT_EQ(diff_settings_take_option(&s, &w, 1), 1);
            diff_settings_finish(&s);
            diff_side *one = diff_side_new(dir.at("old").c_str());
            diff_side *two = diff_side_new(dir.at(real_change ? "new" : "spaced").c_str());
            diff_side_set_id(one, nullptr, 0100644);
            diff_side_set_id(two, nullptr, 0100644);
            diff_pair_make(&pending_diff_queue, one, two);
            diff_queue_postprocess(&s);
            diff_queue_emit(&s);
            diff_settings_close_output(&s);
            EXPECT_EQ(diff_exit_status(&s, 0), real_change ? 1 : 0) << format;
        }
    }
}

TEST(DiffEmit, AbbreviatedIdsOutsideARepository)
{
    content_id id = id_of(0xab);
    EXPECT_EQ(std::string(diff_abbrev_id(id, 40)), std::string(hex_from_content_id(id)));
    // A byte gives two digits, so seven digits are three whole bytes and the first half of the
    // fourth.
    EXPECT_EQ(std::string(diff_abbrev_id(id, 7)), "abababa");
    EXPECT_EQ(std::string(diff_abbrev_id(id, 12)), "abababababab");
}

} // namespace
