/*
 * Drives the growable byte strings from their initial unallocated state through growth, editing,
 * splitting, template expansion and reading, and compares the outcome with tables of expected
 * texts. Small helpers own the buffers and temporary files, so cases mostly reduce to filling a
 * buffer, making one call and checking text, length and terminator. The tests share nothing but
 * the read-only empty text, whose address serves to recognise a buffer that owns no memory. Fatal
 * paths run in a child process, which must exit with status 128 and print a matching message, so
 * the parent's buffers stay usable afterwards.
 */
#include "base/text/text_buf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/report/memory.h"
#include "base/testing/test_support.h"

namespace {

std::string text_of(const text_buf &buffer)
{
    // Built from the length and not from the terminator, so NUL bytes inside the text take part in
    // the comparisons.
    return std::string(buffer.data, buffer.length);
}

// A buffer holding text, released at the end of the test.
struct held_buf {
    text_buf buffer;
    // Declared after buffer because members are destroyed in reverse order: the scope frees the
    // data while the buffer it refers to still exists. The scope cannot be copied, which keeps
    // held_buf from being copied too, so two holders never free one allocation.
    tbuf_scope scope{buffer};
    explicit held_buf(const std::string &text = "")
    {
        // An empty text appends nothing, which leaves the buffer on the shared empty text with
        // capacity 0. Tests rely on this to start from an unallocated buffer.
        if (!text.empty())
            tbuf_append(&buffer, text.data(), text.size());
    }
};

// A temporary stream holding the given bytes, positioned at the start.
FILE *stream_holding(const std::string &bytes)
{
    FILE *stream = tmpfile();
    EXPECT_NE(stream, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), stream);
    // Needed between writing and reading on one stream; without it the reads would start at the
    // end of the bytes.
    rewind(stream);
    return stream;
}

// A file under the temporary directory, removed at the end of the test.
struct temp_file {
    std::string path;
    explicit temp_file(const std::string &bytes)
    {
        // The object's address tells apart files alive at the same time in this process, and the
        // random number varies the name further when an address is used again.
        path = (std::filesystem::temp_directory_path() /
                ("vok-tbuf-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
                 std::to_string(rand())))
                   .string();
        // Binary mode keeps line ends as given, so the byte counts in the read tests match the
        // content on every platform.
        FILE *file = fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), file);
        // Closing flushes the bytes to the file, which must happen before a test opens the same
        // path for reading.
        fclose(file);
    }
    ~temp_file() { std::filesystem::remove(path); }
};

} // namespace

