// Reading a password on POSIX: the prompt goes to the controlling terminal
// and the answer is read from it with the echo turned off, whatever the
// standard streams are connected to. A termination signal during the read
// puts the echo back before the signal takes its course.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "base/report/memory.h"
#include "platform/platform.h"

namespace {

const char terminal_device[] = "/dev/tty";
const int guarded_signals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};
constexpr int guarded_count = sizeof(guarded_signals) / sizeof(guarded_signals[0]);

// The terminal being read, its settings before the echo went off and while
// it is off, for the signal handler.
int reading_fd = -1;
struct termios saved_settings, quiet_settings;
struct sigaction saved_actions[guarded_count];

void restore_echo_and_raise(int signal_number);

void guard_signals()
{
    struct sigaction guard;
    memset(&guard, 0, sizeof(guard));
    guard.sa_handler = restore_echo_and_raise;
    sigemptyset(&guard.sa_mask);
    for (int i = 0; i < guarded_count; i++)
        sigaction(guarded_signals[i], &guard, &saved_actions[i]);
}

void restore_signals()
{
    for (int i = 0; i < guarded_count; i++)
        sigaction(guarded_signals[i], &saved_actions[i], nullptr);
}

// The signal meets the terminal as it was and the handler that was there
// before; when that handler returns (or ignores it), the read goes on with
// the echo off again.
void restore_echo_and_raise(int signal_number)
{
    int saved_errno = errno;
    tcsetattr(reading_fd, TCSANOW, &saved_settings);
    restore_signals();
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    guard_signals();
    tcsetattr(reading_fd, TCSANOW, &quiet_settings);
    errno = saved_errno;
}

void write_text(int fd, const char *text)
{
    size_t length = strlen(text);
    while (length) {
        ssize_t done = write(fd, text, length);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        text += done;
        length -= static_cast<size_t>(done);
    }
}

} // namespace

char *win_read_password(const char *prompt)
{
    int fd = open(terminal_device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        errno = ENXIO;
        return nullptr;
    }
    if (tcgetattr(fd, &saved_settings) < 0) {
        int saved = errno == ENOTTY ? ENXIO : errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    quiet_settings = saved_settings;
    quiet_settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet_settings.c_lflag |= ICANON;
    reading_fd = fd;
    guard_signals();
    // The echo goes off before the prompt is shown, so that nothing typed
    // in answer to it is ever shown.
    int failure = tcsetattr(fd, TCSAFLUSH, &quiet_settings) < 0 ? errno : 0;
    write_text(fd, prompt);

    std::string answer;
    while (!failure) {
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failure = errno;
        if (got <= 0 || c == '\n' || c == '\r')
            break;
        answer += c;
    }

    tcsetattr(fd, TCSAFLUSH, &saved_settings);
    reading_fd = -1;
    restore_signals();
    write_text(fd, "\n");
    close(fd);
    char *result = failure ? nullptr : mem_dup_bytes(answer.data(), answer.size());
    compat_wipe_memory(&answer[0], answer.size());
    errno = failure;
    return result;
}
