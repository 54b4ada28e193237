// Content conversion: the counts that guess text from binary, the line
// ending a text state produces, keyword markers, and filters run as child
// processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/testing/scoped_env.h"
#include "base/text/text_buf.h"
#include "index/attributes/attributes.h"
#include "index/convert/convert.h"
#include "index/convert/convert_steps.h"
#include "index/worktree/worktree_test_support.h"
#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

// Puts a value into a global int for the length of a scope. The destructor puts the old value
// back, so a failed assertion that leaves the test early restores it too.
struct scoped_setting {
    int *setting;
    int saved;
    // The old value is read in the initializer list, before the body overwrites it through the
    // same pointer.
    scoped_setting(int *s, int value) : setting(s), saved(*s) { *s = value; }
    ~scoped_setting() { *setting = saved; }
};

// Takes the length from the buffer instead of looking for a terminator, so content with NUL bytes
// compares in full.
std::string text_of(const text_buf &buffer)
{
    return std::string(buffer.data, buffer.length);
}

TEST(Convert, StatsTellTextFromBinary)
{
    struct stats_case {
        std::string data;
        conv_stats expected;
        bool binary;
    };
    // The numbers fill conv_stats by position, so reordering its fields would change what each row
    // means. A NUL counts as nonprintable as well. The two rows with \x01 pin the limit from both
    // sides: one such byte beside 127 printable ones makes the content binary, beside 128 it is
    // still text.
    const stats_case cases[] = {
        {"a\r\nb\nc\r", {0, 2, 2, 1, 3, 0}, false},
        {std::string("a\0b", 3), {1, 0, 0, 0, 2, 1}, true},
        // Tabs, backspaces, form feeds and escapes are text; ^A is not.
        {"\t\b\f\033x", {0, 0, 0, 0, 5, 0}, false},
        {"\x01" + std::string(127, 'x'), {0, 0, 0, 0, 127, 1}, true},
        {"\x01" + std::string(128, 'x'), {0, 0, 0, 0, 128, 1}, false},
        {"x\x7f", {0, 0, 0, 0, 1, 1}, true},
        // A DOS end-of-file mark at the end does not count.
        {"text\032", {0, 0, 0, 0, 4, 0}, false},
        {"\032text", {0, 0, 0, 0, 4, 1}, true},
    };
    for (const stats_case &c : cases) {
        conv_stats stats;
        conv_gather_stats(c.data.data(), c.data.size(), &stats);
        EXPECT_EQ(stats.nul, c.expected.nul) << c.data;
        EXPECT_EQ(stats.cr, c.expected.cr) << c.data;
        EXPECT_EQ(stats.lf, c.expected.lf) << c.data;
        EXPECT_EQ(stats.crlf, c.expected.crlf) << c.data;
        EXPECT_EQ(stats.printable, c.expected.printable) << c.data;
        EXPECT_EQ(stats.nonprintable, c.expected.nonprintable) << c.data;
        EXPECT_EQ(conv_looks_binary(stats) != 0, c.binary) << c.data;
    }
}

