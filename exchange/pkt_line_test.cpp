/*
 * Checks packet lines against an encoder written in python, so that a mistake shared by the writer
 * and the reader cannot hide itself. The writing tests compare produced bytes with python_encode;
 * the reading tests put literal or python_stream bytes into a pipe through pipe_with and read them
 * back. Calls that end the program are run with EXPECT_EXIT in a child process, which lets the
 * test go on and look at the status and message. The tests need python3 and a shell.
 */
#include "exchange/pkt_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/report/report.h"
#include "base/testing/file_text.h"
#include "base/testing/shell_command.h"

namespace {

// Encodes each payload (given as a python literal expression) with an
// independent encoder of the four-hex-digit length format.
std::string python_encode(const std::string &payload_expression)
{
    // The expression sits inside a double-quoted shell argument, so it must use single quotes. In
    // python the % operator binds tighter than +, so the length is formatted before the payload is
    // joined on.
    std::string command = "python3 -c \"import sys; p = " + payload_expression +
                          "; sys.stdout.write('%04x' % (len(p) + 4) + p)\"";
    test_support::shell_result encoded = test_support::run_shell(command);
    EXPECT_EQ(encoded.status, 0) << command;
    return encoded.output;
}

// Both fields must describe the same bytes; a line feed is escaped twice in the python text so
// that python, not C++, turns it into one character.
struct format_case {
    const char *python;  // the payload for the reference encoder
    std::string payload; // the same payload, given to "%s"
};

} // namespace

TEST(PktFormat, MatchesReferenceEncoderAcrossDigitBoundaries)
{
    // The sizes sit on both sides of each change in digit count: 11 bytes make 15, hex f, and 12
    // make 16, hex 10; 251 make ff and 252 make 100.
    const format_case cases[] = {
        {"''", ""},
        {"'a'", "a"},
        {"'want 0123\\n'", "want 0123\n"},
        {"'x' * 11", std::string(11, 'x')},   // total 15: one digit
        {"'x' * 12", std::string(12, 'x')},   // total 16: two digits
        {"'y' * 251", std::string(251, 'y')}, // total 255
        {"'y' * 252", std::string(252, 'y')}, // total 256: three digits
        {"'z' * 995", std::string(995, 'z')}, // the largest: 03e7
    };
    for (const format_case &c : cases) {
        SCOPED_TRACE(c.python);
        text_buf buffer;
        tbuf_scope scope(buffer);
        // Text already in the buffer shows that appending adds behind it instead of replacing it.
        tbuf_append_text(&buffer, "keep");
        pkt_append_fmt(&buffer, "%s", c.payload.c_str());
        EXPECT_EQ(std::string(buffer.data, buffer.length), "keep" + python_encode(c.python));
    }
}

TEST(PktFormat, LargestPayloadHasLengthField03e7)
{
    text_buf buffer;
    tbuf_scope scope(buffer);
    pkt_append_fmt(&buffer, "%s", std::string(995, 'q').c_str());
    // 995 payload bytes and 4 length bytes make 999, which is hex 3e7.
    ASSERT_EQ(buffer.length, 999u);
    EXPECT_EQ(std::string(buffer.data, 4), "03e7");
}

TEST(PktFormat, FormatsArgumentsAndAppendsPacketsInOrder)
{
    text_buf buffer;
    tbuf_scope scope(buffer);
    pkt_append_fmt(&buffer, "have %s %d\n", "abc", 42);
    pkt_append_flush(&buffer);
    pkt_append_fmt(&buffer, "done\n");
    // The first payload has 12 bytes, giving 16 or 0010, and the last has 5, giving 0009; the
    // flush packet between them is the bare 0000.
    EXPECT_EQ(std::string(buffer.data, buffer.length), "0010have abc 42\n00000009done\n");
}

