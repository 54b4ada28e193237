#include "exchange/pkt_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/report/report.h"
#include "base/testing/file_text.h"
#include "base/testing/shell_command.h"

namespace {

// Encodes each payload (given as a python literal expression) with an
// independent encoder of the four-hex-digit length format.
std::string python_encode(const std::string &payload_expression)
{
    std::string command = "python3 -c \"import sys; p = " + payload_expression +
                          "; sys.stdout.write('%04x' % (len(p) + 4) + p)\"";
    test_support::shell_result encoded = test_support::run_shell(command);
    EXPECT_EQ(encoded.status, 0) << command;
    return encoded.output;
}

struct format_case {
    const char *python;  // the payload for the reference encoder
    std::string payload; // the same payload, given to "%s"
};

} // namespace

TEST(PktFormat, MatchesReferenceEncoderAcrossDigitBoundaries)
{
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
    EXPECT_EQ(std::string(buffer.data, buffer.length), "0010have abc 42\n00000009done\n");
}

TEST(PktFormat, OverlongPayloadIsFatal)
{
    std::string payload(996, 'z');
    text_buf buffer;
    EXPECT_EXIT(pkt_append_fmt(&buffer, "%s", payload.c_str()), testing::ExitedWithCode(128),
                "fatal: .*too long");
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
    close(fds[1]);
    EXPECT_EQ(test_support::read_all(fds[0]),
              python_encode("'shallow ' + '0123456789' * 4 + '\\n'") + "0000raw");
}

TEST(PktWrite, WriteFailureIsFatal)
{
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EXIT(pkt_write_flush(fd), testing::ExitedWithCode(128), "fatal: write error");
    close(fd);
}
