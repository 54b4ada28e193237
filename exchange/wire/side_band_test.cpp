/*
 * Checks the exact bytes that the side band writes and shows. Packet streams are built by a
 * python3 one-liner rather than by band_send, so the receiver's tests do not depend on the sender.
 * The receiving code runs in a child process over a pipe filled beforehand, and its standard error
 * is compared with the expected screen text, fillers included. The sender's test reads its packets
 * back from a pipe and compares them with bytes that python3 prints.
 */
#include "exchange/wire/side_band.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/testing/child_process.h"
#include "base/testing/shell_command.h"

namespace {

// Side-band packets made by python3: (band, payload) pairs, then a flush.
std::string python_bands(const std::string &pairs)
{
    // The pairs stand inside a double-quoted shell argument, so they must hold no double quote,
    // dollar sign or backquote. Escapes such as \r reach python as written and become bytes there.
    // The added 5 covers the four length digits and the band byte.
    std::string command = "python3 -c \"import sys; out = sys.stdout.buffer\n"
                          "for b, p in [" + pairs + "]:\n"
                          "    out.write(b'%04x' % (len(p) + 5) + bytes([b]) + p)\n"
                          "out.write(b'0000')\"";
    test_support::shell_result made = test_support::run_shell(command);
    EXPECT_EQ(made.status, 0) << command;
    return made.output;
}

// The read end of a pipe that holds the stream (its write end closed), or
// -1.
int pipe_holding(const std::string &stream)
{
    // The whole stream is written before anyone reads, so it must fit in the pipe's buffer or the
    // write would block. Closing the write end lets a reader that runs past the stream see its end
    // instead of waiting.
    int fds[2];
    if (pipe(fds))
        return -1;
    ssize_t written = write(fds[1], stream.data(), stream.size());
    close(fds[1]);
    if (written != static_cast<ssize_t>(stream.size())) {
        close(fds[0]);
        return -1;
    }
    return fds[0];
}

struct received {
    int result;
    std::string data;   // band 1
    std::string errors; // standard error
};

// Runs band_receive in a child over the stream, with TERM as given.
received receive(const std::string &stream, const char *term)
{
    // TERM is changed in the child only, so one case's setting cannot leak into the next. Result
    // and band-1 data come back as one string, such as "0|PACKmore".
    test_support::child_result child = test_support::run_in_child([&]() -> std::string {
        if (term)
            setenv("TERM", term, 1);
        else
            unsetenv("TERM");
        int in = pipe_holding(stream);
        int out[2];
        if (in < 0 || pipe(out))
            return "pipe failed";
        int result = band_receive("test", in, out[1]);
        // The read loop below ends only when every write end is closed; with this one open it
        // would wait forever.
        close(out[1]);
        std::string data;
        char chunk[4096];
        ssize_t got;
        while ((got = read(out[0], chunk, sizeof(chunk))) > 0)
            data.append(chunk, static_cast<size_t>(got));
        return std::to_string(result) + "|" + data;
    });
    // The first bar ends the number, so the data may hold bars itself. When the child answers
    // "pipe failed" there is no bar: the result reads as 0 and the whole message lands in data,
    // which fails the comparison.
    size_t bar = child.output.find('|');
    return {atoi(child.output.substr(0, bar).c_str()), child.output.substr(bar + 1), child.errors};
}

} // namespace

TEST(BandReceive, ShowsProgressLinesAndPassesData)
{
    const std::string blanks = "        ";
    const std::string clear = "\033[K";
    struct band_case {
        const char *name;
        std::string pairs; // python (band, payload) list
        const char *term;
        int result;
        std::string data;
        std::string errors;
    };
    // In the split line, "hal" opens a line and "f\n" continues it, so lead and filler appear
    // once. The packet behind the fatal error must leave no data, which shows that reading stopped
    // there, while the unknown band keeps the "a" that was copied before it.
    const band_case cases[] = {
        {"data only", "(1, b'PACK'), (1, b'more')", "dumb", 0, "PACKmore", ""},
        {"two lines in one packet, blank filler", "(2, b'a\\rb\\r')", "dumb", 0, "",
         "remote: a" + blanks + "\rremote: b" + blanks + "\r"},
        {"clear sequence on a real terminal", "(2, b'counting\\n')", "xterm", 0, "",
         "remote: counting" + clear + "\n"},
        {"no TERM counts as dumb", "(2, b'x\\n')", nullptr, 0, "", "remote: x" + blanks + "\n"},
        {"a line split over packets gets one lead", "(2, b'hal'), (2, b'f\\n')", "dumb", 0, "",
         "remote: half" + blanks + "\n"},
        {"an empty line gets no filler", "(2, b'\\n')", "dumb", 0, "", "remote: \n"},
        {"control bytes from the other side are masked",
         "(2, b'\\x1b]0;owned\\x07 ok\\tdone\\n')", "dumb", 0, "",
         "remote: ?]0;owned? ok\tdone" + blanks + "\n"},
        {"fatal error band ends the stream", "(3, b'no such thing\\x1b[2J'), (1, b'late')",
         "dumb", -1, "", "remote: no such thing?[2J\n"},
        {"unknown band", "(1, b'a'), (7, b'x')", "dumb", -2, "a",
         "test: protocol error: bad band #7\n"},
    };
    for (const band_case &c : cases) {
        SCOPED_TRACE(c.name);
        received got = receive(python_bands(c.pairs), c.term);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.data, c.data);
        EXPECT_EQ(got.errors, c.errors);
    }
}

