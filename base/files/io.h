// Descriptor and stream I/O that finishes what it starts.
//
// Reads and writes retry interrupted calls and complete partial transfers;
// the variants that end in _or_quit treat a reader that went away (a broken
// pipe) as the normal end of the program, exit status 0, and any other
// failure as fatal. Also the small wrappers that make a failing system
// service fatal. Requires the platform layer and base/report/report.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

long io_read_retry(int fd, void *buffer, size_t count);
long io_write_retry(int fd, const void *data, size_t count);
// Bytes read: fewer than count only at end of file; -1 when the first read
// fails.
long io_read_full(int fd, void *buffer, size_t count);
// count, or -1 (a write of 0 bytes counts as ENOSPC).
long io_write_full(int fd, const void *data, size_t count);
long io_write_all_or_quit(int fd, const void *data, size_t count);
// 1 written, 0 failed (reported naming the destination).
int io_write_all_or_report(int fd, const void *data, size_t count, const char *destination);
// As io_write_all_or_report, but a broken pipe ends the program quietly.
int io_write_all_or_report_pipe(int fd, const void *data, size_t count, const char *destination);
void io_sync_or_fail(int fd, const char *file_name);
FILE *io_fdopen_or_fail(int fd, const char *mode);
int io_dup_or_fail(int fd);

// unlink, rmdir, and removal by mode (a nested-repository link is removed as
// a directory), each warning about a failure other than "did not exist";
// errno is kept.
int io_unlink_reporting(const char *path);
int io_rmdir_reporting(const char *path);
int io_remove_entry_reporting(unsigned mode, const char *path);
int io_report_failure(const char *operation, const char *path, int result);

// Copies what remains of source to destination; closes source.
int copy_fd_contents(int source_fd, int destination_fd);
// Creates destination (which must not exist) as a copy of source: mode 0777
// before the shared-repository adjustment when mode has an execute bit,
// else 0666. 0, -1, or the failed open's result.
int copy_file(const char *destination, const char *source, unsigned mode);
// As copy_file, then gives the copy the source's access and modification
// times.
int copy_file_keep_times(const char *destination, const char *source, unsigned mode);

// Temporary files whose creation must not fail (mode 0600, or the given
// mode); the template's placeholder is filled in.
int temp_make_or_fail(char *template_path);
int temp_make_mode_or_fail(char *template_path, int mode);

// Quits quietly (status 0) when errno says the reader has gone.
void io_quit_if_reader_gone(int error);
