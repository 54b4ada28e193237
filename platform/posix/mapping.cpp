// File mappings and positioned reads on POSIX systems.
#include "platform/platform.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

// Gives read-only access to parts of a file, either as a shared mapping or by reads that leave the
// descriptor's position alone. Both refuse offsets beyond INT64_MAX with EINVAL; a mapping's
// offset must also be a multiple of the page size.
void *mem_map_file(int fd, uint64_t offset, size_t length)
{
    if (length == 0 || offset > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return nullptr;
    }
    void *view = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    return view == MAP_FAILED ? nullptr : view;
}

int mem_unmap_file(void *address, size_t length)
{
    return munmap(address, length);
}

long win_read_at_offset(int fd, void *buffer, size_t count, uint64_t offset)
{
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    char *out = static_cast<char *>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t got = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Bytes already read win over the error: 60 of 100 read before a failure returns 60.
            return done ? static_cast<long>(done) : -1;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<long>(done);
}
