// Directory listing and symbolic links on POSIX: the system calls
// themselves.
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

#include "base/report/memory.h"
#include "platform/platform.h"

struct dir_stream {
    DIR *dir;
    dir_entry entry;
};

namespace {

// The listing's type of an entry. Only what callers may treat as a plain
// file or link counts as "regular" or "other": devices, pipes and sockets,
// like entries of a file system that reports no types, are left to the
// stat family.
unsigned char entry_type(const struct dirent *raw)
{
#ifdef DT_UNKNOWN
    switch (raw->d_type) {
    case DT_DIR:
        return dir_type_directory;
    case DT_REG:
        return dir_type_regular;
    case DT_LNK:
        return dir_type_other;
    default:
        return dir_type_unknown;
    }
#else
    (void)raw;
    return dir_type_unknown;
#endif
}

} // namespace

dir_stream *win_dir_open(const char *path)
{
    DIR *dir = opendir(path);
    if (!dir)
        return nullptr;
    dir_stream *stream = static_cast<dir_stream *>(mem_alloc(sizeof(dir_stream)));
    stream->dir = dir;
    stream->entry.name = nullptr;
    stream->entry.type = dir_type_unknown;
    return stream;
}

dir_entry *win_dir_next_entry(dir_stream *stream)
{
    struct dirent *raw = readdir(stream->dir);
    if (!raw)
        return nullptr;
    stream->entry.name = raw->d_name;
    stream->entry.type = entry_type(raw);
    return &stream->entry;
}

int win_dir_close(dir_stream *stream)
{
    int result = closedir(stream->dir);
    free(stream);
    return result;
}

int compat_make_symlink(const char *target, const char *path)
{
    return symlink(target, path);
}

long compat_read_link(const char *path, char *buffer, size_t size)
{
    if (!size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    ssize_t length = readlink(path, buffer, size);
    if (length < 0)
        return -1;
    if (static_cast<size_t>(length) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    buffer[length] = '\0';
    return static_cast<long>(length);
}

// Names beginning with '.' are hidden by the name itself.
int compat_hides_by_mark()
{
    return 0;
}

int compat_mark_hidden(const char *path)
{
    (void)path;
    errno = ENOSYS;
    return -1;
}

void compat_use_hidden_files_setting(const int *mode)
{
    (void)mode;
}
