// Writes that finish what they start, for the platform's own writers.
#include <cerrno>

#include "platform/platform.h"

// Repeats capped writes, advancing by what each one took, until nothing is left; after -1, part of
// the data may already be written.
long compat_write_all(int fd, const void *data, size_t count)
{
    const char *at = static_cast<const char *>(data);
    size_t left = count;
    while (left) {
        long written = win_write_capped(fd, at, left);
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written < 0)
            return -1;
        // Without this exit, a write that takes nothing would leave the count unchanged and loop
        // forever.
        if (!written) {
            errno = ENOSPC;
            return -1;
        }
        at += written;
        left -= static_cast<size_t>(written);
    }
    return static_cast<long>(count);
}
