// Tests of the password reader on a pseudo-terminal that a child process
// has as its controlling terminal: the parent plays the user, and sees what
// the terminal shows.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "base/testing/child_process.h"
#include "platform/platform.h"

using test_support::child_process;
using test_support::finish_child;
using test_support::start_child;

namespace {

// Reads what the terminal shows until it holds want (or, with an empty
// want, until the other side has gone) or time runs out.
std::string read_screen(int master, const std::string &want, std::string &screen)
{
    for (;;) {
        if (!want.empty() && screen.find(want) != std::string::npos)
            return screen;
        pollfd entry = {master, POLLIN, 0};
        if (poll(&entry, 1, 5000) <= 0)
            return screen;
        char buffer[256];
        ssize_t got = read(master, buffer, sizeof(buffer));
        if (got <= 0)
            return screen;
        screen.append(buffer, static_cast<size_t>(got));
    }
}

// A child whose controlling terminal is the pseudo-terminal behind master,
// reading a password there; it reports the answer and whether the echo
// was back on afterwards.
void start_reader(child_process &child, int master, bool interrupt_self)
{
    const char *slave_name = ptsname(master);
    ASSERT_NE(slave_name, nullptr);
    std::string slave = slave_name;
    start_child(child, [slave, interrupt_self] {
        setsid();
        int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) < 0)
            return std::string("no terminal");
        alarm(10);
        if (interrupt_self) {
            // An interrupt during the read that its handler returns from.
            signal(SIGINT, [](int) {});
            signal(SIGALRM, [](int) { raise(SIGINT); });
            alarm(1);
        }
        char *answer = win_read_password("Secret please: ");
        struct termios after;
        tcgetattr(fd, &after);
        std::string report = answer ? std::string("answer=") + answer : "failed";
        report += (after.c_lflag & ECHO) ? " echo=on" : " echo=off";
        free(answer);
        return report;
    });
}

int open_terminal_pair()
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    return master;
}

} // namespace

TEST(PosixPassword, ReadsFromTheTerminalWithoutShowingTheAnswer)
{
    struct {
        const char *typed, *answer;
        bool interrupt;
    } cases[] = {
        {"hunter-two\n", "hunter-two", false},
        {"with blank\r", "with blank", false},
        {"\n", "", false},
        {"after-a-break\n", "after-a-break", true},
    };
    for (const auto &c : cases) {
        int master = open_terminal_pair();
        child_process child;
        start_reader(child, master, c.interrupt);
        std::string screen;
        read_screen(master, "Secret please: ", screen);
        EXPECT_NE(screen.find("Secret please: "), std::string::npos) << screen;
        if (c.interrupt)
            usleep(1500 * 1000);
        ASSERT_EQ(write(master, c.typed, strlen(c.typed)), static_cast<ssize_t>(strlen(c.typed)));
        read_screen(master, "", screen);
        auto result = finish_child(child);
        close(master);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, std::string("answer=") + c.answer + " echo=on") << c.typed;
        if (*c.answer) {
            EXPECT_EQ(screen.find(c.answer), std::string::npos) << screen;
        }
    }
}

TEST(PosixPassword, NoTerminalIsAnErrorAndNotAWait)
{
    child_process child;
    start_child(child, [] {
        setsid();
        alarm(10);
        errno = 0;
        char *answer = win_read_password("Secret please: ");
        return std::string(answer ? "answered" : strerror(errno));
    });
    auto result = finish_child(child);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.output, strerror(ENXIO));
}
