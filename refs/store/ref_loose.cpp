// Scanning the loose reference files below the reference directory.
#include <cstring>

#include "base/files/path.h"
#include "base/locations/path_buffers.h"
#include "base/text/text_buf.h"
#include "platform/platform.h"
#include "refs/store/ref_store.h"

namespace {

constexpr size_t entry_name_limit = 255;

bool skipped_entry(const char *name)
{
    size_t length = strlen(name);
    const size_t suffix = 5; // ".lock"
    if (name[0] == '.' || length > entry_name_limit)
        return true;
    return length > suffix && !strcmp(name + length - suffix, ".lock");
}

// The path of a name below the repository, or below the nested one.
const char *full_path(const char *nested, const char *name)
{
    if (nested)
        return path_fmt("%s%s", nested, name);
    return path_in_repo("%s", name);
}

} // namespace

ref_node *ref_loose_scan_dir(const char *nested, const char *dir, ref_node *list)
{
    dir_stream *stream = win_dir_open(full_path(nested, dir));
    if (!stream)
        return ref_list_sort(list);
    text_buf name;
    tbuf_setup(&name, 0);
    size_t dir_length = strlen(dir);
    for (dir_entry *entry; (entry = win_dir_next_entry(stream));) {
        if (skipped_entry(entry->name))
            continue;
        tbuf_clear(&name);
        tbuf_append(&name, dir, dir_length);
        if (dir_length && dir[dir_length - 1] != '/')
            tbuf_append_byte(&name, '/');
        tbuf_append_text(&name, entry->name);
        // A link to a file is a symbolic reference; a link to a directory
        // is not followed, wherever it leads. What the listing says is a
        // plain file or a directory is one, and needs no look of its own.
        unsigned type = entry->type == dir_type_regular     ? file_type_regular
                        : entry->type == dir_type_directory ? file_type_directory
                                                            : 0;
        if (!type) {
            file_status st;
            const char *path = full_path(nested, name.data);
            if (win_stat_nofollow(path, &st) < 0)
                continue;
            bool linked = (st.mode & file_type_mask) == file_type_symlink;
            if (linked && win_stat_follow(path, &st) < 0)
                continue;
            type = st.mode & file_type_mask;
            if (linked && type == file_type_directory)
                continue;
        }
        if (type == file_type_directory) {
            list = ref_loose_scan_dir(nested, name.data, list);
            continue;
        }
        if (type != file_type_regular)
            continue;
        ref_node *node = ref_node_make(name.data, name.length);
        unsigned flags = 0;
        int resolved = nested ? ref_resolve_nested_at(nested, name.data, &node->id, 0)
                              : (ref_resolve_chain(name.data, &node->id, 1, &flags) ? 0 : -1);
        if (resolved) {
            memset(&node->id, 0, sizeof node->id);
            flags |= ref_flag_broken;
        }
        node->flags = static_cast<unsigned char>(nested ? (resolved ? ref_flag_broken : 0) : flags);
        node->next = list;
        list = node;
    }
    win_dir_close(stream);
    tbuf_free_data(&name);
    return ref_list_sort(list);
}
