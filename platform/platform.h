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
#include <climits>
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

// The longest path text the program handles, terminator excluded: the
// classic limit of Windows paths there (the runtime's calls are bound by
// it), the system's own limit elsewhere.
#if defined(__MINGW32__)
constexpr size_t compat_path_max_length = 258;
#else
constexpr size_t compat_path_max_length = PATH_MAX - 1;
#endif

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
// Replaces the argument vector by UTF-8 copies where the system hands it
// over in another encoding (on Windows, the ANSI code page): taken from the
// system's UTF-16 form, split as the C runtime splits the command line and
// without wildcard expansion. Left alone elsewhere. The environment, through
// win_env_get and compat_environment, is UTF-8 on every host.
void compat_utf8_arguments(int *argc, char ***argv);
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
// fwrite of count bytes through the same path; a character split between
// calls is shown whole. Returns the bytes taken (count unless the stream
// failed).
size_t con_write_bytes(const void *data, size_t count, FILE *stream);
// putc through the same path. Returns the byte, or EOF.
int con_put_byte(int c, FILE *stream);
// Writes count bytes to standard output (descriptor 1), retrying
// interrupted and partial writes: a console shows the text as con_print
// shows it (a character split between calls is shown whole); files and
// pipes get the bytes unchanged. Returns count, or -1 with errno set from
// the write that failed, EPIPE when a pipe's reader has gone. Standard
// output's one writer is base/output/.
long compat_write_stdout(const void *data, size_t count);
// 1 when the descriptor is a terminal (on Windows, a console), else 0.
int compat_isatty(int fd);
// Shows the prompt and reads one line that the user types without showing
// it: on POSIX on the controlling terminal (/dev/tty) with its echo off, on
// Windows on the console with echo off, the prompt on standard error. The
// echo is put back before returning, also when a termination signal or a
// console break arrives during the read. The line without its end, as a new
// text (UTF-8), or null with errno set (ENXIO when there is no terminal or
// console to ask). Nothing of the answer is kept or traced.
char *win_read_password(const char *prompt);
// Overwrites count bytes with zeros even where the memory is freed next
// (for secrets such as a password).
void compat_wipe_memory(void *data, size_t count);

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
// link(): makes new_path a hard link to existing_path.
int win_make_hard_link(const char *existing_path, const char *new_path);
// Sets a file's access and modification times (seconds since 1970).
int win_set_file_times(const char *path, int64_t access_time, int64_t modification_time);
// Flushes a file's data to disk (fsync; the runtime's commit on Windows).
int compat_sync_descriptor(int fd);
// Asks the system to start writing length bytes of the file from offset to
// disk without waiting for them, so that a later compat_sync_descriptor has
// less to wait for. Only a hint: nothing happens where the system has no
// such request, and a refusal is ignored.
void compat_start_writeback(int fd, uint64_t offset, uint64_t length);
// close(): the descriptor is released even when the result is -1 (a write
// that failed late is reported here).
int compat_close_descriptor(int fd);
// dup2(): makes target a copy of source (target is closed first). 0 / -1.
int compat_dup_to(int source, int target);
// ftruncate(): cuts the open file to length bytes (or extends it with zero
// bytes).
int compat_truncate_descriptor(int fd, int64_t length);
// write(), at most 32505856 bytes per call.
long win_write_capped(int fd, const void *data, size_t count);
// win_write_capped until all count bytes are written, retrying interrupted
// calls. count, or -1 with errno set by the write that failed (ENOSPC for
// a write of 0 bytes).
long compat_write_all(int fd, const void *data, size_t count);
// fflush(): 0, or -1 with errno set, EPIPE when a pipe's reader has gone.
// (The Windows runtime's fflush can return 0 after its write failed.)
int compat_flush_stream(FILE *stream);
// Reads bytes of the stream into data up to and including the first
// terminator, at most room bytes, taking the stream's lock once for the run
// rather than once a byte: the count read, 0 at the end of the stream or
// after a read error (ferror tells which).
size_t compat_read_until(FILE *stream, int terminator, char *data, size_t room);
// getcwd() with '/' as the separator; null on failure.
char *win_current_dir(char *buffer, size_t size);
// Length of the path's root prefix including the separator after it ("/" is
// 1, "C:/" is 3); 0 for a relative path.
int win_root_prefix_length(const char *path);
// Whether c separates directories in a path ('/' everywhere, '\\' too on
// Windows).
bool compat_is_dir_separator(int c);
// Whether the first length bytes of two path texts are the same: byte for
// byte, except that a drive letter matches in either case (Windows has
// drives, and "c:" is "C:").
bool compat_path_prefix_equal(const char *a, const char *b, size_t length);
// Whether the host reads file names by Windows rules: '\\' and ':' are
// separators or stream markers, trailing dots and spaces are dropped,
// device names and short names reach other files. Names stored by the
// repository are then held to those rules too.
bool compat_windows_file_names();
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

