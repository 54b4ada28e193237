// Platform services.
//
// Everything vok needs from the operating system goes through the calls
// declared here: console-aware printing, files and directories, processes and
// the environment, time and timers, threads, and a few standard-library
// replacements. On a POSIX host (platform/posix/) each call is the POSIX call
// of the same role; on Windows (platform/win/) they are built over Win32 and
// msvcrt. Results follow the POSIX convention: 0 or a descriptor on success,
// -1 with errno set on failure, unless a line says otherwise. Error numbers
// and open flags are the C runtime's symbolic names (ENOENT, O_CREAT, ...).
//
// Nothing outside platform/ tests which platform it runs on: what differs is
// answered by a call or a constant from this header.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(__MINGW32__)
#define VOK_PRINTF(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define VOK_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#endif
#define VOK_NORETURN [[noreturn]]

// ---------------------------------------------------------------------------
// Constants that differ between hosts.

// Separator between the entries of the program search path and of other
// directory lists (':' on POSIX, ';' on Windows).
extern const char compat_path_list_separator;
// Suffix of executable files ("" on POSIX, ".exe" on Windows).
extern const char compat_exe_suffix[];
// Open flag that keeps bytes unchanged (0 where every file is binary).
extern const int compat_open_binary;
// Open flag that refuses to follow a symbolic link in the last component
// (0 where the platform cannot).
extern const int compat_open_nofollow;

// ---------------------------------------------------------------------------
// Start-up.

// Prepares the process: standard streams and the default file mode binary,
// a write to a closed pipe reported as EPIPE rather than a signal.
void compat_startup();
// The full path of the running program as the system reports it ('/' as the
// separator), falling back to argv0 when the system cannot tell. New copy.
char *compat_program_path(const char *argv0);

// ---------------------------------------------------------------------------
// Console and streams. UTF-8 text and colour escapes reach a console as the
// console can show them; files and pipes get the bytes unchanged.

// printf to standard output. Returns the characters printed.
int con_print(const char *format, ...) VOK_PRINTF(1, 2);
// printf to any stream (standard error for every report).
int con_print_stream(FILE *stream, const char *format, ...) VOK_PRINTF(2, 3);
// vprintf to any stream.
int con_vprint_stream(FILE *stream, const char *format, va_list args) VOK_PRINTF(2, 0);
// fputs through the same path. Returns 0 or -1.
int con_put_text(const char *text, FILE *stream);
// 1 when the descriptor is a terminal (on Windows, a console), else 0.
int compat_isatty(int fd);

// ---------------------------------------------------------------------------
// Files and directories.

// The platform's file status record.
struct file_status {
    uint64_t device;
    uint64_t inode;
    unsigned mode;
    unsigned link_count;
    unsigned uid;
    unsigned gid;
    uint64_t rdev;
    int64_t size;
    int64_t access_time;        // whole seconds since 1970
    int64_t modification_time;
    int64_t change_time;
};

// Type bits of file_status::mode.
constexpr unsigned file_type_mask = 0xf000;
constexpr unsigned file_type_directory = 0x4000;
constexpr unsigned file_type_regular = 0x8000;
constexpr unsigned file_type_symlink = 0xa000;
constexpr unsigned file_type_pipe = 0x1000;

// open(); the null-device path opens the system's null device.
int win_open_path(const char *path, int flags, int mode);
// fopen() with the same rules.
FILE *win_open_stream(const char *path, const char *mode);
// stat(), following links.
int win_stat_follow(const char *path, file_status *st);
// lstat(): a symbolic link is reported as one.
int win_stat_nofollow(const char *path, file_status *st);
// fstat() of an open descriptor.
int win_stat_descriptor(int fd, file_status *st);
// rename() that replaces an existing target file.
int win_rename_path(const char *old_path, const char *new_path);
// unlink(); a missing file gives ENOENT and no message.
int win_remove_file(const char *path);
// rmdir(); a directory that is not empty fails without harm.
int win_remove_dir(const char *path);
// mkdir(); EEXIST when something exists at the path.
int win_make_dir(const char *path, int mode);
// Sets a file's access and modification times (seconds since 1970).
int win_set_file_times(const char *path, int64_t access_time, int64_t modification_time);
// Flushes a file's data to disk (fsync; the runtime's commit on Windows).
int compat_sync_descriptor(int fd);
// write(), at most 32505856 bytes per call.
long win_write_capped(int fd, const void *data, size_t count);
// getcwd() with '/' as the separator; null on failure.
char *win_current_dir(char *buffer, size_t size);
// Length of the path's root prefix including the separator after it ("/" is
// 1, "C:/" is 3); 0 for a relative path.
int win_root_prefix_length(const char *path);
// Whether c separates directories in a path ('/' everywhere, '\\' too on
// Windows).
bool compat_is_dir_separator(int c);
// Pointer into the path after a drive prefix and after the last '/' or '\';
// the path itself when there is none.
const char *compat_path_last_part(const char *path);
// chdir().
int compat_change_dir(const char *path);
// The absolute physical path of an existing file or directory into buffer,
// with '/' as the separator and symbolic links resolved where the platform
// can read their targets: buffer, or null with errno set (ERANGE when the
// result does not fit, ENOSYS for a symbolic link whose target the platform
// cannot read).
char *compat_real_path(const char *path, char *buffer, size_t size);
// Turns the platform's second directory separator ('\\' on Windows) into
// '/' in place; nothing where '/' is the only one.
void compat_forward_slashes(char *path);
// The path of the system's null device.
extern const char compat_null_device[];

