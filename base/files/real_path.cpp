/*
 * Turns a path into a physical absolute one, built in a static buffer that each call overwrites. A
 * directory is resolved whole. Otherwise the path is split at its last separator, the part before
 * it (or the current directory, when there is no separator) is resolved, and the last component is
 * joined back on. That component need not exist, but a symbolic link there is followed in a last
 * step. Failures to resolve end the process.
 */
#include "base/files/real_path.h"

#include <cstring>

#include "base/files/path.h"
#include "base/report/report.h"
#include "platform/platform.h"

namespace {

constexpr size_t real_path_size = path_buffer_size;
constexpr int shown_path_length = 60;

} // namespace

int path_is_directory(const char *path)
{
    file_status st;
    return !win_stat_follow(path, &st) && (st.mode & file_type_mask) == file_type_directory;
}

const char *path_real_absolute(const char *path)
{
    static char result[real_path_size];
    if (strlen(path) > path_max_length)
        fatal_exit("too long path: %.*s", shown_path_length, path);

    if (path_is_directory(path)) {
        if (!compat_real_path(path, result, sizeof(result)))
            fatal_errno_exit("could not resolve the directory '%s'", path);
        return result;
    }

    // The last component is kept as it stands; the directory that holds it
    // is resolved.
    const char *slash = nullptr;
    for (const char *at = path; *at; at++)
        if (compat_is_dir_separator(static_cast<unsigned char>(*at)))
            slash = at;
    const char *last = slash ? slash + 1 : path;
    if (slash) {
        char directory[real_path_size];
        size_t length = static_cast<size_t>(slash - path);
        size_t root = static_cast<size_t>(win_root_prefix_length(path));
        // A last separator inside the root prefix would cut the root short. With the slash at
        // index 0 and a prefix of length 1, this resolves "/" instead of an empty string.
        if (length < root)
            length = root;
        memcpy(directory, path, length);
        directory[length] = '\0';
        if (!compat_real_path(directory, result, sizeof(result)))
            fatal_errno_exit("could not resolve the directory '%s'", directory);
    } else if (!win_current_dir(result, sizeof(result))) {
        fatal_errno_exit("unable to get the current working directory");
    }

    size_t length = strlen(result);
    bool separator = !length || result[length - 1] != '/';
    // Reaching sizeof(result) is already too long, because strcpy also writes the terminating NUL.
    if (length + (separator ? 1 : 0) + strlen(last) >= sizeof(result))
        fatal_exit("too long path: '%s' followed by '%s'", result, last);
    if (separator)
        result[length++] = '/';
    strcpy(result + length, last);

    file_status st;
    if (!win_stat_nofollow(result, &st) && (st.mode & file_type_mask) == file_type_symlink) {
        // Resolved into a second buffer, since result is the input here.
        char resolved[real_path_size];
        if (!compat_real_path(result, resolved, sizeof(resolved)))
            fatal_errno_exit("could not resolve the symbolic link '%s'", result);
        strcpy(result, resolved);
    }
    return result;
}