// getenv() (UTF-8 values); a missing temporary-directory variable falls
// back to the platform's other names for it.
const char *win_env_get(const char *name);
// putenv(): the text "name=value" (UTF-8) becomes part of the environment,
// children's too, and stays owned by it. Returns 0 or -1.
int compat_putenv(char *text);
// The current environment as a null-terminated array of UTF-8 texts.
char **compat_environment();
// Whether the first length bytes of two variable names name the same
// variable (letter case counts on POSIX, not on Windows).
bool compat_env_names_equal(const char *a, const char *b, size_t length);
// A copy of the current environment with each change applied in order: a
// text "name=value" sets the variable, a bare name removes it. Freed with
// win_env_array_free.
char **win_env_array_build(const char *const *changes);
void win_env_array_free(char **array);

// Makes a pipe: descriptors[0] the read end, descriptors[1] the write end;
// neither is inherited by children unless duplicated. 0 / -1.
int win_pipe_pair(int descriptors[2]);
// Starts program (looked up on the program search path unless it holds a
// directory separator) with the argument vector, the environment array
// (null: the current one), the working directory (null: the current one)
// and the three descriptors as its standard input, output and error. A
// script whose first line names an interpreter is run by it. The process id,
// or -1 with errno set (ENOENT when the program is not found). A child that
// cannot run the program ends with status 127.
int win_spawn_program(const char *program, const char *const *argv, char *const *environment,
                      const char *directory, int in, int out, int err);
// Waits for a child started by win_spawn_program: the process id, or -1 with
// errno set (EINTR when a signal interrupted the wait). *exit_code gets the
// child's exit status (0..255); *signal_number the signal that ended it, or
// 0 when it exited.
int win_wait_process(int process, int *exit_code, int *signal_number);
// Ties a child started by win_spawn_program to this process where the
// system itself can end a child with the process that started it, however
// that one ends: on Windows the child joins a job that ends it when this
// process's last handle to the job closes (its own children may leave the
// job). On POSIX nothing is done here: the caller passes the termination
// signals on (win_pass_signal). 0, or -1 with errno set.
int compat_tie_child(int process);
// Passes a termination signal that reached this process on to a child:
// kill() on POSIX. On Windows nothing is sent: a console's interrupt reaches
// every process on the console already, and a tied child ends with this
// process. 0, or -1 with errno set.
int win_pass_signal(int process, int signal);
// Runs program, found on the search path, with the vector and the current
// environment in place of this process, which ends with the child's status.
// Returns -1 only on failure (errno ENOENT when not found).
int win_exec_search(const char *program, const char *const *argv);
// 1 when path is a file this process may run, else 0.
int compat_file_is_executable(const char *path);

// One pipe watched by win_poll_pipes.
struct poll_entry {
    int32_t descriptor;
    int16_t events;    // poll_input
    int16_t returned;  // poll_input, poll_hangup
};
constexpr int16_t poll_input = 1;
constexpr int16_t poll_hangup = 2;
// Waits until one of the pipes has input or has hung up: the number of ready
// entries, or -1. With no entries and a time-out of 0 or more it only
// sleeps that many milliseconds; a negative time-out waits for ever.
int win_poll_pipes(poll_entry *entries, int count, int timeout_ms);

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
// Timers and the alarm signal. The timer runs on a thread of its own and
// calls the alarm handler there, so a tick never interrupts a blocking read
// or write of the program; a handler should only set a flag that the main
// thread reads.

// The alarm signal's number.
constexpr int compat_alarm_signal = 14;
// The timer's expiries: the first after value, then every interval.
struct interval_timer_value {
    long interval_seconds;
    long interval_microseconds;
    long value_seconds;
    long value_microseconds;
};
// sigaction() for the alarm signal: the handler (SIG_IGN ignores the ticks,
// SIG_DFL makes a tick fatal) is called for every expiry. Any other signal
// fails with EINVAL.
int win_set_signal_action(int signal, compat_signal_handler handler);
// setitimer(): which is ignored; old_value must be null. All-zero values stop
// the timer; a value equal to the interval repeats, a zero value with a
// non-zero interval fires once after the interval; any other value, or an
// old_value, fails with EINVAL. A running timer is stopped first.
int win_set_interval_timer(int which, const interval_timer_value *new_value,
                           interval_timer_value *old_value);

