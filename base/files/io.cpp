/*
 * Moves bytes between descriptors and buffers, building whole transfers out of single calls that
 * may be interrupted or cut short. The _retry functions make one transfer, the _full ones repeat
 * it until count is reached, and the functions above them decide what a failure means: ending the
 * program, printing a message or returning a status. File copying uses the same retry calls
 * between the platform's open and close. Several paths save errno first, because a close or a
 * report may overwrite it.
 */
#include "base/files/io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/files/path.h"
#include "base/files/temp_file.h"
#include "base/report/report.h"
#include "platform/platform.h"

// One call may still return fewer bytes than asked for. EAGAIN is retried at once, so on a
// non-blocking descriptor this loops until data, end of file or another error comes.
long io_read_retry(int fd, void *buffer, size_t count)
{
    for (;;) {
        long got = read(fd, buffer, count);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        return got;
    }
}

long io_write_retry(int fd, const void *data, size_t count)
{
    for (;;) {
        long written = win_write_capped(fd, data, count);
        if (written < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        return written;
    }
}

long io_read_full(int fd, void *buffer, size_t count)
{
    char *at = static_cast<char *>(buffer);
    long total = 0;
    while (count > 0) {
        long got = io_read_retry(fd, at, count);
        // Bytes already read win over a later error: if 60 of 100 bytes arrive and the next read
        // fails, the result is 60, not -1.
        if (got <= 0)
            return total ? total : got;
        count -= got;
        at += got;
        total += got;
    }
    return total;
}

long io_write_full(int fd, const void *data, size_t count)
{
    const char *at = static_cast<const char *>(data);
    long total = 0;
    while (count > 0) {
        long written = io_write_retry(fd, at, count);
        if (written < 0)
            return -1;
        // Retrying a write that accepts nothing could loop forever. Such a write sets no error of
        // its own, so errno is filled in for the callers that print it.
        if (!written) {
            errno = ENOSPC;
            return -1;
        }
        count -= written;
        at += written;
        total += written;
    }
    return total;
}

// Takes the error as an argument and returns for anything but a broken pipe, so callers put their
// own failure handling after it.
void io_quit_if_reader_gone(int error)
{
    if (error == EPIPE)
        exit(0);
}

long io_write_all_or_quit(int fd, const void *data, size_t count)
{
    if (io_write_full(fd, data, count) < 0) {
        io_quit_if_reader_gone(errno);
        fatal_errno_exit("write error");
    }
    return static_cast<long>(count);
}

int io_write_all_or_report(int fd, const void *data, size_t count, const char *destination)
{
    if (io_write_full(fd, data, count) < 0) {
        con_print_stream(stderr, "%s: write error (%s)\n", destination, strerror(errno));
        return 0;
    }
    return 1;
}

int io_write_all_or_report_pipe(int fd, const void *data, size_t count, const char *destination)
{
    if (io_write_full(fd, data, count) < 0) {
        // Tested before printing, so that a closed pipe leaves no message.
        io_quit_if_reader_gone(errno);
        con_print_stream(stderr, "%s: write error (%s)\n", destination, strerror(errno));
        return 0;
    }
    return 1;
}

void io_sync_or_fail(int fd, const char *file_name)
{
    if (compat_sync_descriptor(fd) < 0)
        fatal_errno_exit("fsync error on '%s'", file_name);
}

// The stream takes over fd: closing the stream closes the descriptor too.
FILE *io_fdopen_or_fail(int fd, const char *mode)
{
    FILE *stream = fdopen(fd, mode);
    if (!stream)
        fatal_errno_exit("could not open descriptor %d as a stream", fd);
    return stream;
}

// The copy shares its file offset with fd, yet each of the two has to be closed.
int io_dup_or_fail(int fd)
{
    int copy = dup(fd);
    if (copy < 0)
        fatal_errno_exit("could not duplicate descriptor %d", fd);
    return copy;
}

// Passes result through unchanged, so a missing file gives no warning but still returns the
// negative result. The warning itself may change errno, hence the saved value.
int io_report_failure(const char *operation, const char *path, int result)
{
    if (result < 0 && errno != ENOENT) {
        int saved = errno;
        report_warning("unable to %s %s: %s", operation, path, strerror(saved));
        errno = saved;
    }
    return result;
}

int io_unlink_reporting(const char *path)
{
    return io_report_failure("unlink", path, win_remove_file(path));
}

int io_rmdir_reporting(const char *path)
{
    return io_report_failure("rmdir", path, win_remove_dir(path));
}

int io_remove_entry_reporting(unsigned mode, const char *path)
{
    // A nested-repository link has the type bits 0xe000.
    if ((mode & 0xf000) == 0xe000)
        return io_rmdir_reporting(path);
    return io_unlink_reporting(path);
}

// Leaves destination_fd open on success and failure alike; closing it is up to the caller.
int copy_fd_contents(int source_fd, int destination_fd)
{
    char buffer[8192];
    for (;;) {
        long got = io_read_retry(source_fd, buffer, sizeof(buffer));
        if (!got)
            break;
        if (got < 0) {
            int saved = errno;
            close(source_fd);
            return report_error("copy-fd: read returned %s", strerror(saved));
        }
        // A write may take only part of the block: if 5000 of 8192 bytes go out, the next round
        // writes the remaining 3192 from buffer + 5000.
        const char *at = buffer;
        while (got > 0) {
            long written = io_write_retry(destination_fd, at, got);
            if (written < 0) {
                int saved = errno;
                close(source_fd);
                return report_error("copy-fd: write returned %s", strerror(saved));
            }
            if (!written) {
                close(source_fd);
                return report_error("copy-fd: write returned 0");
            }
            got -= written;
            at += written;
        }
    }
    close(source_fd);
    return 0;
}

int copy_file(const char *destination, const char *source, unsigned mode)
{
    int in = win_open_path(source, O_RDONLY | compat_open_binary, 0);
    if (in < 0)
        return in;
    // One execute bit is enough: 0755 & 0111 is not zero and gives 0777, while 0644 gives 0666.
    // O_EXCL makes the open fail rather than overwrite an existing file.
    int out = win_open_path(destination, O_WRONLY | O_CREAT | O_EXCL | compat_open_binary,
                            (mode & 0111) ? 0777 : 0666);
    if (out < 0) {
        int saved = errno;
        close(in);
        errno = saved;
        return out;
    }
    // This call closes in, so only out is left to close, also after a failed copy.
    int status = copy_fd_contents(in, out);
    // Some write errors show only at close, so a failed close fails the copy.
    if (close(out))
        status = report_error("%s: close error: %s", destination, strerror(errno));
    if (status)
        return -1;
    return path_apply_shared_mode(destination, 0) ? -1 : 0;
}

int copy_file_keep_times(const char *destination, const char *source, unsigned mode)
{
    int status = copy_file(destination, source, mode);
    if (status)
        return status;
    file_status st;
    if (win_stat_follow(source, &st))
        return -1;
    // Set last, after copy_file has closed the destination, because writing the contents would
    // move the modification time again.
    return win_set_file_times(destination, st.access_time, st.modification_time) ? -1 : 0;
}

// The template is changed in place, so it must be a writable array, not a string literal.
int temp_make_or_fail(char *template_path)
{
    int fd = win_make_temp_file(template_path);
    if (fd < 0)
        fatal_errno_exit("unable to create temporary file");
    return fd;
}

int temp_make_mode_or_fail(char *template_path, int mode)
{
    int fd = temp_make_file_mode(template_path, mode);
    if (fd < 0)
        fatal_errno_exit("unable to create temporary file '%s'", template_path);
    return fd;
}
