#include "base/output/output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/report/report.h"
#include "base/testing/child_process.h"
#include "base/testing/scoped_env.h"

namespace {

using test_support::run_in_child;

// Makes descriptor 1 the write end of a new pipe; returns its read end,
// non-blocking, or closes it at once when the reader is to be gone (a write
// then fails with EPIPE, as in the program).
int stdout_to_pipe(bool reader_gone)
{
    compat_startup();
    int fds[2];
    if (pipe(fds))
        _exit(3);
    dup2(fds[1], 1);
    close(fds[1]);
    if (reader_gone) {
        close(fds[0]);
        fds[0] = -1;
    } else {
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    out_redirected();
    return fds[0];
}

// What the pipe holds now, without waiting.
std::string pipe_holds(int fd)
{
    char buffer[256];
    long got = read(fd, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

// Whether the record reached standard output at the end of the record: a
// regular file only when the flush variable asks for it, a pipe unless it
// says 0.
TEST(Output, EndOfRecordFollowsTheFlushRule)
{
    struct row {
        const char *variable; // null: unset
        bool to_pipe;
        bool flushed;
    };
    const row rows[] = {
        {nullptr, false, false}, {"0", false, false}, {"1", false, true}, {"7", false, true},
        {nullptr, true, true},   {"0", true, false},  {"1", true, true},  {"x", true, true},
    };
    for (const row &r : rows) {
        test_support::child_result child = run_in_child([&] {
            if (r.variable)
                setenv(out_flush_variable, r.variable, 1);
            else
                unsetenv(out_flush_variable);
            int reader = -1;
            int file = dup(1);
            if (r.to_pipe)
                reader = stdout_to_pipe(false);
            out_redirected();
            out_text("record");
            out_end_record();
            struct stat st;
            fstat(file, &st);
            bool there = r.to_pipe ? pipe_holds(reader) == "record" : st.st_size > 0;
            con_print_stream(stderr, "%s", there ? "flushed" : "kept");
            out_flush_at_exit();
        });
        std::string name = std::string(r.variable ? r.variable : "(unset)") +
                           (r.to_pipe ? " pipe" : " file");
        EXPECT_EQ(child.status, 0) << name;
        EXPECT_EQ(child.errors, r.flushed ? "flushed" : "kept") << name;
    }
}

// A reader that has gone ends the program quietly with status 0, whichever
// write finds it: a full buffer, a flush, the end of a command; any other
// failure is fatal naming standard output.
TEST(Output, ClosedPipeEndsQuietlyOtherFailuresAreFatal)
{
    const std::string big(3 * 4096 + 17, 'x');
    struct row {
        const char *name;
        void (*write)(const std::string &big);
    };
    const row rows[] = {
        {"a write past the buffer", [](const std::string &text) { out_write(text.data(), text.size()); }},
        {"a filled buffer",
         [](const std::string &text) {
             for (char c : text)
                 out_byte(c);
         }},
        {"a long formatted text", [](const std::string &text) { out_printf("%s", text.c_str()); }},
        {"a flush",
         [](const std::string &) {
             out_text("short");
             out_flush();
         }},
        {"the end of the command",
         [](const std::string &) {
             out_text("short");
             out_finish();
         }},
    };
    for (const row &r : rows) {
        test_support::child_result gone = run_in_child([&] {
            stdout_to_pipe(true);
            r.write(big);
            out_flush();
            con_print_stream(stderr, "still running");
        });
        EXPECT_EQ(gone.status, 0) << r.name;
        EXPECT_EQ(gone.errors, "") << r.name;

        if (access("/dev/full", W_OK))
            continue;
        test_support::child_result full = run_in_child([&] {
            int fd = open("/dev/full", O_WRONLY);
            dup2(fd, 1);
            close(fd);
            out_redirected();
            r.write(big);
            out_flush();
            con_print_stream(stderr, "still running");
        });
        EXPECT_EQ(full.status, exit_fatal) << r.name;
        EXPECT_EQ(full.errors, "fatal: write failure on standard output: " + std::string(strerror(ENOSPC)) + "\n")
            << r.name;
    }
}

// Every route reaches standard output in the order of the calls, across
// the block boundaries; another stream gets its own text.
TEST(Output, EveryRouteKeepsTheOrder)
{
    test_support::scratch_dir dir;
    std::string side = dir.at("side");
    test_support::child_result child = run_in_child([&] {
        FILE *file = fopen(side.c_str(), "w");
        std::string expected;
        for (int round = 0; round < 300; round++) {
            std::string long_text(static_cast<size_t>(round * 37), static_cast<char>('a' + round % 26));
            out_printf("%d:%s|", round, long_text.c_str());
            out_byte('.');
            out_write(long_text.data(), long_text.size());
            out_fprintf(stdout, "<%d>", round);
            out_fputs("t", stdout);
            out_fputc('c', stdout);
            out_fwrite("wx", 1, 2, stdout);
            out_line("");
            out_fprintf(file, "%d;", round);
            expected += std::to_string(round) + ":" + long_text + "|." + long_text + "<" +
                        std::to_string(round) + ">tcwx\n";
        }
        fclose(file);
        return "=" + std::to_string(expected.size()) + "=" + expected;
    });
    ASSERT_EQ(child.status, 0);
    size_t split = child.output.find('=');
    ASSERT_NE(split, std::string::npos);
    std::string written = child.output.substr(0, split);
    std::string rest = child.output.substr(split + 1);
    size_t size_end = rest.find('=');
    std::string expected = rest.substr(size_end + 1);
    EXPECT_EQ(std::to_string(written.size()), rest.substr(0, size_end));
    EXPECT_EQ(written, expected);
    std::string numbers;
    for (int round = 0; round < 300; round++)
        numbers += std::to_string(round) + ";";
    EXPECT_EQ(test_support::read_file(side), numbers);
}

// Output still buffered when the program ends on a fatal error is written
// then, after the report, as it always was for a file holding both.
TEST(Output, PendingOutputFollowsAFatalReport)
{
    test_support::child_result child = run_in_child([] {
        dup2(1, 2);
        out_redirected();
        out_text("partial\n");
        fatal_exit("stopped");
    });
    EXPECT_EQ(child.status, exit_fatal);
    EXPECT_EQ(child.output, "fatal: stopped\npartial\n");
}

} // namespace