// ---------------------------------------------------------------------------
// The user account and the host.

// The logged-on user. Fields not known are null.
struct user_record {
    const char *user_name; // the login name
    const char *full_name; // the full name, possibly with more fields after ','
    const char *home_dir;
};
// The record of the user running the program, or null when there is none;
// valid until the next call.
const user_record *win_user_record();
// gethostname(): the machine's name as the socket library reports it,
// terminated and cut to size. 0 / -1.
int compat_host_name(char *buffer, size_t size);
// A host found by name.
struct host_record {
    const char *official_name;
};
// Resolves a host name (starting the socket library once where it needs
// starting): the record, valid until the next call, or null.
const host_record *win_net_host_by_name(const char *name);

// ---------------------------------------------------------------------------
// Sockets. A socket is an ordinary descriptor: read, written and closed with
// the descriptor calls (compat_close_descriptor). Where the system's
// address lookup is missing, an IPv4-only lookup stands in for it.

constexpr int net_family_any = 0;
constexpr int net_family_ipv4 = 4;
constexpr int net_family_ipv6 = 6;
constexpr int net_stream = 1;
constexpr int net_datagram = 2;
// Flags of win_net_name_info.
constexpr int net_numeric_host = 1;
constexpr int net_name_required = 2;
constexpr int net_numeric_service = 4;

// One address found by win_net_addr_info.
struct net_address {
    int family;      // net_family_ipv4 or net_family_ipv6
    int socket_type; // net_stream or net_datagram
    int protocol;    // the system's protocol number
    unsigned length; // bytes of storage used
    alignas(8) unsigned char storage[128]; // the system's socket address
    char *canonical_name; // the first record's, when asked for; else null
    net_address *next;
};
// The addresses of node (a name or a numeric address) and service (a port
// number or a service name; null: port 0) for the family and socket type
// (0: any), with the canonical name on the first record when asked for.
// 0 and *list (freed with win_net_free_addr_list), or a lookup error code
// for win_net_error_text.
int win_net_addr_info(const char *node, const char *service, int family, int socket_type,
                      int want_canonical_name, net_address **list);
void win_net_free_addr_list(net_address *list);
// The host name (or numeric text) and port text of an address; either
// buffer may be null. 0, or a lookup error code.
int win_net_name_info(const net_address *address, char *host, size_t host_size, char *service,
                      size_t service_size, int flags);
// The text of a lookup error code.
const char *win_net_error_text(int code);
// socket(): a descriptor, or -1 with errno set.
int win_net_open_socket(int family, int socket_type, int protocol);
// connect() to one of the addresses; 0, or -1 with errno set.
int win_net_connect(int fd, const net_address *address);
// bind() to the address, letting a restarted service take its port again
// at once; 0, or -1 with errno set.
int win_net_bind(int fd, const net_address *address);
// listen(); 0, or -1 with errno set.
int win_net_listen(int fd, int backlog);
// accept(): the new connection's descriptor and, when peer is given, its
// address (family, length and storage); -1 with errno set.
int win_net_accept(int fd, net_address *peer);
// Waits until the socket has something to read (or its peer has gone): 1,
// 0 when milliseconds passed first, -1 with errno set.
int win_net_wait_readable(int fd, int milliseconds);
// getsockname(): the address the socket is bound to; 0, or -1.
int win_net_local_address(int fd, net_address *address);
// Reads and writes on the socket fail after milliseconds without progress
// (also in a child that inherits it); 0, or -1 with errno set.
int win_net_set_timeouts(int fd, int milliseconds);
// Shuts the socket down both ways: reads and writes waiting on it in other
// threads end, and the peer sees the connection closed; the descriptor
// stays open. 0, or -1 with errno set.
int win_net_shutdown(int fd);

// ---------------------------------------------------------------------------
// Directories: listing and symbolic links; hidden files.