// ---------------------------------------------------------------------------
// Processes and environment.

// getenv(); a missing temporary-directory variable falls back to the
// platform's other names for it.
const char *win_env_get(const char *name);
// putenv(): the text "name=value" becomes part of the environment and stays
// owned by it. Returns 0 or -1.
int compat_putenv(char *text);
// The current environment as a null-terminated array.
char **compat_environment();

// ---------------------------------------------------------------------------
// Signals, process identity, temporary files and randomness.

// A signal handler, or SIG_DFL / SIG_IGN.
using compat_signal_handler = void (*)(int);
// The termination signals that the clean-ups are registered on, those of
// SIGINT, SIGHUP, SIGTERM, SIGQUIT and SIGPIPE that the platform has, in
// that order.
extern const int compat_termination_signals[];
extern const int compat_termination_signal_count;
// signal(): installs the handler; the previous handler, or SIG_ERR.
compat_signal_handler win_set_signal_handler(int signal, compat_signal_handler handler);
// The id of the current process.
int compat_process_id();
// Fills the buffer from the system's source of unpredictable bytes; 0 / -1.
int compat_random_bytes(void *buffer, size_t count);
// chmod(); where files carry only a read-only flag, only the owner-write bit
// (0200) counts.
int compat_change_mode(const char *path, int mode);
// The home directory, or null when it is unknown.
const char *win_home_dir();
// Replaces the template's trailing "XXXXXX" so that the name is new and
// creates that file read-write with mode 0600. Descriptor or -1.
int win_make_temp_file(char *name_template);

// ---------------------------------------------------------------------------
// Time. Broken-down times are the C library's calendar record (struct tm);
// local time follows the host's zone settings (TZ where the host reads it).

// The current time since 1970-01-01 00:00:00 UTC.
struct time_of_day {
    int64_t seconds;
    long microseconds;
};
// Fills the record with the current time; 0.
int win_time_of_day(time_of_day *now);
// The local broken-down form of seconds since 1970: the record, or null when
// the time cannot be broken down.
struct tm *win_local_time_parts(int64_t seconds, struct tm *parts);
// The UTC broken-down form of seconds since 1970: the record, or null.
struct tm *compat_utc_time_parts(int64_t seconds, struct tm *parts);
// Reads a local broken-down time (mktime): fields out of range are carried
// into the next larger ones and the record is normalised; the daylight-saving
// field is taken as the caller left it (negative: the host decides). Seconds
// since 1970, or -1 when the time cannot be represented.
int64_t compat_local_time_to_seconds(struct tm *parts);

// ---------------------------------------------------------------------------
// Directories: listing, symbolic links, and the hidden mark of a new
// repository directory.

// One entry of a directory listing: the name, valid until the next entry is
// read or the listing is closed. The listing includes "." and "..".
struct dir_entry {
    const char *name;
};
struct dir_stream;
// opendir(): the listing, or null with errno set.
dir_stream *win_dir_open(const char *path);
// readdir(): the next entry, or null at the end (errno unchanged) or on an
// error (errno set).
dir_entry *win_dir_next_entry(dir_stream *stream);
// closedir(). 0 or -1.
int win_dir_close(dir_stream *stream);
// symlink(): makes path a symbolic link holding target; -1 with ENOSYS
// where the platform cannot make links.
int compat_make_symlink(const char *target, const char *path);
// Where files whose names begin with '.' are not hidden by their name
// alone: marks a new repository directory hidden when the hidden-files
// setting asks for it and the repository is not bare, and writes that
// setting into the repository's configuration. Elsewhere nothing is done.
void win_record_hidden_setting(const char *repo_dir, int bare);

// ---------------------------------------------------------------------------
// Threads and sorting.

// Number of processors, at least 1.
int thr_processor_count();
// The system's allocation granularity in bytes: offsets of file mappings
// must be multiples of it.
size_t win_alloc_granularity();
// Stable merge sort in place with the interface of qsort: equal elements keep
// their order.
void compat_sort(void *base, size_t count, size_t size,
                 int (*compare)(const void *, const void *));
