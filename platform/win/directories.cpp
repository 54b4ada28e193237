// Directory listing, symbolic links and the hidden mark of a new repository
// directory on Windows, with UTF-8 names.
#define NOMINMAX
#include <windows.h>

#include <cstdlib>
#include <dirent.h>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/report/memory.h"
#include "platform/platform.h"
#include "platform/win/wide_text.h"

struct dir_stream {
    _WDIR *dir;
    char *name; // the UTF-8 form of the last entry's name
    dir_entry entry;
};

dir_stream *win_dir_open(const char *path)
{
    wide_text wide(path);
    _WDIR *dir = _wopendir(wide.data);
    if (!dir)
        return nullptr;
    dir_stream *stream = static_cast<dir_stream *>(mem_alloc(sizeof(dir_stream)));
    stream->dir = dir;
    stream->name = nullptr;
    stream->entry.name = nullptr;
    return stream;
}

dir_entry *win_dir_next_entry(dir_stream *stream)
{
    struct _wdirent *raw = _wreaddir(stream->dir);
    if (!raw)
        return nullptr;
    free(stream->name);
    stream->name = win_utf8_from_wide(raw->d_name, -1);
    stream->entry.name = stream->name;
    return &stream->entry;
}

int win_dir_close(dir_stream *stream)
{
    int result = _wclosedir(stream->dir);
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

void win_record_hidden_setting(const char *repo_dir, int bare)
{
    // The words of the hidden-files setting for its values 0, 1 and 2.
    static const char *const words[] = {"false", "true", "dotVokOnly"};
    int mode = hide_dot_files_mode;
    if (mode && !bare) {
        wide_text wide(repo_dir);
        DWORD attributes = GetFileAttributesW(wide.data);
        if (attributes != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesW(wide.data, attributes | FILE_ATTRIBUTE_HIDDEN);
    }
    if (mode >= 0 && mode <= 2)
        cfg_write_value("core.hidedotfiles", words[mode]);
}