TEST(Convert, PiecesCountAndConvertAsTheWholeDoes)
{
    // Every split point, a CR at the end of the first piece among them.
    const std::string contents[] = {
        "a\r\nb\r\n", "a\r\rb\r", "\r\n\r\n\r", "x\r", "\n\r\r\n", "text\r\n\032",
    };
    for (const std::string &data : contents) {
        conv_stats whole;
        conv_gather_stats(data.data(), data.size(), &whole);
        for (bool every_cr : {false, true}) {
            // The reference is one call over the whole content; every split below has to give the
            // same bytes.
            bool held = false;
            std::string expected(data.size() + 1, '\0');
            expected.resize(conv_drop_crs(data.data(), data.size(), expected.data(), every_cr,
                                          &held));
            // A CR at the very end is still held when the call returns, as no next byte has
            // decided about it. The caller has to add it, as read_file does once the file is used
            // up.
            if (held)
                expected += '\r';
            // Both ends are included, so one of the two pieces is empty at split 0 and at the full
            // size. An empty piece must leave the carried CR as it was.
            for (size_t split = 0; split <= data.size(); split++) {
                SCOPED_TRACE(testing::Message() << "split " << split << " every CR " << every_cr
                                                << " of " << testing::PrintToString(data));
                conv_stats stats{};
                bool after_cr = false;
                // after_cr joins a CR that ends one piece to an LF that starts the next: "a\r"
                // followed by "\nb\r\n" still counts two CRLFs.
                conv_stats_add(&stats, data.data(), split, &after_cr);
                conv_stats_add(&stats, data.data() + split, data.size() - split, &after_cr);
                // The length and last byte are those of the whole content, not of the second
                // piece, which may be empty. They let the end mark in "text\r\n\032" be taken out
                // of the counts. back() needs content that isn't empty, which holds for each
                // string above.
                conv_stats_end(&stats, data.size(), static_cast<unsigned char>(data.back()));
                EXPECT_EQ(stats.cr, whole.cr);
                EXPECT_EQ(stats.crlf, whole.crlf);
                EXPECT_EQ(stats.lf, whole.lf);
                EXPECT_EQ(stats.nonprintable, whole.nonprintable);

                // A piece can yield more bytes than it takes in, because a CR carried from the
                // piece before comes out first. With "a\r\rb\r" split after the first CR, the
                // second piece starts by giving that CR back.
                std::string out(data.size() + 2, '\0');
                bool carried = false;
                size_t used = conv_drop_crs(data.data(), split, out.data(), every_cr, &carried);
                used += conv_drop_crs(data.data() + split, data.size() - split, out.data() + used,
                                      every_cr, &carried);
                if (carried)
                    out[used++] = '\r';
                out.resize(used);
                EXPECT_EQ(out, expected);
            }
        }
    }
    // Only the CR directly before an LF goes; a CR at the end is held over.
    bool held = false;
    std::string out(8, '\0');
    // Seven bytes go in and five come out: the CR at index 4 is dropped for the LF after it, and
    // the one at index 6 waits in held.
    out.resize(conv_drop_crs("a\r\rb\r\n\r", 7, out.data(), false, &held));
    EXPECT_EQ(out, "a\r\rb\n");
    EXPECT_TRUE(held);
}

TEST(Convert, OutputLineEndingByStateAndSettings)
{
    struct eol_case {
        int state;
        int autocrlf;
        int style;
        int expected;
    };
    // The binary, crlf and input rows fix the result whatever the settings say. For guess,
    // autocrlf 0 means no conversion even with style 1. For on, style decides while autocrlf is 0.
    // The last row shows autocrlf winning: style 1 alone gives CRLF, but with -1 the result is LF.
    const eol_case cases[] = {
        {conv_text_binary, 1, 1, conv_eol_none},
        {conv_text_crlf, 0, 2, conv_eol_crlf},
        {conv_text_input, 1, 1, conv_eol_lf},
        {conv_text_guess, 0, 1, conv_eol_none},
        {conv_text_guess, 1, 0, conv_eol_crlf},
        {conv_text_guess, -1, 1, conv_eol_lf},
        {conv_text_on, 0, 0, conv_eol_lf},
        {conv_text_on, 0, 1, conv_eol_crlf},
        {conv_text_auto, 1, 2, conv_eol_crlf},
        {conv_text_auto, -1, 1, conv_eol_lf},
    };
    for (const eol_case &c : cases) {
        scoped_setting autocrlf(&eol_conversion_mode, c.autocrlf);
        scoped_setting style(&eol_style_default, c.style);
        EXPECT_EQ(conv_output_eol(c.state), c.expected)
            << c.state << " " << c.autocrlf << " " << c.style;
    }
}

