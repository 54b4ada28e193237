// Resolving a reference name through its symbolic chain to an id.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "base/files/io.h"
#include "base/files/path.h"
#include "base/locations/path_buffers.h"
#include "base/locations/repo_locations.h"
#include "base/text/text.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"
#include "refs/store/ref_symbolic.h"

namespace {

constexpr int hop_limit = 4;
constexpr size_t read_limit = 255;

char last_target[256];

// The reference name that the symbolic link at path leads to, put into
// last_target: the physical path it resolves to, taken below the
// repository directory's own. 0, or -1 with errno set (EINVAL when it leads
// elsewhere or its name does not fit).
int link_target_name(const char *path)
{
    char target[path_max_length + 1];
    char top[path_max_length + 1];
    if (!compat_real_path(path, target, sizeof target) ||
        !compat_real_path(repo_dir_path(), top, sizeof top))
        return -1;
    size_t top_length = strlen(top);
    while (top_length && top[top_length - 1] == '/')
        top_length--;
    const char *name = target + top_length;
    if (strncmp(target, top, top_length) || *name != '/' ||
        strlen(name + 1) >= sizeof last_target) {
        errno = EINVAL;
        return -1;
    }
    strcpy(last_target, name + 1);
    return 0;
}

// The packed value of name, which has no loose file: 0 with *id set, or -1.
// A list read before is read again before giving up when another process
// may have replaced the file since: a packing run moves loose references
// there and then removes their files.
int find_packed(const char *name, content_id *id)
{
    // A list first read now, after the loose file was found missing, is
    // at least as new as a packing run that removed that file.
    bool read_now = !ref_packed_cached();
    for (int pass = 0;; pass++) {
        for (const ref_node *node = ref_packed_list(nullptr); node; node = node->next)
            if (!strcmp(node->name, name)) {
                *id = node->id;
                return 0;
            }
        if (pass || read_now || !ref_packed_refresh())
            return -1;
    }
}

// 1 when a leading directory of the name is a symbolic link: the loose
// file would lie wherever the link leads, so it is not read (nor made).
bool under_linked_directory(const char *name)
{
    for (const char *slash = strchr(name, '/'); slash; slash = strchr(slash + 1, '/')) {
        char path[path_max_length + 1];
        path_in_repo_into(path, sizeof path, "%.*s", static_cast<int>(slash - name), name);
        file_status st;
        if (!win_stat_nofollow(path, &st) && (st.mode & file_type_mask) == file_type_symlink)
            return true;
    }
    return false;
}

// The end of a resolution at a name that has no loose file (error says
// why): its packed value, else the zero id of a reference that can be made
// (not in reading mode), else null with errno set.
const char *resolve_without_file(const char *current, int error, content_id *id, int reading,
                                 unsigned *flags)
{
    if (!find_packed(current, id)) {
        if (flags)
            *flags |= ref_flag_packed;
        return current;
    }
    if (ref_packed_unreadable()) {
        errno = EIO;
        return nullptr;
    }
    if (reading || error != ENOENT) {
        errno = error;
        return nullptr;
    }
    memset(id, 0, sizeof *id);
    errno = error;
    return current;
}

} // namespace

long ref_read_loose_text(int fd, char *buffer, size_t limit)
{
    size_t total = 0;
    while (total < limit) {
        long got = io_read_retry(fd, buffer + total, limit - total);
        if (got <= 0)
            return total ? static_cast<long>(total) : got;
        total += static_cast<size_t>(got);
        content_id id;
        if (total >= content_id_hex_size && !hex_to_content_id(buffer, id.hash))
            break;
    }
    return static_cast<long>(total);
}

const char *ref_resolve_chain(const char *name, content_id *id, int reading, unsigned *flags)
{
    if (flags)
        *flags = 0;
    const char *current = name;
    for (int hops = 0;; hops++) {
        // Names that do not pass the rules are never turned into paths, so
        // that no symbolic target can lead outside the repository directory.
        if (!ref_name_is_storable(current)) {
            errno = EINVAL;
            return nullptr;
        }
        char path[path_max_length + 1];
        path_in_repo_into(path, sizeof path, "%s", current);

        file_status st;
        bool linked = under_linked_directory(current);
        if (linked || win_stat_nofollow(path, &st) < 0)
            return resolve_without_file(current, linked ? ENOTDIR : errno, id, reading, flags);
        if ((st.mode & file_type_mask) == file_type_directory) {
            errno = EISDIR;
            return nullptr;
        }

        // A symbolic link stands for a symbolic reference to the name of
        // the file it leads to, which must lie in the repository directory
        // and pass the name rules like any other target.
        if ((st.mode & file_type_mask) == file_type_symlink) {
            if (hops == hop_limit) {
                errno = ELOOP;
                return nullptr;
            }
            if (link_target_name(path))
                return nullptr;
            current = last_target;
            if (flags)
                *flags |= ref_flag_symbolic;
            continue;
        }

        // A packing run may remove the file between the two looks at it.
        int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
        if (fd < 0 && errno == ENOENT)
            return resolve_without_file(current, ENOENT, id, reading, flags);
        if (fd < 0)
            return nullptr;
        char buffer[read_limit + 1];
        long length = ref_read_loose_text(fd, buffer, read_limit);
        int error = errno;
        close(fd);
        if (length < 0) {
            errno = error;
            return nullptr;
        }
        if (length <= 3) {
            errno = EINVAL;
            return nullptr;
        }
        buffer[length] = '\0';

        size_t prefix_length = strlen(ref_symbolic_prefix);
        if (static_cast<size_t>(length) >= prefix_length &&
            !memcmp(buffer, ref_symbolic_prefix, prefix_length)) {
            if (hops == hop_limit) {
                errno = ELOOP;
                return nullptr;
            }
            char *start = buffer + prefix_length;
            char *end = buffer + length;
            while (start < end && byte_is_space(static_cast<unsigned char>(*start)))
                start++;
            while (end > start && byte_is_space(static_cast<unsigned char>(end[-1])))
                end--;
            size_t target_length = static_cast<size_t>(end - start);
            memcpy(last_target, start, target_length);
            last_target[target_length] = '\0';
            current = last_target;
            if (flags)
                *flags |= ref_flag_symbolic;
            continue;
        }
        if (length < static_cast<long>(content_id_hex_size) ||
            hex_to_content_id(buffer, id->hash)) {
            errno = EINVAL;
            return nullptr;
        }
        return current;
    }
}

int ref_read_id(const char *name, content_id *id)
{
    return ref_resolve_chain(name, id, 1, nullptr) ? 0 : -1;
}
