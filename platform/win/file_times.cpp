// Setting file times and making hard links on Windows.
#include <windows.h>
#include <cerrno>
#include <sys/utime.h>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/win/error_codes.h"
#include "platform/win/wide_text.h"

int win_set_file_times(const char *path, int64_t access_time, int64_t modification_time)
{
    wide_path wide(path);
    struct __utimbuf64 times;
    times.actime = access_time;
    times.modtime = modification_time;
    // The times of a read-only file cannot be set through a handle opened
    // for writing: the mark is taken off for the call and put back.
    DWORD attributes = GetFileAttributesW(wide.data);
    bool read_only = attributes != INVALID_FILE_ATTRIBUTES &&
                     (attributes & FILE_ATTRIBUTE_READONLY) &&
                     SetFileAttributesW(wide.data, attributes & ~FILE_ATTRIBUTE_READONLY);
    int result = _wutime64(wide.data, &times);
    if (read_only) {
        int saved = errno;
        SetFileAttributesW(wide.data, attributes);
        errno = saved;
    }
    return result;
}

int win_make_hard_link(const char *existing_path, const char *new_path)
{
    if (fault_seam_armed && fault_seam_fails(fault_link, new_path)) [[unlikely]]
        return -1;
    wide_path existing(existing_path);
    wide_path created(new_path);
    if (CreateHardLinkW(created.data, existing.data, nullptr))
        return 0;
    DWORD error = GetLastError();
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                ? EEXIST
                : win_errno_from_code(error);
    return -1;
}