TEST(Convert, KeywordMarkersCountExpandAndCollapse)
{
    struct keyword_case {
        std::string data;
        int count;
        std::string collapsed; // "" when collapsing changes nothing
    };
    // Count and change are separate answers: "$Id$" is a marker and counts as one, yet collapsing
    // it changes nothing. A line end before the closing '$' means there is no marker at all.
    const keyword_case cases[] = {
        {"$Id$", 1, ""},
        {"a $Id: 12 $ b", 1, "a $Id$ b"},
        {"$Id: spans\nlines $", 0, ""},
        {"$Id: never closed", 0, ""},
        {"$Idx$ $I$ $Id", 0, ""},
        {"$Id$ and $Id: x $", 2, "$Id$ and $Id$"},
    };
    for (const keyword_case &c : cases) {
        EXPECT_EQ(conv_count_keywords(c.data.data(), c.data.size()), c.count) << c.data;
        text_buf out;
        tbuf_scope out_scope(out);
        int changed = conv_collapse_keywords(c.data.data(), c.data.size(), &out);
        EXPECT_EQ(changed != 0, !c.collapsed.empty()) << c.data;
        if (changed) {
            EXPECT_EQ(text_of(out), c.collapsed);
        }
    }

    // The expansion carries the id of the whole input (sha1sum of
    // "blob 9\0x $Id$ y\n" here).
    const std::string input = "x $Id$ y\n";
    text_buf out;
    tbuf_scope out_scope(out);
    ASSERT_EQ(conv_expand_keywords(input.data(), input.size(), &out), 1);
    EXPECT_EQ(text_of(out), "x $Id: 08a4620a27060eb3dbee93734f82d9146bfd1b4d $ y\n");
    // The output buffer may hold the input: collapsing it gives it back.
    ASSERT_EQ(conv_collapse_keywords(out.data, out.length, &out), 1);
    EXPECT_EQ(text_of(out), input);
}

TEST(Convert, KeywordsCollapseInPiecesAsInTheWhole)
{
    // Every split point into two pieces, and into pieces of each size.
    const std::string contents[] = {
        "a $Id: 12 $ b",     "$Id$ and $Id: x $", "$$Id: x $$", "$Id: spans\nlines $",
        "$Id: never closed", "$Idx$ $I$ $Id",     "$Id:",       "$Id:$Id: y $",
        "$Id: a\n$Id: b $", "x$I$Id: z $",       "$",          "",
    };
    for (const std::string &data : contents) {
        text_buf whole;
        tbuf_scope whole_scope(whole);
        // A return of 0 means nothing was collapsed and the result is the input itself, so the
        // buffer is read only after a change.
        std::string expected = conv_collapse_keywords(data.data(), data.size(), &whole)
                                   ? text_of(whole)
                                   : data;
        for (size_t split = 0; split <= data.size(); split++) {
            SCOPED_TRACE(testing::Message() << "split " << split << " of "
                                            << testing::PrintToString(data));
            conv_collapse_state state;
            std::string out;
            conv_collapse_add(&state, data.data(), split, &out);
            conv_collapse_add(&state, data.data() + split, data.size() - split, &out);
            // Until the content is known to have ended, "$Id:" may still become a marker to
            // collapse, so its ':' can go out only here. Without this call the tail of such
            // content would be lost.
            conv_collapse_end(&state, &out);
            EXPECT_EQ(out, expected);
        }
        // Small steps spread one marker over many calls, where two pieces cut it only once: at
        // step 1 "$Id$" arrives in four. For the empty content no piece is added, and ending a
        // fresh state has to produce nothing.
        for (size_t step = 1; step <= 3; step++) {
            conv_collapse_state state;
            std::string out;
            for (size_t at = 0; at < data.size(); at += step)
                conv_collapse_add(&state, data.data() + at, std::min(step, data.size() - at),
                                  &out);
            conv_collapse_end(&state, &out);
            EXPECT_EQ(out, expected) << "pieces of " << step << " of " << data;
        }
    }
}

