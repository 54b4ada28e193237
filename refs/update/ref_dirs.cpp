// Removing an empty directory tree that stands where a reference or a log
// file should go.
#include <cerrno>
#include <cstring>

#include "base/text/text_buf.h"
#include "platform/platform.h"
#include "refs/update/ref_update.h"

int ref_remove_empty_dirs(const char *path)
{
    dir_stream *stream = win_dir_open(path);
    if (!stream)
        return -1;
    text_buf entry_path;
    tbuf_setup(&entry_path, 0);
    int result = 0;
    for (dir_entry *entry; !result && (entry = win_dir_next_entry(stream));) {
        if (!strcmp(entry->name, ".") || !strcmp(entry->name, ".."))
            continue;
        tbuf_clear(&entry_path);
        tbuf_printf(&entry_path, "%s/%s", path, entry->name);
        file_status st;
        // Only directories are removed; any file keeps the whole tree.
        if (win_stat_nofollow(entry_path.data, &st) ||
            (st.mode & file_type_mask) != file_type_directory) {
            errno = ENOTEMPTY;
            result = -1;
            break;
        }
        result = ref_remove_empty_dirs(entry_path.data);
    }
    int saved = errno;
    win_dir_close(stream);
    tbuf_free_data(&entry_path);
    if (result) {
        errno = saved;
        return -1;
    }
    return win_remove_dir(path);
}