TEST(PktFormat, OverlongPayloadIsFatal)
{
    // One byte more than the largest payload allowed.
    std::string payload(996, 'z');
    text_buf buffer;
    EXPECT_EXIT(pkt_append_fmt(&buffer, "%s", payload.c_str()), testing::ExitedWithCode(128),
                "fatal: .*too long");
    // The text is refused while being formatted, before anything reaches descriptor 1.
    EXPECT_EXIT(pkt_write_fmt(1, "%s%s", payload.c_str(), payload.c_str()),
                testing::ExitedWithCode(128), "too long");
}

TEST(PktWrite, WritesPacketsFlushAndRawBytes)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pkt_write_fmt(fds[1], "shallow %s\n", "0123456789012345678901234567890123456789");
    pkt_write_flush(fds[1]);
    EXPECT_EQ(pkt_write_full(fds[1], "raw", 3), 3u);
    EXPECT_EQ(pkt_write_full(fds[1], "", 0), 0u);
    // read_all can only see the end of the stream once the write end is closed.
    close(fds[1]);
    EXPECT_EQ(test_support::read_all(fds[0]),
              python_encode("'shallow ' + '0123456789' * 4 + '\\n'") + "0000raw");
}

TEST(PktWrite, WriteFailureIsFatal)
{
    // A descriptor opened for reading only makes the write fail without needing a broken pipe or a
    // full disk.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EXIT(pkt_write_flush(fd), testing::ExitedWithCode(128), "fatal: write error");
    close(fd);
}

namespace {

// The packets python3 writes for a list of payloads (python literals;
// None stands for a flush packet), behind raw bytes of its own.
std::string python_stream(const std::string &items, const std::string &raw = "b''")
{
    std::string command =
        "python3 -c \"import sys; out = sys.stdout.buffer\n"
        "for p in [" + items + "]:\n"
        "    out.write(b'0000' if p is None else b'%04x' % (len(p) + 4) + p)\n"
        "out.write(" + raw + ")\"";
    test_support::shell_result made = test_support::run_shell(command);
    EXPECT_EQ(made.status, 0) << command;
    return made.output;
}

// Everything is written before anyone reads, so the bytes must fit into the pipe's own buffer; the
// largest stream used here is 1000 bytes. The caller closes the returned read end, and -1 means
// that no pipe could be made.
int pipe_with(const std::string &bytes)
{
    int fds[2];
    if (pipe(fds))
        return -1;
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // With the write end closed, a reader that wants more bytes gets an end of input instead of
    // blocking, which the hung-up cases depend on.
    close(fds[1]);
    return fds[0];
}

struct read_case {
    const char *name;
    std::string stream;   // the bytes on the wire
    size_t buffer_size;   // the reader's buffer
    int exit_status;      // 0: reads; else the fatal status
    const char *message;  // part of the fatal message
    std::vector<std::string> payloads; // what reads back, "" for a flush or 0004
};

} // namespace