TEST(TextBufSetup, FreshBufferPointsAtTheSharedEmptyText)
{
    text_buf buffer;
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(buffer.data, tbuf_empty_text);
    EXPECT_EQ(buffer.data[0], '\0');

    tbuf_free_data(&buffer); // frees nothing
    EXPECT_EQ(buffer.data, tbuf_empty_text);

    // Starts at a value other than 0 so that the check below proves the call wrote the length even
    // with nothing to hand over.
    size_t length = 99;
    EXPECT_EQ(tbuf_take_data(&buffer, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer.data, tbuf_empty_text);

    // Operations that leave the text empty never write the shared text.
    tbuf_clear(&buffer);
    tbuf_trim_both(&buffer);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(tbuf_empty_text[0], '\0');
}

TEST(TextBufSetup, HintReservesAndTakeDataHandsOverTheText)
{
    text_buf buffer;
    tbuf_setup(&buffer, 100);
    // 100 bytes of text plus the NUL; the hint counts text only.
    EXPECT_GE(buffer.capacity, 101u);
    EXPECT_NE(buffer.data, tbuf_empty_text);
    EXPECT_EQ(buffer.data[0], '\0');
    tbuf_append_text(&buffer, "hello");

    size_t length = 0;
    char *taken = tbuf_take_data(&buffer, &length);
    EXPECT_STREQ(taken, "hello");
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(buffer.data, tbuf_empty_text);
    // After the hand-over the block belongs to the caller. The buffer is back on the empty text
    // and needs no release of its own.
    free(taken);
}

TEST(TextBufGrowth, CapacityFollowsTheGrowthRule)
{
    // The argument of one reservation and the exact capacity expected after it. The steps run in
    // order on one buffer, so each starts from the capacity the previous one left.
    struct step {
        size_t extra;
        uint32_t capacity_after;
    };
    // Each reservation is made on a buffer holding 10 bytes after the first.
    const step steps[] = {
        {1, 24},   // first allocation: max(0 + 1 + 1, (0 + 16) * 3 / 2)
        {13, 24},  // 10 + 13 + 1 = 24 fits
        {14, 60},  // 25 needed: (24 + 16) * 3 / 2
        {49, 60},  // 60 fits
        {50, 114}, // 61 needed: (60 + 16) * 3 / 2
        {500, 511} // the need is larger than the grown size
    };
    held_buf held;
    text_buf &buffer = held.buffer;
    for (const step &each : steps) {
        tbuf_reserve(&buffer, each.extra);
        EXPECT_EQ(buffer.capacity, each.capacity_after) << "extra " << each.extra;
        // True only after the first step. The 10 bytes and their NUL fit in the 24 already
        // allocated, so filling the buffer does not disturb the expected capacities.
        if (!buffer.length)
            tbuf_append_text(&buffer, "0123456789");
        EXPECT_EQ(buffer.data[buffer.length], '\0');
    }
    EXPECT_EQ(text_of(buffer), "0123456789");
}

// Both cases need exactly 2^32 bytes, one more than 32 bits can hold: 0 + 4294967295 + 1 in the
// first, and 10 + 4294967285 + 1 in the second, where the existing text has to be counted too.
TEST(TextBufGrowth, SizesPast32BitsAreFatal)
{
    EXPECT_EXIT(
        {
            text_buf buffer;
            tbuf_reserve(&buffer, UINT32_MAX);
        },
        testing::ExitedWithCode(128), "too large");
    EXPECT_EXIT(
        {
            text_buf buffer;
            tbuf_append_text(&buffer, "0123456789");
            tbuf_reserve(&buffer, UINT32_MAX - 10);
        },
        testing::ExitedWithCode(128), "too large");
}

TEST(TextBufSetup, AdoptTakesOverAndTerminates)
{
    {
        // The buffer starts with a text of its own, so adopting has to replace an earlier
        // allocation.
        held_buf held("old text");
        char *block = mem_dup_text("hello");
        // 5 bytes of text and the NUL fill the 6 allocated bytes exactly, so the block is kept
        // where it is and the pointer comparison below holds.
        tbuf_adopt(&held.buffer, block, 5, 6);
        EXPECT_EQ(held.buffer.data, block);
        EXPECT_EQ(held.buffer.capacity, 6u);
        EXPECT_EQ(text_of(held.buffer), "hello");
    }
    {
        // No room for the NUL: the block is grown.
        held_buf held;
        char *block = static_cast<char *>(mem_alloc(4));
        memcpy(block, "abcd", 4);
        // Length equals allocation, so terminating needs a fifth byte. Growing may move the block,
        // which is why the pointer is not compared here.
        tbuf_adopt(&held.buffer, block, 4, 4);
        EXPECT_GE(held.buffer.capacity, 5u);
        EXPECT_EQ(held.buffer.data[4], '\0');
        EXPECT_EQ(text_of(held.buffer), "abcd");
    }
}

TEST(TextBufSetup, SetLengthBeyondTheAllocationIsFatal)
{
    // A new buffer has capacity 0, so even length 1 lies outside it. Failing here also protects
    // the shared empty text from being written.
    EXPECT_EXIT(
        {
            text_buf buffer;
            tbuf_set_length(&buffer, 1);
        },
        testing::ExitedWithCode(128), "beyond");
    held_buf held("abc");
    tbuf_set_length(&held.buffer, 1);
    EXPECT_EQ(text_of(held.buffer), "a");
    EXPECT_EQ(held.buffer.data[1], '\0');
}

TEST(TextBufAppend, AppendsBytesTextsAndOwnRanges)
{
    held_buf held;
    text_buf &buffer = held.buffer;
    // The explicit count carries the NUL in the middle and the 'c' after it; a call that measured
    // the text would stop after "ab".
    tbuf_append(&buffer, "ab\0c", 4);
    tbuf_append_byte(&buffer, 'd');
    tbuf_append_text(&buffer, "ef");
    EXPECT_EQ(text_of(buffer), std::string("ab\0cdef", 7));

    // Fill the allocation so that copying the whole text must reallocate.
    tbuf_set_length(&buffer, 0);
    std::string full(buffer.capacity - 1, 'x');
    // A distinct first byte marks where each copy begins, so a copy taken from a wrong offset
    // would show among the equal 'x' bytes.
    full[0] = 'S';
    tbuf_append(&buffer, full.data(), full.size());
    EXPECT_EQ(tbuf_available(&buffer), 0u);
    // The source lies inside the buffer that has to grow. Passing an offset instead of a pointer
    // lets the source be found again after the allocation has moved.
    tbuf_append_own_range(&buffer, 0, buffer.length);
    EXPECT_EQ(text_of(buffer), full + full);

    tbuf_append_own_range(&buffer, 1, 2);
    EXPECT_EQ(text_of(buffer), full + full + "xx");
    // The range starts at the last byte and asks for two, so it ends one past the text.
    EXPECT_EXIT(tbuf_append_own_range(&buffer, buffer.length - 1, 2),
                testing::ExitedWithCode(128), "outside");
}

TEST(TextBufAppend, PercentEscapedDoublesEveryPercent)
{
    held_buf source("50% of %s%");
    held_buf target("> ");
    // The source has three percent signs, including the last byte, and each comes out doubled. The
    // "> " already in the target shows that the result is appended.
    tbuf_append_percent_escaped(&target.buffer, &source.buffer);
    EXPECT_EQ(text_of(target.buffer), "> 50%% of %%s%%");
}

TEST(TextBufPrintf, FormatsInPlaceAndRetriesOnceWhenShort)
{
    held_buf held;
    text_buf &buffer = held.buffer;
    tbuf_printf(&buffer, "%s-%d", "id", 42);
    EXPECT_EQ(text_of(buffer), "id-42");

    // Exactly as much as is free fits in the first pass; one more does not.
    std::string fill(tbuf_available(&buffer), 'f');
    // Fills the free bytes exactly. Nothing is left free afterwards, which shows that the text and
    // its NUL went into the existing room without growth.
    tbuf_printf(&buffer, "%s", fill.c_str());
    EXPECT_EQ(text_of(buffer), "id-42" + fill);
    EXPECT_EQ(tbuf_available(&buffer), 0u);

    std::string longer(300, 'L');
    // 304 bytes are formatted with no room free, so the arguments have to be formatted a second
    // time after growing. The number after the long text would come out wrong if the second pass
    // reused an argument list already consumed.
    tbuf_printf(&buffer, "<%s|%d>", longer.c_str(), 7);
    EXPECT_EQ(text_of(buffer), "id-42" + fill + "<" + longer + "|7>");
    EXPECT_EQ(buffer.data[buffer.length], '\0');

    text_buf empty;
    tbuf_scope release(empty);
    // Formatting to nothing must still leave a terminated empty text. Capacity is not checked, as
    // the buffer may or may not have allocated.
    tbuf_printf(&empty, "%s", "");
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(empty.data[0], '\0');
}

TEST(TextBufEdit, ReplaceCutAndInsert)
{
    enum op_kind { replace, cut, insert };
    // One edit and its result. The remove count is used by replace and cut, the bytes by replace
    // and insert.
    struct edit_case {
        const char *start;
        op_kind kind;
        size_t position;
        size_t remove;
        const char *bytes;
        const char *expected;
    };
    // The rows cover replacements shorter, equal and longer than what they remove, both ends of
    // the text, and an insertion into a buffer that owns nothing. In the long replacement in
    // "abc", the tail "c" must move right before the new bytes cover its place.
    const edit_case cases[] = {
        {"hello world", replace, 6, 5, "there", "hello there"},
        {"hello world", replace, 0, 5, "bye", "bye world"},
        {"hello world", replace, 5, 0, ",", "hello, world"},
        {"hello world", replace, 0, 11, "", ""},
        {"abc", replace, 3, 0, "def", "abcdef"},
        {"abc", replace, 1, 1, "XYZXYZXYZXYZXYZXYZXYZXYZXYZ", "aXYZXYZXYZXYZXYZXYZXYZXYZXYZc"},
        {"abcdef", cut, 2, 2, nullptr, "abef"},
        {"abcdef", cut, 4, 2, nullptr, "abcd"},
        {"abcdef", cut, 6, 0, nullptr, "abcdef"},
        {"abcdef", insert, 0, 0, ">>", ">>abcdef"},
        {"abcdef", insert, 3, 0, "-", "abc-def"},
        {"", insert, 0, 0, "new", "new"},
    };
    for (const edit_case &each : cases) {
        held_buf held(each.start);
        text_buf &buffer = held.buffer;
        switch (each.kind) {
        case replace:
            tbuf_replace_range(&buffer, each.position, each.remove, each.bytes, strlen(each.bytes));
            break;
        case cut:
            // Cut rows have null bytes, so their length must not be measured; strlen is called
            // only in the other two cases.
            tbuf_cut_range(&buffer, each.position, each.remove);
            break;
        case insert:
            tbuf_insert_at(&buffer, each.position, each.bytes, strlen(each.bytes));
            break;
        }
        EXPECT_EQ(text_of(buffer), each.expected) << each.start << " at " << each.position;
        EXPECT_EQ(buffer.data[buffer.length], '\0');
    }
}

TEST(TextBufEdit, RangeChecksAreFatal)
{
    held_buf held("abcdef");
    text_buf *buffer = &held.buffer;
    // SIZE_MAX + 2 wraps round to 1, which would look like a valid end inside the six bytes. The
    // sum therefore has to be checked for overflow before it is compared with the length.
    EXPECT_EXIT(tbuf_replace_range(buffer, SIZE_MAX, 2, "x", 1), testing::ExitedWithCode(128),
                "overflows");
    // Position 6, the end of the text, is still allowed and would append; 7 is the first one
    // refused.
    EXPECT_EXIT(tbuf_insert_at(buffer, 7, "x", 1), testing::ExitedWithCode(128), "beyond");
    // 4 + 3 is 7, one byte past the end; the range is refused and not shortened to fit.
    EXPECT_EXIT(tbuf_cut_range(buffer, 4, 3), testing::ExitedWithCode(128), "runs past");
}

TEST(TextBufEdit, TrimsDropWhiteSpace)
{
    struct trim_case {
        const char *start;
        const char *end_trimmed;
        const char *start_trimmed;
        const char *both_trimmed;
    };
    // The first row has all six white-space characters of the C locale at its ends and a blank
    // inside that must stay. The white-space-only row must stop at the edge of the text, and the
    // empty row runs on a buffer that owns nothing.
    const trim_case cases[] = {
        {" \t a b \r\n\v\f", " \t a b", "a b \r\n\v\f", "a b"},
        {"plain", "plain", "plain", "plain"},
        {" \n ", "", "", ""},
        {"", "", "", ""},
    };
    for (const trim_case &each : cases) {
        // Trimming changes the buffer in place, so each of the three calls gets its own copy of
        // the start text.
        held_buf end(each.start), start(each.start), both(each.start);
        tbuf_trim_end(&end.buffer);
        tbuf_trim_start(&start.buffer);
        tbuf_trim_both(&both.buffer);
        EXPECT_EQ(text_of(end.buffer), each.end_trimmed);
        EXPECT_EQ(text_of(start.buffer), each.start_trimmed);
        EXPECT_EQ(text_of(both.buffer), each.both_trimmed);
        EXPECT_EQ(end.buffer.data[end.buffer.length], '\0');
        EXPECT_EQ(start.buffer.data[start.buffer.length], '\0');
        EXPECT_EQ(both.buffer.data[both.buffer.length], '\0');
    }
}

TEST(TextBufCompare, OrdersByBytesThenLength)
{
    struct compare_case {
        std::string a, b;
        int sign;
    };
    // The 0xff row requires bytes to be compared as unsigned: as signed characters 0xff would be
    // negative and order before 0x01. The last row differs only after a NUL, so a comparison that
    // stops at NUL would call the two equal.
    const compare_case cases[] = {
        {"ab", "abc", -1}, {"abc", "ab", 1},   {"abc", "abc", 0},
        {"", "", 0},       {"", "a", -1},      {"b", "abc", 1},
        {"a\xff", "a\x01", 1}, {std::string("a\0b", 3), std::string("a\0c", 3), -1},
    };
    for (const compare_case &each : cases) {
        held_buf a(each.a), b(each.b);
        int result = tbuf_compare(&a.buffer, &b.buffer);
        // Reduced to -1, 0 or 1, because memcmp promises only the sign of its result.
        EXPECT_EQ((result > 0) - (result < 0), each.sign) << each.a << " vs " << each.b;
    }
    held_buf ab("ab"), abc("abc");
    // When one text is the start of the other the length decides, and the result is then exactly
    // -1 or 1.
    EXPECT_EQ(tbuf_compare(&ab.buffer, &abc.buffer), -1);
    EXPECT_EQ(tbuf_compare(&abc.buffer, &ab.buffer), 1);
}

TEST(TextBufSplit, SegmentsKeepTheirDelimiter)
{
    struct split_case {
        const char *text;
        std::vector<std::string> segments;
    };
    // A delimiter at the end adds no empty segment, so "a=b=" gives two pieces, while "==" gives
    // two pieces of one byte each. An empty text gives no pieces.
    const split_case cases[] = {
        {"a=b=c", {"a=", "b=", "c"}},
        {"a=b=", {"a=", "b="}},
        {"==", {"=", "="}},
        {"no delimiter", {"no delimiter"}},
        {"", {}},
        {"1=2=3=4=5=6=7", {"1=", "2=", "3=", "4=", "5=", "6=", "7"}},
    };
    for (const split_case &each : cases) {
        held_buf held(each.text);
        text_buf **vector = tbuf_split_at(&held.buffer, '=');
        std::vector<std::string> got;
        // The null entry ends the walk. For the empty text it is the first entry, so the array
        // itself must exist even with no segments.
        for (text_buf **piece = vector; *piece; piece++) {
            got.push_back(text_of(**piece));
            EXPECT_EQ((*piece)->data[(*piece)->length], '\0');
        }
        EXPECT_EQ(got, each.segments) << each.text;
        tbuf_free_vector(vector);
    }
}

namespace {

// Expands %n to "NAME" and %w to "WORLD" (consuming 1 character), %long to
// "LONG" (consuming 4), and nothing else.
size_t test_expander(text_buf *buffer, const char *placeholder, void *data)
{
    // The caller's data pointer must refer to an int, which is raised on each call.
    ++*static_cast<int *>(data);
    // The comparison stops at the template's NUL, so a remainder shorter than four characters is
    // not read past its end.
    if (!strncmp(placeholder, "long", 4)) {
        tbuf_append_text(buffer, "LONG");
        return 4;
    }
    if (*placeholder == 'n') {
        tbuf_append_text(buffer, "NAME");
        return 1;
    }
    if (*placeholder == 'w') {
        tbuf_append_text(buffer, "WORLD");
        return 1;
    }
    // Also reached for a '%' at the end of the template, where the placeholder is just the NUL.
    // The caller then keeps the '%' and goes on with the character after it.
    return 0;
}

} // namespace

TEST(TextBufTemplate, ExpandsPlaceholdersThroughTheCallback)
{
    struct template_case {
        const char *text;
        const char *expected;
    };
    // "%%" is taken as a pair before the callback is asked. In "%%n" the pair gives '%' and the n
    // is plain text; in "%%%n" the pair gives '%' and the third sign begins "%n", giving "%NAME".
    const template_case cases[] = {
        {"hello %w", "hello WORLD"},
        {"100%%", "100%"},
        {"%%n", "%n"},
        {"%n%w%long!", "NAMEWORLDLONG!"},
        {"end %", "end %"},
        {"%", "%"},
        {"%x and %nx", "%x and NAMEx"},
        {"%%%n", "%NAME"},
        {"no placeholder", "no placeholder"},
    };
    for (const template_case &each : cases) {
        held_buf held("> ");
        int calls = 0;
        tbuf_expand_template(&held.buffer, each.text, test_expander, &calls);
        EXPECT_EQ(text_of(held.buffer), std::string("> ") + each.expected) << each.text;
    }
}

TEST(TextBufTemplate, TableCallbackMatchesPlaceholderPrefixes)
{
    // The first entry that is a prefix of the placeholder wins, so "name" has to stand before "n".
    // With this order "%name" gives "vok", while "%nope" matches "n" and leaves "ope" as plain
    // text, giving "Nope".
    tbuf_expand_entry table[] = {
        {"name", "vok"},
        {"n", "N"},
        {"nil", nullptr},
        {"", "never"},
        {"after", "never"},
    };
    held_buf held;
    tbuf_expand_template(&held.buffer, "%name/%nil/%nope/%after/%q", tbuf_expand_from_table,
                         table);
    // "%nil" is caught by the earlier "n" entry; "%after" lies past the end.
    EXPECT_EQ(text_of(held.buffer), "vok/Nil/Nope/%after/%q");

    // A null value is not the end of the table: "%x" is consumed and expands to nothing. Only a
    // null or empty placeholder ends the search, so "%y" stays as written.
    tbuf_expand_entry null_ended[] = {{"x", nullptr}, {nullptr, nullptr}};
    held_buf other;
    tbuf_expand_template(&other.buffer, "[%x][%y]", tbuf_expand_from_table, null_ended);
    EXPECT_EQ(text_of(other.buffer), "[][%y]");
}

TEST(TextBufRead, ReadFdReadsWholeFilesInPasses)
{
    std::string big;
    // Numbered lines make each part of the file different, so a pass that is lost, repeated or put
    // in the wrong place changes the text.
    for (int i = 0; big.size() < 30000; i++)
        big += std::to_string(i) + "\n";
    struct read_case {
        std::string content;
        size_t hint;
    };
    // The hints are absent, far too small and larger than the file. They may change how much room
    // is reserved but must not limit what is read; an empty file returns 0, not -1.
    const read_case cases[] = {
        {big, 0}, {big, 10}, {big, 40000}, {"", 0}, {"short", 0},
    };
    for (const read_case &each : cases) {
        temp_file file(each.content);
        held_buf held("kept:");
        int fd = win_open_path(file.path.c_str(), O_RDONLY | compat_open_binary, 0);
        ASSERT_GE(fd, 0);
        long got = tbuf_read_fd(&held.buffer, fd, each.hint);
        close(fd);
        // The result counts the bytes read by this call, without the 5 bytes of "kept:" already
        // there.
        EXPECT_EQ(got, static_cast<long>(each.content.size()));
        EXPECT_EQ(text_of(held.buffer), "kept:" + each.content);
        EXPECT_EQ(held.buffer.data[held.buffer.length], '\0');
    }
}

TEST(TextBufRead, FailedReadsLeaveTheBufferAsItWas)
{
    held_buf held("previous");
    uint32_t capacity = held.buffer.capacity;
    EXPECT_EQ(tbuf_read_fd(&held.buffer, -1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(text_of(held.buffer), "previous");
    // Room reserved before the failed read may stay, so capacity can grow; only the text has to be
    // unchanged.
    EXPECT_GE(held.buffer.capacity, capacity);

    text_buf fresh;
    EXPECT_EQ(tbuf_read_fd(&fresh, -1, 0), -1);
    // A buffer that owned nothing before the failure gives its reservation back, so a caller that
    // stops here has nothing to free.
    EXPECT_EQ(fresh.capacity, 0u);
    EXPECT_EQ(fresh.data, tbuf_empty_text);

    std::string missing =
        (std::filesystem::temp_directory_path() / "vok-tbuf-no-such-file" / "x").string();
    EXPECT_EQ(tbuf_read_path(&held.buffer, missing.c_str(), 0), -1);
    // errno must still hold the reason for the failed open when the call returns.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(text_of(held.buffer), "previous");
}

TEST(TextBufRead, ReadPathAppendsTheFile)
{
    std::string content("bytes\0and\r\nmore", 15);
    temp_file file(content);
    held_buf held(">");
    // The hint of 4 is below the 15 bytes of the file, and the NUL and the carriage return must
    // arrive unchanged.
    EXPECT_EQ(tbuf_read_path(&held.buffer, file.path.c_str(), 4), 15);
    EXPECT_EQ(text_of(held.buffer), ">" + content);
}

TEST(TextBufRead, ReadStreamAppendsWhatWasRead)
{
    FILE *stream = stream_holding("0123456789");
    held_buf held("<");
    EXPECT_EQ(tbuf_read_stream(&held.buffer, 4, stream), 4u);
    // 100 is an upper limit: 6 bytes remain after the first 4, and the short count reports that.
    EXPECT_EQ(tbuf_read_stream(&held.buffer, 100, stream), 6u);
    EXPECT_EQ(text_of(held.buffer), "<0123456789");

    // Nothing left: a buffer that owned nothing before is released again.
    text_buf fresh;
    EXPECT_EQ(tbuf_read_stream(&fresh, 10, stream), 0u);
    EXPECT_EQ(fresh.capacity, 0u);
    EXPECT_EQ(fresh.data, tbuf_empty_text);
    EXPECT_EQ(tbuf_read_stream(&held.buffer, 10, stream), 0u);
    EXPECT_EQ(text_of(held.buffer), "<0123456789");
    fclose(stream);
}

// Records are read in runs of growing size: records of every length around
// the run sizes, holding the other terminator and NUL bytes, come back whole.
TEST(TextBufRead, RecordsLongerThanOneRun)
{
    // Besides the empty and one-byte records, most lengths come as one below, at and one above a
    // boundary, where a terminator can fall just before, at or just after the end of a run. The
    // last length needs many runs.
    const size_t lengths[] = {0, 1, 79, 80, 81, 335, 336, 337, 4095, 4096, 4097, 70000};
    for (int terminator : {'\n', '\0'}) {
        std::vector<std::string> records;
        std::string bytes;
        for (size_t length : lengths) {
            std::string record;
            for (size_t i = 0; i < length; i++)
                record += "ab\0\nxyz"[i % 7];
            // The pattern holds both newline and NUL. The one used as terminator in this round is
            // replaced, or it would end the record early; the other stays as ordinary data.
            for (char &c : record)
                if (c == static_cast<char>(terminator))
                    c = '-';
            records.push_back(record);
            bytes += record;
            bytes += static_cast<char>(terminator);
        }
        records.push_back("unterminated");
        bytes += "unterminated";
        FILE *stream = stream_holding(bytes);
        held_buf held("stale");
        for (const std::string &record : records) {
            // One buffer serves all the records, so a read must replace the previous text. A long
            // record followed by a short one would reveal leftovers.
            ASSERT_EQ(tbuf_read_line(&held.buffer, stream, terminator), 0) << record.size();
            EXPECT_EQ(std::string(held.buffer.data, held.buffer.length), record)
                << "terminator " << terminator << ", length " << record.size();
        }
        // The unterminated record counted as a success; only the call after it reports the end.
        EXPECT_EQ(tbuf_read_record(&held.buffer, stream, terminator), -1);
        fclose(stream);
    }
}

TEST(TextBufRead, ReadRecordAndLine)
{
    FILE *stream = stream_holding("first\nsecond\n\nlast");
    held_buf held("stale");
    text_buf &buffer = held.buffer;
    // Reading a record keeps the terminator and reading a line drops it. Both replace the earlier
    // text, here "stale".
    EXPECT_EQ(tbuf_read_record(&buffer, stream, '\n'), 0);
    EXPECT_EQ(text_of(buffer), "first\n");
    EXPECT_EQ(tbuf_read_line(&buffer, stream, '\n'), 0);
    EXPECT_EQ(text_of(buffer), "second");
    // An empty line returns 0 with an empty text, so callers must tell the end of the file by the
    // return value and not by the length.
    EXPECT_EQ(tbuf_read_line(&buffer, stream, '\n'), 0);
    EXPECT_EQ(text_of(buffer), "");
    // The last line has no terminator.
    EXPECT_EQ(tbuf_read_line(&buffer, stream, '\n'), 0);
    EXPECT_EQ(text_of(buffer), "last");
    // End of file is already set: nothing is read and the buffer stays.
    EXPECT_EQ(tbuf_read_record(&buffer, stream, '\n'), -1);
    EXPECT_EQ(text_of(buffer), "last");
    EXPECT_EQ(tbuf_read_line(&buffer, stream, '\n'), -1);
    EXPECT_EQ(text_of(buffer), "last");
    fclose(stream);

    // End of file before any byte: -1 with an empty buffer.
    FILE *empty = stream_holding("");
    EXPECT_EQ(tbuf_read_record(&buffer, empty, '\n'), -1);
    EXPECT_EQ(text_of(buffer), "");
    fclose(empty);

    // A NUL terminator, and 0xff bytes that must not pass for end of file.
    FILE *records = stream_holding(std::string("a\0\xff\xfe\0", 5));
    // Five bytes form two records, "a" and the bytes 0xff 0xfe. Treated as a signed char, 0xff
    // would equal the usual EOF value of -1 and cut the second record short.
    EXPECT_EQ(tbuf_read_line(&buffer, records, '\0'), 0);
    EXPECT_EQ(text_of(buffer), "a");
    EXPECT_EQ(tbuf_read_line(&buffer, records, '\0'), 0);
    EXPECT_EQ(text_of(buffer), "\xff\xfe");
    // The NUL that ends the second record does not start another, empty one.
    EXPECT_EQ(tbuf_read_line(&buffer, records, '\0'), -1);
    fclose(records);
}

TEST(TextBufRead, ReadLinkAppendsTheTargetAndKeepsTheBufferOnFailure)
{
    test_support::scratch_dir dir;
    // Longer than the first guess of room, so the read has to grow.
    std::string target(300, 'x');
    // A different tail makes a cut-off target visible. The target need not exist, since a symbolic
    // link just stores its text.
    target += "/end";
    ASSERT_EQ(symlink(target.c_str(), dir.at("link").c_str()), 0);
    held_buf read("to ");
    EXPECT_EQ(tbuf_read_link(&read.buffer, dir.at("link").c_str(), 0), 0);
    EXPECT_EQ(text_of(read.buffer), "to " + target);

    text_buf fresh;
    // Cleared first so that the value checked below can only come from this call.
    errno = 0;
    EXPECT_EQ(tbuf_read_link(&fresh, dir.at("missing").c_str(), 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(fresh.capacity, 0u);
    EXPECT_EQ(fresh.data, tbuf_empty_text);

    held_buf held("text");
    test_support::write_file(dir.at("plain"), "not a link");
    // The path exists but is not a link, so the failure comes from reading it. The hint of 100 may
    // reserve room, yet the text must stay as it was.
    EXPECT_EQ(tbuf_read_link(&held.buffer, dir.at("plain").c_str(), 100), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(text_of(held.buffer), "text");
}
