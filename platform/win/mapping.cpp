// File mappings and positioned reads on Windows: a mapping object over the
// descriptor's handle, a read-only view of it, and reads at an offset that
// put the file position back afterwards.
#include "platform/platform.h"

#include <cerrno>
#include <io.h>
#include <windows.h>

// Gives read-only access to file contents in two ways: through a mapped view, or by a read at an
// offset that then restores the descriptor's position. A view lasts until it is passed to the
// unmapping call, and the descriptor stays open throughout. Failures set errno and return null or
// -1.
void *mem_map_file(int fd, uint64_t offset, size_t length)
{
    // A zero length would make MapViewOfFile map through to the end of the file.
    if (length == 0) {
        errno = EINVAL;
        return nullptr;
    }
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return nullptr;
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) {
        errno = EACCES;
        return nullptr;
    }
    // The offset must be a multiple of the allocation granularity, usually 64 KiB; otherwise no
    // view is made and errno becomes EINVAL.
    void *view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                               static_cast<DWORD>(offset & 0xffffffffu), length);
    // Read before CloseHandle, which may replace the last error.
    DWORD failure = view ? 0 : GetLastError();
    // The view keeps the mapping object alive.
    CloseHandle(mapping);
    if (!view) {
        errno = failure == ERROR_NOT_ENOUGH_MEMORY ? ENOMEM : EINVAL;
        return nullptr;
    }
    return view;
}

int mem_unmap_file(void *address, size_t length)
{
    (void)length;
    if (!UnmapViewOfFile(address)) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

long win_read_at_offset(int fd, void *buffer, size_t count, uint64_t offset)
{
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    __int64 saved = _lseeki64(fd, 0, SEEK_CUR);
    if (saved < 0 || _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0)
        return -1;
    char *out = static_cast<char *>(buffer);
    size_t done = 0;
    long result = 0;
    while (done < count) {
        size_t want = count - done;
        if (want > 0x40000000u)
            want = 0x40000000u;
        int got = _read(fd, out + done, static_cast<unsigned>(want));
        if (got < 0) {
            // An error after some bytes gives a short count instead of -1.
            if (!done)
                result = -1;
            break;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    if (result == 0)
        result = static_cast<long>(done);
    // The restoring seek may change errno, so the read's value is carried across it.
    int saved_errno = errno;
    _lseeki64(fd, saved, SEEK_SET);
    errno = saved_errno;
    return result;
}