TEST(BandReceive, TheFetchJobKeepsTextThatComesWithTheDataForLater)
{
    const std::string blanks = "        ";
    struct hold_case {
        const char *name;
        std::string pairs;
        std::string errors; // "|" stands where the kept text is shown
    };
    // The bar is printed once the job has returned, so text left of it was shown by the job and
    // text right of it by band_show_held. In the last case the job itself empties the held text
    // ahead of the error, which leaves nothing behind the bar.
    const hold_case cases[] = {
        {"before the data shown, after it kept",
         "(2, b'counting\\n'), (2, b'50%\\r'), (1, b'PACK'), (2, b'total\\n')",
         "remote: counting" + blanks + "\nremote: 50%" + blanks + "\r|remote: total" + blanks +
             "\n"},
        {"a kept line split over packets gets one lead", "(1, b'P'), (2, b'to'), (2, b'tal\\n')",
         "|remote: total" + blanks + "\n"},
        {"the kept text comes before the other side's error",
         "(1, b'P'), (2, b'late\\n'), (3, b'broken')",
         "remote: late" + blanks + "\nremote: broken\n|"},
    };
    for (const hold_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream = python_bands(c.pairs);
        test_support::child_result child = test_support::run_in_child([&]() -> std::string {
            setenv("TERM", "dumb", 1);
            int out[2];
            // The empty braces zero the held text, so it starts out empty before the job appends
            // to it.
            band_job job{};
            job.in = pipe_holding(stream);
            if (job.in < 0 || pipe(out))
                return "pipe failed";
            // The first argument is ignored, as the job reads from job.in. The job also closes
            // out[1]; the read end stays open, so that writing the data does not fail for want of
            // a reader.
            band_receive_job(0, out[1], &job);
            fputs("|", stderr);
            band_show_held(&job.held);
            tbuf_free_data(&job.held);
            return "";
        });
        EXPECT_EQ(child.errors, c.errors);
    }
}

TEST(BandSend, CutsDataAtTheChunkLimit)
{
    struct send_case {
        const char *name;
        int band;
        size_t size;
        size_t max_packet;
        std::string python; // the expected bytes, as a python expression
    };
    // With a maximum of 20 each packet carries up to 15 bytes. Thus 30 bytes make two full packets
    // with no empty one after them, and 17 make 15 and 2, the second with length 2 + 5 = 0007.
    // Without a band byte the limit stays 15, so 16 bytes give 0013 and 0005. Size 0 must write
    // nothing at all, not even a flush.
    const send_case cases[] = {
        {"nothing", 1, 0, 20, "b''"},
        {"one short packet", 2, 3, 20, "b'0008\\x02ddd'"},
        {"exact multiple: full packets only", 1, 30, 20,
         "(b'0014\\x01' + b'd' * 15) * 2"},
        {"a rest", 1, 17, 20, "b'0014\\x01' + b'd' * 15 + b'0007\\x01dd'"},
        {"no band byte", -1, 16, 20, "b'0013' + b'd' * 15 + b'0005d'"},
    };
    for (const send_case &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::string data(c.size, 'd');
        EXPECT_EQ(band_send(fds[1], c.band, data.data(), data.size(), c.max_packet), c.size);
        // Must come before the read loop, which otherwise never meets the end of the pipe.
        close(fds[1]);
        std::string sent;
        char chunk[4096];
        ssize_t got;
        while ((got = read(fds[0], chunk, sizeof(chunk))) > 0)
            sent.append(chunk, static_cast<size_t>(got));
        close(fds[0]);
        test_support::shell_result expected = test_support::run_shell(
            "python3 -c \"import sys; sys.stdout.buffer.write(" + c.python + ")\"");
        EXPECT_EQ(sent, expected.output);
    }
}
