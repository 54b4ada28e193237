// Read-only access to the references of a nested repository found at a
// working-tree path.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/text/text.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"
#include "refs/store/ref_symbolic.h"

namespace {

// Resolves a reference name inside a second repository, reading its files directly instead of
// through the cached lists. ref_resolve_nested turns a working-tree path into a repository
// directory and hands a copy to ref_resolve_nested_at, which tries the loose file, then the packed
// list, and calls itself for a symbolic target. The directory is built in one static buffer, so a
// result of ref_nested_repo_dir holds only until its next call.
constexpr int depth_limit = 5;
constexpr size_t name_limit = 1024;
constexpr size_t read_limit = 127;

char nested_dir[path_max_length + 2];

} // namespace

const char *ref_nested_repo_dir(const char *path)
{
    // Trailing slashes are dropped, so "sub" and "sub/" give the same directory, and a path of
    // slashes alone gives null.
    size_t length = strlen(path);
    while (length && path[length - 1] == '/')
        length--;
    if (!length)
        return nullptr;
    const size_t suffix = 1 + strlen(repo_dir_default_name);
    // The sum leaves room for the slash and NUL added at the end: with ".vok" the suffix is 5, so
    // path may have at most path_max_length - 6 characters.
    if (length + suffix + 1 > path_max_length)
        return nullptr;
    memcpy(nested_dir, path, length);
    nested_dir[length] = '/';
    strcpy(nested_dir + length + 1, repo_dir_default_name);
    // The link file's text replaces the whole buffer; it is not joined to path here.
    if (char *linked = repo_read_link_file(nested_dir)) {
        size_t linked_length = strlen(linked);
        bool fits = linked_length + 1 <= path_max_length;
        if (fits)
            memcpy(nested_dir, linked, linked_length + 1);
        free(linked);
        if (!fits)
            return nullptr;
    }
    strcat(nested_dir, "/");
    return nested_dir;
}

int ref_resolve_nested_at(const char *directory, const char *name, content_id *id, int depth)
{
    // Depths 0 to 5 pass, so a loop of symbolic references ends here with -1.
    if (depth > depth_limit || strlen(name) > name_limit)
        return -1;
    // A name from the nested repository's files is never followed out of
    // its directory.
    if (!ref_name_is_storable(name))
        return -1;
    size_t directory_length = strlen(directory);
    size_t name_length = strlen(name);
    if (directory_length + name_length > path_max_length)
        return -1;
    char path[path_max_length + 1];
    memcpy(path, directory, directory_length);
    memcpy(path + directory_length, name, name_length + 1);

    // Any failure to open leads to the packed list, not just a missing file.
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0) {
        // Not loose: the nested repository's packed file, read afresh.
        char packed_path[path_max_length + 1];
        if (directory_length + strlen(ref_packed_file_name) > path_max_length)
            return -1;
        memcpy(packed_path, directory, directory_length);
        strcpy(packed_path + directory_length, ref_packed_file_name);
        FILE *stream = win_open_stream(packed_path, "rb");
        if (!stream)
            return -1;
        ref_node *list = ref_packed_parse(stream);
        fclose(stream);
        int result = -1;
        // The id is copied out before the list, built for this one lookup, is freed.
        for (const ref_node *node = list; node; node = node->next)
            if (!strcmp(node->name, name)) {
                *id = node->id;
                result = 0;
                break;
            }
        ref_list_free(list);
        return result;
    }
    char buffer[read_limit + 1];
    long length = ref_read_loose_text(fd, buffer, read_limit);
    close(fd);
    if (length < 0)
        return -1;
    // A newline left in place would become part of a symbolic target's name. An empty file stays
    // at length 0 and fails the prefix test below.
    while (length && byte_is_space(static_cast<unsigned char>(buffer[length - 1])))
        length--;
    buffer[length] = '\0';
    if (length >= static_cast<long>(content_id_hex_size) && !hex_to_content_id(buffer, id->hash))
        return 0;
    size_t prefix_length = strlen(ref_symbolic_prefix);
    if (strncmp(buffer, ref_symbolic_prefix, prefix_length))
        return -1;
    const char *target = buffer + prefix_length;
    while (byte_is_space(static_cast<unsigned char>(*target)))
        target++;
    // target points into this call's buffer, which outlives the inner call.
    return ref_resolve_nested_at(directory, target, id, depth + 1);
}

int ref_resolve_nested(const char *path, const char *name, content_id *id)
{
    const char *directory = ref_nested_repo_dir(path);
    if (!directory)
        return -1;
    char copy[path_max_length + 2];
    strcpy(copy, directory);
    return ref_resolve_nested_at(copy, name, id, 0);
}