TEST(PktRead, FramesFromAnIndependentWriter)
{
    // Payloads of 99 and 100 bytes for a 100-byte buffer test the room kept for the NUL. The
    // 996-byte case shows that the limit for formatted packets does not bind the reader.
    const read_case cases[] = {
        {"flush", "0000", 100, 0, "", {""}},
        {"empty packet reads like a flush", "0004", 100, 0, "", {""}},
        {"one byte", python_stream("b'x'"), 100, 0, "", {"x"}},
        {"upper-case digits", "000Aabcdef", 100, 0, "", {"abcdef"}},
        {"mixed run", python_stream("b'want 1\\n', None, b'done\\n'"), 100, 0, "",
         {"want 1\n", "", "done\n"}},
        {"payload of buffer size - 1", python_stream("b'z' * 99"), 100, 0, "",
         {std::string(99, 'z')}},
        {"995 bytes", python_stream("b'q' * 995"), 1000, 0, "", {std::string(995, 'q')}},
        {"996 bytes", python_stream("b'q' * 996"), 1000, 0, "", {std::string(996, 'q')}},
        {"payload of buffer size", python_stream("b'z' * 100"), 100, 128, "bad line length", {}},
        {"length 1", "0001", 100, 128, "bad line length", {}},
        {"length 2", "0002", 100, 128, "bad line length", {}},
        {"length 3", "0003", 100, 128, "bad line length", {}},
        {"not hex", "00g4", 100, 128, "bad line length character: 00g4", {}},
        {"short length", "00", 100, 128, "hung up", {}},
        {"short payload", "0009ab", 100, 128, "hung up", {}},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = pipe_with(c.stream);
        ASSERT_GE(fd, 0);
        if (c.exit_status) {
            std::vector<char> buffer(c.buffer_size);
            // The read happens in the child process, which is expected to exit with the given
            // status.
            EXPECT_EXIT(pkt_read_one(fd, buffer.data(), buffer.size()),
                        testing::ExitedWithCode(c.exit_status), c.message);
        } else {
            // One read per expected payload, so a packet that took too many or too few bytes would
            // spoil the next one.
            for (const std::string &expected : c.payloads) {
                std::vector<char> buffer(c.buffer_size);
                size_t length = pkt_read_one(fd, buffer.data(), buffer.size());
                EXPECT_EQ(std::string(buffer.data(), length), expected);
                EXPECT_EQ(buffer[length], '\0');
            }
        }
        close(fd);
    }
}

TEST(PktRead, FirstPacketTellsAnAbsentSideFromAShortOne)
{
    struct first_case {
        const char *name;
        std::string stream;
        long expected;       // the result, when it is not fatal
        const char *message; // part of the fatal message, or null
    };
    // An empty stream gives -1 and a flush gives 0, which callers must be able to tell apart. A
    // single digit already counts as a started packet, so its end is fatal.
    const first_case cases[] = {
        {"nothing at all", "", -1, nullptr},
        {"a packet", python_stream("b'abc'"), 3, nullptr},
        {"a flush", "0000", 0, nullptr},
        {"one digit, then the end", "0", 0, "hung up"},
        {"short payload", "0009ab", 0, "hung up"},
    };
    for (const first_case &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = pipe_with(c.stream);
        ASSERT_GE(fd, 0);
        char buffer[100];
        if (c.message)
            EXPECT_EXIT(pkt_read_first(fd, buffer, sizeof(buffer)), testing::ExitedWithCode(128),
                        c.message);
        else
            EXPECT_EQ(pkt_read_first(fd, buffer, sizeof(buffer)), c.expected);
        close(fd);
    }
}

TEST(PktTake, ParsesPacketsFromMemory)
{
    struct take_case {
        const char *name;
        std::string bytes;
        long result;
        std::string payload;
        size_t consumed;
    };
    // The failing cases expect zero bytes consumed. In the last one, 0010 announces 16 bytes but
    // only 9 are there, so the result is -2 and not -1.
    const take_case cases[] = {
        {"flush", "0000rest", 0, "", 4},
        {"packet", python_stream("b'have'", "b'tail'"), 4, "have", 8},
        {"upper case", "0006AB", 2, "AB", 6},
        {"fewer than four bytes", "000", -1, "", 0},
        {"bad digit", "0x05a", -1, "", 0},
        {"length 1", "0001", -1, "", 0},
        {"length 3", "0003abc", -1, "", 0},
        {"longer than what is left", "0010short", -2, "", 0},
    };
    for (const take_case &c : cases) {
        SCOPED_TRACE(c.name);
        text_buf out;
        tbuf_scope scope(out);
        const char *cursor = c.bytes.data();
        size_t remaining = c.bytes.size();
        EXPECT_EQ(pkt_take_from_buffer(&out, &cursor, &remaining), c.result);
        EXPECT_EQ(std::string(out.data, out.length), c.payload);
        // Cursor and remaining count are checked separately, since a caller's loop relies on both
        // moving by the same amount.
        EXPECT_EQ(static_cast<size_t>(cursor - c.bytes.data()), c.consumed);
        EXPECT_EQ(remaining, c.bytes.size() - c.consumed);
    }
}