struct ConvertFilter : ::testing::Test {
    worktree_test::scratch_worktree tree;
    void SetUp() override { compat_startup(); }
};

TEST_F(ConvertFilter, TheFilterSeesTheContentAndThePathAsAParameter)
{
    // Each of the quote, the $( ), the backticks and the semicolon would take effect if the path
    // were pasted into the command text. Passed as $1 it stays plain data, and neither touch runs.
    const char *path = "it's $(touch bad) `touch worse`;x";
    text_buf out;
    tbuf_scope out_scope(out);
    ASSERT_EQ(conv_run_filter(path, "body\n", 5, &out, "printf '%s|' \"$1\"; tr a-z A-Z"), 1);
    EXPECT_EQ(text_of(out), std::string(path) + "|BODY\n");
    EXPECT_FALSE(std::filesystem::exists(tree.dir.at("bad")));
    EXPECT_FALSE(std::filesystem::exists(tree.dir.at("worse")));

    // More than a pipe holds, both ways at once.
    std::string big(3 << 20, 'q');
    big += "end";
    tbuf_clear(&out);
    ASSERT_EQ(conv_run_filter("big", big.data(), big.size(), &out, "cat"), 1);
    EXPECT_EQ(out.length, big.size());
    EXPECT_EQ(text_of(out).substr(big.size() - 3), "end");
}

TEST_F(ConvertFilter, AFailingFilterLeavesTheOutputAlone)
{
    text_buf out;
    tbuf_scope out_scope(out);
    tbuf_append_text(&out, "kept");
    testing::internal::CaptureStderr();
    // The command reads all its input before it fails, so the exit status is the only sign of
    // failure, and it comes after the content has been delivered.
    EXPECT_EQ(conv_run_filter("p", "data", 4, &out, "cat >/dev/null; exit 4"), 0);
    EXPECT_EQ(conv_filter_with_driver("p", "data", 4, &out, "false", "broken"), 0);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("exited with status 4"), std::string::npos) << errors;
    EXPECT_NE(errors.find("the filter 'broken' failed on 'p'"), std::string::npos) << errors;
    EXPECT_EQ(text_of(out), "kept");
    // With no command there is nothing to run, and the result is 0 as it is after a failure.
    EXPECT_EQ(conv_run_filter("p", "data", 4, &out, nullptr), 0);
}

// Content handed out step bytes at a time, as a stream of pieces is.
struct pieces_reader {
    std::string data;
    // Must be at least 1: with 0, read would return 0 at once, which callers take for the end of
    // the content.
    size_t step;
    size_t at = 0;
    int restarts = 0;

    static int restart(void *self)
    {
        auto *reader = static_cast<pieces_reader *>(self);
        reader->at = 0;
        reader->restarts++;
        return 0;
    }
    static long read(void *self, char *buffer, size_t size)
    {
        auto *reader = static_cast<pieces_reader *>(self);
        // Once everything is handed out the remainder is 0, and so is the result, which marks the
        // end.
        size_t n = std::min({size, reader->step, reader->data.size() - reader->at});
        memcpy(buffer, reader->data.data() + reader->at, n);
        reader->at += n;
        return long(n);
    }
    // Nothing to free: the reader is a local of the test that uses it.
    static void release(void *) {}
};

// Conversions read from the attributes and configuration of the scratch
// work tree, and nothing else.
struct ConvertStreaming : ConvertFilter {
    scoped_setting not_bare{&bare_repo_setting, 0};
    test_support::scoped_env no_system{cfg_no_system_variable, "1"};
    test_support::scoped_env no_user{cfg_no_user_variable, "1"};
    // Call this after writing .vokattributes and .vok/config, so that the test works with them.
    // The worktree-first order has to be set last, as it is the one left in force. TearDown calls
    // it again to keep this test's filter drivers from the next one.
    static void fresh_attributes()
    {
        attr_set_source_order(attr_source_index_only, nullptr);
        attr_set_source_order(attr_source_worktree_first, nullptr);
        conv_forget_drivers();
    }
    void TearDown() override { fresh_attributes(); }
};

