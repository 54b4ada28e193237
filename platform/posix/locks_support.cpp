// Signals, process identity, temporary files and randomness on POSIX: the
// system calls themselves.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "platform/platform.h"

// Thin wrappers over the signal, process, random and temporary file calls, with failure reported
// as -1 or null where the helper has one to report. The signal count is derived from the array, so
// the two stay in step when a signal is added.
const int compat_termination_signals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE};
const int compat_termination_signal_count =
    sizeof(compat_termination_signals) / sizeof(compat_termination_signals[0]);

compat_signal_handler win_set_signal_handler(int signal_number, compat_signal_handler handler)
{
    return signal(signal_number, handler);
}

int compat_process_id()
{
    return static_cast<int>(getpid());
}

int compat_random_bytes(void *buffer, size_t count)
{
    unsigned char *at = static_cast<unsigned char *>(buffer);
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on until
    // the buffer is full.
    while (count > 0) {
        ssize_t got = getrandom(at, count, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        at += got;
        count -= static_cast<size_t>(got);
    }
    return 0;
}

int compat_change_mode(const char *path, int mode)
{
    return chmod(path, static_cast<mode_t>(mode));
}

const char *win_home_dir()
{
    const char *home = getenv("HOME");
    // An empty HOME counts as unset.
    return home && *home ? home : nullptr;
}

// mkstemp writes the chosen name over the template's trailing XXXXXX, so the argument must be
// writable.
int win_make_temp_file(char *name_template)
{
    if (fault_seam_armed && fault_seam_fails(fault_open, name_template)) [[unlikely]]
        return -1;
    return mkstemp(name_template);
}
