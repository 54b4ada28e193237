// Directory listing and symbolic links on Windows, with UTF-8 names.
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "platform/platform.h"
#include "platform/win/error_codes.h"
#include "platform/win/wide_text.h"

// A listing is the system's directory search over "<path>/*": the first
// entry starts it, later ones continue it.
struct dir_stream {
    wchar_t *pattern;
    HANDLE search;   // INVALID_HANDLE_VALUE before the first entry and after the last
    bool finished;   // the search has reached its end
    char *name;      // the UTF-8 form of the last entry's name
    dir_entry entry;
};

namespace {

// A reparse point with the symbolic-link tag is reported as a link, and so
// as no directory, as the stat family reports it.
unsigned char entry_type(const WIN32_FIND_DATAW &found)
{
    bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
    return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link ? dir_type_directory
                                                                        : dir_type_other;
}

} // namespace

dir_stream *win_dir_open(const char *path)
{
    // The search itself reports a missing directory only as "no files", so
    // the directory is looked at first.
    file_status st{};
    if (win_stat_follow(*path ? path : ".", &st) < 0)
        return nullptr;
    if ((st.mode & file_type_mask) != file_type_directory) {
        errno = ENOTDIR;
        return nullptr;
    }
    size_t length = strlen(path);
    char *pattern = mem_alloc_text(length + 2);
    memcpy(pattern, path, length);
    size_t end = length;
    if (end && !compat_is_dir_separator(static_cast<unsigned char>(pattern[end - 1])))
        pattern[end++] = '/';
    pattern[end++] = '*';
    pattern[end] = '\0';
    dir_stream *stream = static_cast<dir_stream *>(mem_alloc(sizeof(dir_stream)));
    stream->pattern = win_wide_path_from_utf8(pattern);
    free(pattern);
    stream->search = INVALID_HANDLE_VALUE;
    stream->finished = false;
    stream->name = nullptr;
    stream->entry.type = dir_type_unknown;
    stream->entry.name = nullptr;
    return stream;
}

dir_entry *win_dir_next_entry(dir_stream *stream)
{
    if (stream->finished)
        return nullptr;
    WIN32_FIND_DATAW found;
    bool got;
    if (stream->search == INVALID_HANDLE_VALUE) {
        stream->search = FindFirstFileW(stream->pattern, &found);
        got = stream->search != INVALID_HANDLE_VALUE;
    } else {
        got = FindNextFileW(stream->search, &found);
    }
    if (!got) {
        DWORD code = GetLastError();
        if (stream->search != INVALID_HANDLE_VALUE) {
            FindClose(stream->search);
            stream->search = INVALID_HANDLE_VALUE;
        }
        stream->finished = true;
        // The end of the listing (a drive's root has no dot entries, so
        // its first search may find nothing at all) leaves errno alone.
        if (code != ERROR_NO_MORE_FILES && code != ERROR_FILE_NOT_FOUND)
            errno = win_errno_from_code(code);
        return nullptr;
    }
    free(stream->name);
    stream->name = win_utf8_from_wide(found.cFileName, -1);
    stream->entry.name = stream->name;
    stream->entry.type = entry_type(found);
    return &stream->entry;
}

int win_dir_close(dir_stream *stream)
{
    int result = 0;
    if (stream->search != INVALID_HANDLE_VALUE && !FindClose(stream->search)) {
        errno = EBADF;
        result = -1;
    }
    free(stream->pattern);
    free(stream->name);
    free(stream);
    return result;
}

// Link targets cannot be made or read here.
int compat_make_symlink(const char *target, const char *path)
{
    (void)target;
    (void)path;
    errno = ENOSYS;
    return -1;
}

long compat_read_link(const char *path, char *buffer, size_t size)
{
    (void)path;
    (void)buffer;
    (void)size;
    errno = ENOSYS;
    return -1;
}