TEST_F(ConvertStreaming, StreamedConversionWritesWhatTheWholeOneMakes)
{
    tree.file(".vokattributes", "*.crlf text eol=crlf\n*.auto text=auto\n*.ident ident\n"
                                "*.both ident text eol=crlf\n*.up filter=up\n"
                                "*.fail filter=fail\n*.upcrlf filter=up text eol=crlf\n");
    // The failing smudge drains its input and then exits with 3. That sends
    // conv_stream_for_worktree down its fallback, which empties the file, rewinds it and writes
    // the content again without the filter.
    tree.file(".vok/config", "[filter \"up\"]\n\tsmudge = tr a-z A-Z\n"
                             "[filter \"fail\"]\n\tsmudge = cat >/dev/null; exit 3\n");
    fresh_attributes();
    // With core.autocrlf on, paths that say nothing guess, as "auto" does.
    scoped_setting autocrlf(&eol_conversion_mode, 1);

    // At 300 KiB this is more than the 128 KiB that emit gathers before writing, so the output
    // takes several writes. The 75 LFs lie 4099 bytes apart, which keeps them from falling at the
    // same place in each piece.
    std::string long_lines(300 << 10, 'w');
    for (size_t i = 100; i < long_lines.size(); i += 4099)
        long_lines[i] = '\n';
    const std::string contents[] = {
        "",
        "a\nb\r\nc\nlast",
        "ends in CR\r",
        "a lone\rCR\n",
        std::string("bin\0ary\n", 8),
        "$Id$\n$Id: old$ $Id: two words $ $Id: kept $\n",
        "$Id: spans\nlines$ $Id:$ $$Id$$I$Id",
        "$Id: no closing dollar\n",
        "\t$Id:\tx $ $Id: x\ty $",
        long_lines,
    };
    const char *const paths[] = {"plain", "x.crlf", "x.auto", "x.ident", "x.both",
                                 "x.up",  "x.fail", "x.upcrlf"};
    testing::internal::CaptureStderr();
    for (const char *path : paths) {
        for (const std::string &data : contents) {
            text_buf whole;
            tbuf_scope whole_scope(whole);
            std::string expected = conv_for_worktree(path, data.data(), data.size(), &whole)
                                       ? text_of(whole)
                                       : data;
            content_id id;
            // The id is that of the unconverted bytes. A streamed conversion needs it before it
            // has seen them all, so it is passed in, whereas conv_expand_keywords works it out
            // from its input.
            odb_hash_buffer(data.data(), data.size(), "blob", &id);
            // Step 1 cuts every marker and CRLF at each byte. The last step is larger than any
            // content here, so only the caller's buffer limits a read.
            for (size_t step : {size_t(1), size_t(3), size_t(7), size_t(1) << 20}) {
                SCOPED_TRACE(testing::Message() << path << " in pieces of " << step << ": "
                                                << testing::PrintToString(data.substr(0, 60)));
                pieces_reader source{data, step};
                odb_piece_reader reader{data.size(), &source, pieces_reader::restart,
                                        pieces_reader::read, pieces_reader::release};
                std::string out_path = tree.dir.at("out");
                // The same file serves every round, so O_TRUNC is needed to keep the tail of a
                // longer earlier result out of the comparison.
                int fd = win_open_path(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(conv_stream_for_worktree(path, id, &reader, fd), 0);
                compat_close_descriptor(fd);
                EXPECT_EQ(test_support::read_file(out_path), expected);
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

// All the reader produces, after a restart.
std::string produced(odb_piece_reader *reader)
{
    std::string all;
    char piece[4096];
    // A failure comes back as text that equals no expected content, so the caller's comparison
    // fails and shows which step went wrong.
    if (reader->restart(reader->data))
        return "(restart failed)";
    long got;
    while ((got = reader->read(reader->data, piece, sizeof piece)) > 0)
        all.append(piece, size_t(got));
    return got < 0 ? "(read failed)" : all;
}

TEST_F(ConvertStreaming, StreamedConversionToTheRepositoryMakesWhatTheWholeOneMakes)
{
    tree.file(".vokattributes", "*.ident ident\n*.both ident text\n*.up ident filter=up\n"
                                "*.fail ident filter=fail\n");
    tree.file(".vok/config", "[filter \"up\"]\n\tclean = tr a-z A-Z\n"
                             "[filter \"fail\"]\n\tclean = cat >/dev/null; exit 3\n");
    fresh_attributes();

    // Markers (and a CRLF) cut by the boundary of the pieces the file is
    // read in, 128 KiB, at each offset around it.
    const size_t piece = size_t(1) << 17;
    std::vector<std::string> contents;
    const std::string marker = "$Id: 0123 $\r\n";
    for (size_t before = 0; before <= marker.size(); before++) {
        // The first before bytes of the 13-byte marker end the first piece. At 12 the cut falls
        // between CR and LF, at 0 the marker opens the second piece, and at 13 it ends exactly on
        // the boundary.
        std::string data(piece - before, 'x');
        // Neither marker in this tail may collapse: a line end breaks the first, and the second is
        // still open when the content ends.
        data += marker + "tail $Id: kept\nopen $Id: at the end";
        contents.push_back(data);
    }
    contents.push_back(std::string(piece + 10, 'y'));
    // The value runs across three piece boundaries, so the collapse state has to last over four
    // reads. With line endings left alone, 393230 bytes shrink to the 11 of "$Id$\n$Id$\r\n".
    std::string long_line = "$Id: " + std::string(3 * piece, 'v') + " $\n$Id$\r\n";
    contents.push_back(long_line);

    const char *const paths[] = {"x.ident", "x.both", "x.up", "x.fail"};
    testing::internal::CaptureStderr();
    for (const char *path : paths) {
        for (const std::string &data : contents) {
            // The trace shows the 40 bytes around the boundary. substr throws when its start lies
            // past the end, so each content needs at least piece - 20 bytes.
            SCOPED_TRACE(testing::Message() << path << ": " << data.size() << " bytes, "
                                            << testing::PrintToString(data.substr(piece - 20, 40)));
            text_buf whole;
            tbuf_scope whole_scope(whole);
            std::string expected = conv_for_repository(path, data.data(), data.size(), &whole, 0)
                                       ? text_of(whole)
                                       : data;
            // The file is named "in" for every round; path is only used to choose the rules and
            // need not exist.
            tree.file("in", data);
            std::string file_path = tree.dir.at("in");
            int fd = win_open_path(file_path.c_str(), O_RDONLY, 0);
            ASSERT_GE(fd, 0);
            odb_piece_reader reader{};
            int how = conv_stream_for_repository(path, fd, data.size(), 0, &reader);
            // The reader must not be used after this answer: it was either not filled in or
            // already released, once counting showed that no byte was dropped.
            if (how == odb_stream_unchanged) {
                EXPECT_EQ(expected, data);
            } else {
                ASSERT_EQ(how, odb_stream_converted);
                // All four paths have ident, so this length comes from a full counting pass, after
                // which the reader was restarted.
                EXPECT_EQ(reader.length, expected.size());
                std::string streamed = produced(&reader);
                EXPECT_EQ(streamed, expected);
                // Again from the start, as a write after the hash reads it.
                EXPECT_EQ(produced(&reader), streamed);
                reader.release(reader.data);
            }
            // Releasing the reader closes only a spooled temporary file. The descriptor opened
            // above stays with the test, which closes it after the last read.
            compat_close_descriptor(fd);
        }
    }
    testing::internal::GetCapturedStderr();
}

} // namespace
