// The scan of the fan-out directories of an object directory.
#include "objects/store/loose_scan.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

// Walks the directories 00 to ff below an object directory and hands each entry it lists to a
// visitor, whose non-zero result ends the walk. The walk itself does not judge names: a visitor
// can use loose_entry_id to join the directory's digits and the entry's name into an id, and
// loose_is_temp_name to recognise temporary files.
const char loose_temp_prefix[] = "tmp_obj_";

namespace {

bool lower_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

} // namespace

int loose_entry_id(const char *fanout, const char *name, content_id *id)
{
    char hex[content_id_hex_size + 1];
    if (strlen(name) != content_id_hex_size - 2)
        return 0;
    memcpy(hex, fanout, 2);
    memcpy(hex + 2, name, content_id_hex_size - 2);
    hex[content_id_hex_size] = '\0';
    for (size_t i = 0; i < content_id_hex_size; i++)
        if (!lower_hex(hex[i]))
            return 0;
    return !hex_to_content_id(hex, id->hash);
}

int loose_is_temp_name(const char *name)
{
    // The array's size counts its NUL, so one is taken off: 9 - 1 compares the 8 characters of the
    // prefix.
    return !strncmp(name, loose_temp_prefix, sizeof loose_temp_prefix - 1);
}

int loose_scan(const char *object_dir, loose_scan_fn visit, loose_dir_done_fn done, void *data)
{
    std::string dir_path;
    std::string path;
    for (unsigned index = 0; index < 256; index++) {
        char fanout[3];
        snprintf(fanout, sizeof fanout, "%02x", index);
        dir_path.assign(object_dir).append("/").append(fanout);
        dir_stream *stream = win_dir_open(dir_path.c_str());
        if (!stream)
            continue;
        int result = 0;
        while (dir_entry *entry = win_dir_next_entry(stream)) {
            if (!strcmp(entry->name, ".") || !strcmp(entry->name, ".."))
                continue;
            path.assign(dir_path).append("/").append(entry->name);
            loose_scan_entry found{dir_path.c_str(), fanout, entry->name, path.c_str(), index};
            result = visit(found, data);
            if (result)
                break;
        }
        // Closed before done runs, since done may try to remove the directory. A stopped scan
        // returns without calling done for it.
        win_dir_close(stream);
        if (result)
            return result;
        if (done)
            done(dir_path.c_str(), index, data);
    }
    return 0;
}
