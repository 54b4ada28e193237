// Directory changes and physical paths on Windows. The physical form of a
// directory is what the system reports after changing into it; the targets
// of symbolic links cannot be read, so a path that ends in one is refused.
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "platform/platform.h"
#include "platform/win/error_codes.h"
#include "platform/win/wide_text.h"

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// The current directory as Win32 gives it, a new copy, or null.
wchar_t *saved_current_dir()
{
    DWORD units = GetCurrentDirectoryW(0, nullptr);
    if (!units)
        return nullptr;
    wchar_t *wide = static_cast<wchar_t *>(mem_alloc(units * sizeof(wchar_t)));
    DWORD length = GetCurrentDirectoryW(units, wide);
    if (!length || length >= units) {
        free(wide);
        return nullptr;
    }
    return wide;
}

char *real_directory(const char *path, char *buffer, size_t size)
{
    wchar_t *saved = saved_current_dir();
    if (!saved) {
        errno = win_errno_from_code(GetLastError());
        return nullptr;
    }
    char *result = nullptr;
    if (!compat_change_dir(path)) {
        result = win_current_dir(buffer, size);
        int saved_errno = errno;
        if (!SetCurrentDirectoryW(saved)) {
            saved_errno = win_errno_from_code(GetLastError());
            result = nullptr;
        }
        errno = saved_errno;
    }
    free(saved);
    return result;
}

} // namespace

int compat_change_dir(const char *path)
{
    wide_text wide(path);
    if (!SetCurrentDirectoryW(wide.data)) {
        errno = win_errno_from_code(GetLastError());
        return -1;
    }
    return 0;
}

char *compat_real_path(const char *path, char *buffer, size_t size)
{
    file_status st;
    if (win_stat_follow(path, &st))
        return nullptr;
    if ((st.mode & file_type_mask) == file_type_directory)
        return real_directory(path, buffer, size);
    if (win_stat_nofollow(path, &st))
        return nullptr;
    if ((st.mode & file_type_mask) == file_type_symlink) {
        errno = ENOSYS;
        return nullptr;
    }

    // A file: its directory's physical form, then its own name.
    const char *last = compat_path_last_part(path);
    size_t dir_length = static_cast<size_t>(last - path);
    size_t root = static_cast<size_t>(win_root_prefix_length(path));
    while (dir_length > root && is_separator(path[dir_length - 1]))
        dir_length--;
    char *result;
    if (dir_length) {
        char *directory = mem_dup_bytes(path, dir_length);
        result = real_directory(directory, buffer, size);
        free(directory);
    } else {
        result = win_current_dir(buffer, size);
    }
    if (!result)
        return nullptr;
    size_t length = strlen(buffer);
    bool separator = !length || buffer[length - 1] != '/';
    if (length + (separator ? 1 : 0) + strlen(last) >= size) {
        errno = ERANGE;
        return nullptr;
    }
    if (separator)
        buffer[length++] = '/';
    strcpy(buffer + length, last);
    return buffer;
}

void compat_forward_slashes(char *path)
{
    for (char *at = path; *at; at++)
        if (*at == '\\')
            *at = '/';
}