// One entry of a directory listing: the name, valid until the next entry is
// read or the listing is closed, and the type when the listing tells it
// (dir_type_unknown: find it out with the stat family). dir_type_other is
// a plain file or a link; a listing that tells the two apart says
// dir_type_regular for a plain file, never for a link. The listing
// includes "." and "..".
constexpr unsigned char dir_type_unknown = 0;
constexpr unsigned char dir_type_directory = 1;
constexpr unsigned char dir_type_other = 2;
constexpr unsigned char dir_type_regular = 3;
struct dir_entry {
    unsigned char type;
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
// readlink(): the text held by the symbolic link at path into buffer,
// terminated. Its length, or -1 with errno set: EINVAL when path is no link,
// ENAMETOOLONG when the text does not fit in size - 1 bytes, ENOSYS where
// the platform cannot read links.
long compat_read_link(const char *path, char *buffer, size_t size);
// Hidden files, where a name beginning with '.' does not hide a file by
// itself: compat_hides_by_mark() is 1 there, else 0. compat_mark_hidden
// marks path hidden: 0, or -1 with errno set (ENOSYS elsewhere). The
// hidden-files setting is handed in once at start-up and read whenever a
// file is made: while *mode is 1, what the file services create under a
// name beginning with '.' is marked hidden; any other value, or no setting
// handed in, marks nothing. Elsewhere the setting is not read.
int compat_hides_by_mark();
int compat_mark_hidden(const char *path);
void compat_use_hidden_files_setting(const int *mode);

// ---------------------------------------------------------------------------
// Programs found on disk and the documentation viewer.

// 1 when the regular file at path is one that the system can run as a
// command, else 0: on POSIX it may be executed by this process (its mode
// bits); on Windows its first two bytes are "#!" (a script that names its
// interpreter) or "MZ" (an executable).
int compat_file_looks_runnable(const char *path);
// Shows an HTML page (a file path) in the system's default viewer; a path
// too long for the platform, or no viewer to be had, is fatal.
void win_open_html_in_viewer(const char *page_path);

// ---------------------------------------------------------------------------
// Threads and sorting.

// Number of processors, at least 1.
int thr_processor_count();

// A thread: the system's handle, the start routine, its argument (replaced
// by the routine's result once it returns) and the thread's id.
struct thread_record {
    uintptr_t handle;
    void *(*routine)(void *);
    void *argument;
    uintptr_t id;
};
// Starts routine(argument) on a new thread (attributes are ignored). 0, or
// an error number.
int thr_launch(thread_record *thread, const void *attributes, void *(*routine)(void *),
               void *argument);
// Waits for the thread to end and stores the routine's result (or the value
// given to thr_end_self) in *result when result is not null. 0, or an error
// number.
int thr_wait_end(thread_record *thread, void **result);
// The calling thread: only its id is filled in.
thread_record thr_own_record();
// 1 when both records name the same thread.
int thr_same_thread(const thread_record *a, const thread_record *b);
// Ends the calling thread (one started by thr_launch) with result.
VOK_NORETURN void thr_end_self(void *result);

// A mutex that its owner may take again while holding it, and a condition
// variable. Both are set up before use and torn down after.
struct thr_mutex {
    alignas(8) unsigned char storage[64];
};
struct cond_var {
    alignas(8) unsigned char storage[96];
};
int thr_lock_setup(thr_mutex *mutex);
void thr_lock_take(thr_mutex *mutex);
void thr_lock_release(thr_mutex *mutex);
void thr_lock_teardown(thr_mutex *mutex);
int cond_setup(cond_var *cond, const void *attributes);
// Releases the mutex, waits for a wake-up and takes the mutex again. 0.
int cond_wait_on(cond_var *cond, thr_mutex *mutex);
// Wakes one waiter, if any. 0, or an error number.
int cond_wake_one(cond_var *cond);
// Wakes every waiter; called with the mutex held. 0.
int cond_wake_all(cond_var *cond);
int cond_teardown(cond_var *cond);
// The system's allocation granularity in bytes: offsets of file mappings
// must be multiples of it.
size_t win_alloc_granularity();
// Maps length bytes of the open file fd from offset (a multiple of the
// allocation granularity, or 0) read-only and shared. The view stays valid
// after the descriptor is closed, until mem_unmap_file. Null on failure, with
// errno set.
void *mem_map_file(int fd, uint64_t offset, size_t length);
// Unmaps a view made by mem_map_file. 0 or -1.
int mem_unmap_file(void *address, size_t length);
// pread(): reads up to count bytes at the 64-bit offset, leaving the file
// position where it was. Bytes read (fewer only at the end of the file) or -1.
long win_read_at_offset(int fd, void *buffer, size_t count, uint64_t offset);
// Stable merge sort in place with the interface of qsort: equal elements keep
// their order.
void compat_sort(void *base, size_t count, size_t size,
                 int (*compare)(const void *, const void *));
