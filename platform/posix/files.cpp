// Files and directories on POSIX: the system calls themselves.
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "platform/platform.h"

// Wraps the POSIX file calls one to one, converting where the portable interface differs: the
// three stat calls share one conversion into file_status, and the descriptor and stream helpers
// reduce results to 0 or -1 where needed. Calls that open, create, rename, remove, write, sync or
// close first consult the fault seam, which can make them fail before the system call is reached.
// The armed flag is tested first, so an unarmed run pays for one check only. The path helpers at
// the end only look at the string and never touch the disk.
const char compat_path_list_separator = ':';
const char compat_exe_suffix[] = "";
const int compat_open_binary = 0;
const int compat_open_nofollow = O_NOFOLLOW;
const char compat_null_device[] = "/dev/null";

// Times are taken in whole seconds; the nanosecond parts of the raw status are dropped.
static void fill_status(const struct stat &raw, file_status *st)
{
    st->device = raw.st_dev;
    st->inode = raw.st_ino;
    st->mode = raw.st_mode;
    st->link_count = raw.st_nlink;
    st->uid = raw.st_uid;
    st->gid = raw.st_gid;
    st->rdev = raw.st_rdev;
    st->size = raw.st_size;
    st->access_time = raw.st_atime;
    st->modification_time = raw.st_mtime;
    st->change_time = raw.st_ctime;
}

int win_open_path(const char *path, int flags, int mode)
{
    if (fault_seam_armed && fault_seam_fails(fault_open, path)) [[unlikely]]
        return -1;
    return open(path, flags, mode);
}

FILE *win_open_stream(const char *path, const char *mode)
{
    if (fault_seam_armed && fault_seam_fails(fault_open, path)) [[unlikely]]
        return nullptr;
    return fopen(path, mode);
}

int win_stat_follow(const char *path, file_status *st)
{
    struct stat raw;
    if (stat(path, &raw))
        return -1;
    fill_status(raw, st);
    return 0;
}

int win_stat_nofollow(const char *path, file_status *st)
{
    struct stat raw;
    if (lstat(path, &raw))
        return -1;
    fill_status(raw, st);
    return 0;
}

int win_stat_descriptor(int fd, file_status *st)
{
    struct stat raw;
    if (fstat(fd, &raw))
        return -1;
    fill_status(raw, st);
    return 0;
}

int win_rename_path(const char *old_path, const char *new_path)
{
    // The fault is matched against the new name, the one being written, as it is for hard links.
    if (fault_seam_armed && fault_seam_fails(fault_rename, new_path)) [[unlikely]]
        return -1;
    return rename(old_path, new_path);
}

int win_remove_file(const char *path)
{
    if (fault_seam_armed && fault_seam_fails(fault_remove, path)) [[unlikely]]
        return -1;
    return unlink(path);
}

int win_remove_dir(const char *path)
{
    if (fault_seam_armed && fault_seam_fails(fault_remove, path)) [[unlikely]]
        return -1;
    return rmdir(path);
}

int win_make_dir(const char *path, int mode)
{
    if (fault_seam_armed && fault_seam_fails(fault_make_dir, path)) [[unlikely]]
        return -1;
    return mkdir(path, static_cast<mode_t>(mode));
}

int win_make_hard_link(const char *existing_path, const char *new_path)
{
    if (fault_seam_armed && fault_seam_fails(fault_link, new_path)) [[unlikely]]
        return -1;
    return link(existing_path, new_path);
}

int win_set_file_times(const char *path, int64_t access_time, int64_t modification_time)
{
    // Zeroing the array leaves both nanosecond fields at 0, so the times land on whole seconds.
    // With flags of 0 a symbolic link is followed and its target gets the times.
    struct timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(access_time);
    times[1].tv_sec = static_cast<time_t>(modification_time);
    return utimensat(AT_FDCWD, path, times, 0);
}

int compat_sync_descriptor(int fd)
{
    if (fault_seam_armed && fault_seam_fails(fault_sync, nullptr)) [[unlikely]]
        return -1;
    return fsync(fd);
}

// Only a hint: it starts writing dirty pages without waiting for them, and a failure is ignored.
// Durability still takes compat_sync_descriptor.
void compat_start_writeback(int fd, uint64_t offset, uint64_t length)
{
#ifdef SYNC_FILE_RANGE_WRITE
    (void)sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)length;
#endif
}

int compat_truncate_descriptor(int fd, int64_t length)
{
    return ftruncate(fd, static_cast<off_t>(length));
}

int compat_dup_to(int source, int target)
{
    return dup2(source, target) < 0 ? -1 : 0;
}

int compat_close_descriptor(int fd)
{
    // An injected failure still closes the descriptor, so that a test of the error path leaks
    // none. The injected errno is kept across the real close, which could overwrite it.
    if (fault_seam_armed && fault_seam_fails(fault_close, nullptr)) [[unlikely]] {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return close(fd);
}

int compat_flush_stream(FILE *stream)
{
    return fflush(stream) ? -1 : 0;
}

// Stores bytes up to and including the terminator, with no NUL added. With "ab\ncd", a newline
// terminator and room for 8, it returns 3 and leaves "cd" in the stream; with room for 2 it
// returns 2 and the newline stays unread. A return of 0 with room left means end of file or an
// error. The stream is locked once around the loop, which is what permits getc_unlocked.
size_t compat_read_until(FILE *stream, int terminator, char *data, size_t room)
{
    size_t count = 0;
    flockfile(stream);
    while (count < room) {
        int ch = getc_unlocked(stream);
        if (ch == EOF)
            break;
        data[count++] = static_cast<char>(ch);
        if (ch == terminator)
            break;
    }
    funlockfile(stream);
    return count;
}

// One call writes at most 31 MiB (31 * 1048576 bytes) and may write less, so the caller must loop
// on the returned count. The seam receives the address of the capped count.
long win_write_capped(int fd, const void *data, size_t count)
{
    const size_t cap = 32505856;
    if (count > cap)
        count = cap;
    if (fault_seam_armed && fault_seam_fails(fault_write, nullptr, &count)) [[unlikely]]
        return -1;
    return write(fd, data, count);
}

char *win_current_dir(char *buffer, size_t size)
{
    return getcwd(buffer, size);
}

int win_root_prefix_length(const char *path)
{
    return path[0] == '/' ? 1 : 0;
}

bool compat_is_dir_separator(int c)
{
    return c == '/';
}

bool compat_path_prefix_equal(const char *a, const char *b, size_t length)
{
    return !strncmp(a, b, length);
}

bool compat_windows_file_names()
{
    return false;
}

// The result points into path: "a/b" gives "b", a path without a slash gives itself, and "a/"
// gives an empty string.
const char *compat_path_last_part(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}
