/*
 * Creates temporary files and pack keep files under the repository's object directory and maps
 * file ranges into memory, each with a second try after a failure that may be curable. A path that
 * does not fit goes to fatal_exit for temporary files, while io_create_pack_keep returns -1 with
 * errno set.
 */
#include "objects/pack/object_dir_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/io.h"
#include "base/files/path.h"
#include "base/files/temp_file.h"
#include "base/locations/repo_locations.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "objects/pack/pack_read.h"
#include "platform/platform.h"

namespace {

void format_in_objdir(char *buffer, size_t size, const char *name)
{
    int length = snprintf(buffer, size, "%s/%s", repo_object_dir_path(), name);
    if (length < 0 || size_t(length) >= size)
        fatal_exit("path too long: %s/%s", repo_object_dir_path(), name);
}

} // namespace

// named_like takes these patterns apart, so each needs a '/' before the file name and the
// placeholder at its very end.
const char pack_temp_pattern[] = "pack/tmp_pack_XXXXXX";
const char index_temp_pattern[] = "pack/tmp_idx_XXXXXX";

namespace {

// Whether name begins like the file names the template in the pack
// directory gives.
bool named_like(const char *name, const char *pattern)
{
    const char *prefix = strchr(pattern, '/') + 1;
    return !strncmp(name, prefix, strlen(prefix) - strlen(temp_placeholder));
}

} // namespace

int pack_dir_is_temp_name(const char *name)
{
    return named_like(name, pack_temp_pattern) || named_like(name, index_temp_pattern);
}

int temp_make_in_objdir(char *buffer, size_t size, const char *pattern)
{
    format_in_objdir(buffer, size, pattern);
    int fd = temp_make_file_mode(buffer, 0444);
    if (fd >= 0)
        return fd;
    // The failed attempt emptied the name; the directory may be missing.
    format_in_objdir(buffer, size, pattern);
    path_make_parent_dirs(buffer);
    return temp_make_mode_or_fail(buffer, 0444);
}

int io_create_pack_keep(char *buffer, size_t size, const content_id &pack_id)
{
    int length = snprintf(buffer, size, "%s/pack/pack-%s.keep", repo_object_dir_path(),
                          hex_from_content_id(pack_id));
    if (length < 0 || size_t(length) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // O_EXCL makes an existing keep file fail with EEXIST, which goes back to the caller at once;
    // other failures lead to making the parent directories and one more try.
    int flags = O_RDWR | O_CREAT | O_EXCL | compat_open_binary;
    int fd = win_open_path(buffer, flags, 0600);
    if (fd >= 0 || errno == EEXIST)
        return fd;
    if (path_make_parent_dirs(buffer))
        return -1;
    return win_open_path(buffer, flags, 0600);
}

void *io_map_or_fail(int fd, uint64_t offset, size_t length)
{
    void *view = mem_map_file(fd, offset, length);
    // A null view for a length of 0 is handed back as it is, not treated as a failure.
    if (view || !length)
        return view;
    pack_release_windows(length, fd);
    view = mem_map_file(fd, offset, length);
    if (!view)
        fatal_errno_exit("out of memory mapping %lu bytes", static_cast<unsigned long>(length));
    return view;
}
