// Files and directories on Windows: the POSIX-style file services over the
// Win32 file API and msvcrt, with UTF-8 paths.
//
// File status comes from the Win32 attribute records (times converted from
// 100-ns ticks since 1601), a symbolic-link reparse point is reported as a
// link by the no-follow form, "/dev/null" names the null device, and
// removals and renames that fail because another program holds the file are
// retried for a while and then put to the user as a yes/no question. With
// the hidden-files setting handed in at "dot files", what these calls
// create under a name beginning with '.' is marked hidden.
#define NOMINMAX
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <direct.h>
#include <io.h>
#include <string>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/win/console.h"
#include "platform/win/error_codes.h"
#include "platform/win/wide_text.h"

const char compat_path_list_separator = ';';
const char compat_exe_suffix[] = ".exe";
const int compat_open_binary = O_BINARY;
const int compat_open_nofollow = 0;
const char compat_null_device[] = "/dev/null";

namespace {

// Win32 file times count 100-ns ticks from 1601; this many lie before 1970.
constexpr int64_t ticks_before_1970 = 0x019DB1DED53E8000LL;
constexpr int64_t ticks_per_second = 10000000;

// Names a program that answers the retry question in the user's place.
const char answering_program_variable[] = "VOK_ASK_YESNO";
// Waits (milliseconds) before the retries of a removal or rename that another
// program blocks; after the last one the user is asked.
constexpr DWORD retry_waits[] = {1, 10, 50, 100, 200};
constexpr int retry_wait_count = sizeof(retry_waits) / sizeof(retry_waits[0]);

// The mode bits the stat family reports (the runtime's read and write bits).
constexpr unsigned mode_owner_read = 0x100;
constexpr unsigned mode_owner_write = 0x80;

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool is_drive_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The path to hand to Win32: the null device's POSIX name becomes "nul".
const char *system_path(const char *path)
{
    return strcmp(path, compat_null_device) ? path : "nul";
}

int64_t seconds_from_filetime(const FILETIME &time)
{
    int64_t ticks = (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (ticks - ticks_before_1970) / ticks_per_second;
}

void fill_from_attributes(DWORD attributes, DWORD size_high, DWORD size_low,
                          const FILETIME &access, const FILETIME &modification,
                          const FILETIME &creation, file_status *st)
{
    unsigned mode = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? file_type_directory : file_type_regular;
    mode |= mode_owner_read;
    if (!(attributes & FILE_ATTRIBUTE_READONLY))
        mode |= mode_owner_write;
    st->device = 0;
    st->inode = 0;
    st->mode = mode;
    st->link_count = 1;
    st->uid = 0;
    st->gid = 0;
    st->rdev = 0;
    st->size = static_cast<int64_t>((static_cast<uint64_t>(size_high) << 32) | size_low);
    st->access_time = seconds_from_filetime(access);
    st->modification_time = seconds_from_filetime(modification);
    // The change time is the creation time: Windows keeps no inode change time.
    st->change_time = seconds_from_filetime(creation);
}

// errno for a failed attribute query.
int stat_errno_from_code(DWORD code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_BUFFER_EXCEEDED:
        return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
        return ENOMEM;
    case ERROR_BUFFER_OVERFLOW:
        return ENAMETOOLONG;
    default:
        return ENOENT;
    }
}

// For a path that was not found: ENOTDIR when the nearest leading component
// that exists is not a directory, else ENOENT.
int missing_path_errno(const char *path)
{
    size_t length = strlen(path);
    while (length && is_separator(path[length - 1]))
        length--;
    char *leading = mem_dup_bytes(path, length);
    int result = ENOENT;
    for (;;) {
        size_t end = strlen(leading);
        while (end && !is_separator(leading[end - 1]))
            end--;
        while (end && is_separator(leading[end - 1]))
            end--;
        if (!end || (end == 2 && leading[1] == ':'))
            break;
        leading[end] = '\0';
        wide_path wide(leading);
        DWORD attributes = GetFileAttributesW(wide.data);
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                result = ENOTDIR;
            break;
        }
    }
    free(leading);
    return result;
}

// Fills the record from an open handle's information.
bool fill_from_handle(HANDLE handle, file_status *st)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    fill_from_attributes(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
                         info.ftLastAccessTime, info.ftLastWriteTime, info.ftCreationTime, st);
    return true;
}

// The status of what a symbolic link points at, found by opening it.
int stat_link_target(const wchar_t *path, file_status *st)
{
    HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = stat_errno_from_code(GetLastError());
        return -1;
    }
    bool filled = fill_from_handle(handle, st);
    DWORD code = GetLastError();
    CloseHandle(handle);
    if (!filled) {
        errno = stat_errno_from_code(code);
        return -1;
    }
    return 0;
}

bool is_symlink_reparse_point(const wchar_t *path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

int stat_attributes(bool follow, const char *path, file_status *st)
{
    wide_path wide(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.data, GetFileExInfoStandard, &data)) {
        int error = stat_errno_from_code(GetLastError());
        errno = error == ENOENT ? missing_path_errno(path) : error;
        return -1;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_symlink_reparse_point(wide.data)) {
        if (follow)
            return stat_link_target(wide.data, st);
        fill_from_attributes(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                             data.ftLastAccessTime, data.ftLastWriteTime, data.ftCreationTime, st);
        st->mode = file_type_symlink | (st->mode & ~file_type_mask);
        return 0;
    }
    fill_from_attributes(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                         data.ftLastAccessTime, data.ftLastWriteTime, data.ftCreationTime, st);
    return 0;
}

// A path ending in '/' that is not found is tried once more without the
// trailing separators.
int stat_slash_retry(bool follow, const char *path, file_status *st)
{
    if (!stat_attributes(follow, path, st))
        return 0;
    if (errno != ENOENT)
        return -1;
    size_t length = strlen(path);
    if (!length || path[length - 1] != '/')
        return -1;
    while (length > 1 && path[length - 1] == '/')
        length--;
    char *trimmed = mem_dup_bytes(path, length);
    int result = stat_attributes(follow, trimmed, st);
    free(trimmed);
    return result;
}

// Both standard input and standard error are consoles.
bool user_can_answer()
{
    DWORD console_mode;
    CONSOLE_SCREEN_BUFFER_INFO info;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &console_mode) &&
           GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info);
}

// Asks the user a yes/no question on the console; no when nobody can answer.
bool ask_yes_no(const char *format, ...) VOK_PRINTF(1, 2);
bool ask_yes_no(const char *format, ...)
{
    char question[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(question, sizeof(question), format, args);
    va_end(args);
    // A program named by the answering variable answers instead of the
    // user: yes when it exits with 0.
    const char *answerer = win_env_get(answering_program_variable);
    if (answerer && *answerer) {
        const char *argv[] = {answerer, question, nullptr};
        int process = win_spawn_program(answerer, argv, nullptr, nullptr, 0, 1, 2);
        int exit_code = 1, signal_number = 0;
        return process != -1 && win_wait_process(process, &exit_code, &signal_number) != -1 &&
               exit_code == 0;
    }
    if (!user_can_answer())
        return false;
    for (;;) {
        con_print_stream(stderr, "%s (y/n)? ", question);
        char answer[5];
        if (!fgets(answer, sizeof(answer), stdin))
            return false;
        size_t length = strlen(answer);
        if (length && answer[length - 1] != '\n') {
            // Drop the rest of a long line, so that it is not read as the next
            // answer.
            int c;
            while ((c = getchar()) != EOF && c != '\n') {
            }
        }
        while (length && (answer[length - 1] == '\n' || answer[length - 1] == '\r'))
            answer[--length] = '\0';
        if (!strcmp(answer, "y") || !_strnicmp(answer, "yes", 5))
            return true;
        if (!strcmp(answer, "n") || !_strnicmp(answer, "no", 5))
            return false;
        con_put_text("Please answer yes or no.\n", stderr);
    }
}

bool is_directory(const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// 1 when the directory holds nothing but "." and "..".
bool dir_is_empty(const char *path)
{
    size_t length = strlen(path);
    char *pattern = mem_alloc_text(length + 2);
    memcpy(pattern, path, length);
    memcpy(pattern + length, "/*", 3);
    wide_path wide(pattern);
    free(pattern);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide.data, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool empty = true;
    do {
        if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L"..")) {
            empty = false;
            break;
        }
    } while (FindNextFileW(search, &found));
    if (empty && GetLastError() != ERROR_NO_MORE_FILES)
        empty = false;
    FindClose(search);
    return empty;
}

// The value of the hidden-files setting that hides every new dot-file.
constexpr int hide_every_dot_file = 1;

// The hidden-files setting handed in at start-up, or null.
const int *hidden_files_setting;

bool names_dot_file(const char *path)
{
    return *compat_path_last_part(path) == '.';
}

// Marks what path names hidden: 0, or -1 with errno set.
int set_hidden(const wchar_t *wide)
{
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesW(wide, attributes | FILE_ATTRIBUTE_HIDDEN)) {
        errno = win_errno_from_code(GetLastError());
        return -1;
    }
    return 0;
}

// Whether a file made at path is to be hidden (the null device never is).
bool wants_hiding(const char *path)
{
    return hidden_files_setting && *hidden_files_setting == hide_every_dot_file &&
           names_dot_file(path) && path == system_path(path);
}

// After a call created path, which wants hiding: a failure to hide it is
// only a warning.
void hide_created_dot_file(const char *path, const wchar_t *wide)
{
    if (set_hidden(wide))
        report_warning("could not mark '%s' as hidden", path);
}

// Windows refuses to replace the content of a hidden file by creating it
// anew (access denied): the mark is taken off for the open and put back.
// Returns whether path names such a file and the mark is off.
bool unhide_for_rewrite(const wchar_t *wide, DWORD *attributes)
{
    *attributes = GetFileAttributesW(wide);
    if (*attributes == INVALID_FILE_ATTRIBUTES || !(*attributes & FILE_ATTRIBUTE_HIDDEN) ||
        (*attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return SetFileAttributesW(wide, *attributes & ~FILE_ATTRIBUTE_HIDDEN);
}

bool is_sharing_failure(DWORD code)
{
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_LOCK_VIOLATION;
}

} // namespace

int compat_hides_by_mark()
{
    return 1;
}

int compat_mark_hidden(const char *path)
{
    wide_text wide(path);
    return set_hidden(wide.data);
}

void compat_use_hidden_files_setting(const int *mode)
{
    hidden_files_setting = mode;
}

int win_open_path(const char *path, int flags, int mode)
{
    if (fault_seam_armed && fault_seam_fails(fault_open, path)) [[unlikely]]
        return -1;
    wide_path wide(system_path(path));
    bool creates = (flags & O_CREAT) && wants_hiding(path) &&
                   GetFileAttributesW(wide.data) == INVALID_FILE_ATTRIBUTES;
    int fd = _wopen(wide.data, flags, mode);
    DWORD attributes;
    if (fd < 0 && errno == EACCES && (flags & O_TRUNC) &&
        unhide_for_rewrite(wide.data, &attributes)) {
        fd = _wopen(wide.data, flags, mode);
        int saved = errno;
        SetFileAttributesW(wide.data, attributes);
        errno = saved;
    }
    // The runtime says EACCES for a directory opened as a file.
    if (fd < 0 && errno == EACCES && is_directory(wide.data))
        errno = EISDIR;
    if (fd >= 0 && creates)
        hide_created_dot_file(path, wide.data);
    return fd;
}

FILE *win_open_stream(const char *path, const char *mode)
{
    if (fault_seam_armed && fault_seam_fails(fault_open, path)) [[unlikely]]
        return nullptr;
    wide_path wide(system_path(path));
    wide_text wide_mode(mode);
    bool creates = (mode[0] == 'w' || mode[0] == 'a') && wants_hiding(path) &&
                   GetFileAttributesW(wide.data) == INVALID_FILE_ATTRIBUTES;
    FILE *stream = _wfopen(wide.data, wide_mode.data);
    DWORD attributes;
    if (!stream && errno == EACCES && mode[0] == 'w' && unhide_for_rewrite(wide.data, &attributes)) {
        stream = _wfopen(wide.data, wide_mode.data);
        int saved = errno;
        SetFileAttributesW(wide.data, attributes);
        errno = saved;
    }
    if (!stream && errno == EACCES && is_directory(wide.data))
        errno = EISDIR;
    if (stream && creates)
        hide_created_dot_file(path, wide.data);
    return stream;
}

int win_stat_follow(const char *path, file_status *st)
{
    return stat_slash_retry(true, path, st);
}

int win_stat_nofollow(const char *path, file_status *st)
{
    return stat_slash_retry(false, path, st);
}

// The runtime's view of a descriptor, for pipes and devices, and for files
// whose handle does not answer the file-information query (a redirected
// standard input under some hosts).
static int fill_from_runtime(int fd, file_status *st)
{
    struct _stati64 raw;
    if (_fstati64(fd, &raw))
        return -1;
    st->device = raw.st_dev;
    st->inode = raw.st_ino;
    st->mode = raw.st_mode;
    st->link_count = static_cast<unsigned>(raw.st_nlink);
    st->uid = static_cast<unsigned>(raw.st_uid);
    st->gid = static_cast<unsigned>(raw.st_gid);
    st->rdev = raw.st_rdev;
    st->size = raw.st_size;
    st->access_time = raw.st_atime;
    st->modification_time = raw.st_mtime;
    st->change_time = raw.st_ctime;
    return 0;
}

int win_stat_descriptor(int fd, file_status *st)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK || !fill_from_handle(handle, st))
        return fill_from_runtime(fd, st);
    return 0;
}

namespace {

// Renames a file or directory to another spelling of its own name. Windows
// takes that for a rename, but not every file system does (Wine's keeps the
// old spelling and reports success), so it goes by a name of its own first,
// and back when the second step fails. 0, or -1 with errno set.
int rename_letter_case(const char *old_path, const char *new_path)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string step = std::string(old_path) + ".vok-rename-" + std::to_string(attempt);
        file_status st;
        if (!win_stat_nofollow(step.c_str(), &st))
            continue;
        if (win_rename_path(old_path, step.c_str()))
            return -1;
        if (!win_rename_path(step.c_str(), new_path))
            return 0;
        int error = errno;
        win_rename_path(step.c_str(), old_path);
        errno = error;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

int win_rename_path(const char *old_path, const char *new_path)
{
    if (fault_seam_armed && fault_seam_fails(fault_rename, new_path)) [[unlikely]]
        return -1;
    wide_path wide_old(old_path);
    wide_path wide_new(new_path);
    if (wcscmp(wide_old.data, wide_new.data) && !_wcsicmp(wide_old.data, wide_new.data))
        return rename_letter_case(old_path, new_path);
    if (!_wrename(wide_old.data, wide_new.data))
        return 0;
    // The runtime's rename never replaces; anything but an existing (or
    // blocked) target is a real failure.
    if (errno != EEXIST && errno != EACCES)
        return -1;
    for (int attempt = 0;; attempt++) {
        if (MoveFileExW(wide_old.data, wide_new.data, MOVEFILE_REPLACE_EXISTING))
            return 0;
        DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED) {
            DWORD attributes = GetFileAttributesW(wide_new.data);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                errno = EISDIR;
                return -1;
            }
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
                // A read-only target cannot be replaced until it is writable.
                if (SetFileAttributesW(wide_new.data, attributes & ~FILE_ATTRIBUTE_READONLY)) {
                    if (MoveFileExW(wide_old.data, wide_new.data, MOVEFILE_REPLACE_EXISTING))
                        return 0;
                    code = GetLastError();
                    SetFileAttributesW(wide_new.data, attributes);
                }
            }
        }
        if (!is_sharing_failure(code)) {
            errno = win_errno_from_code(code);
            return -1;
        }
        if (attempt < retry_wait_count) {
            Sleep(retry_waits[attempt]);
            continue;
        }
        if (!ask_yes_no("Could not rename '%s' to '%s'; another program may be using it. Try again?",
                        old_path, new_path)) {
            errno = EACCES;
            return -1;
        }
    }
}

namespace {

// The read-only flag belongs to the file, not to one of its names: clearing
// it to remove one name of a file that has others would leave those
// writable. This keeps a handle on such a file and gives the flag back when
// it goes out of scope.
struct read_only_keeper {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD attributes = 0;

    explicit read_only_keeper(const wchar_t *path)
    {
        DWORD found = GetFileAttributesW(path);
        if (found == INVALID_FILE_ATTRIBUTES || !(found & FILE_ATTRIBUTE_READONLY) ||
            (found & FILE_ATTRIBUTE_DIRECTORY))
            return;
        handle = CreateFileW(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        if (handle != INVALID_HANDLE_VALUE &&
            (!GetFileInformationByHandle(handle, &info) || info.nNumberOfLinks < 2)) {
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
        attributes = found;
    }
    ~read_only_keeper()
    {
        if (handle == INVALID_HANDLE_VALUE)
            return;
        FILE_BASIC_INFO basic;
        memset(&basic, 0, sizeof(basic)); // times of 0 stay as they are
        basic.FileAttributes = attributes;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic));
        CloseHandle(handle);
    }
    read_only_keeper(const read_only_keeper &) = delete;
    read_only_keeper &operator=(const read_only_keeper &) = delete;
};

} // namespace

int win_remove_file(const char *path)
{
    if (fault_seam_armed && fault_seam_fails(fault_remove, path)) [[unlikely]]
        return -1;
    wide_path wide(path);
    read_only_keeper other_names(wide.data);
    // A read-only file cannot be removed until it is writable again.
    _wchmod(wide.data, _S_IREAD | _S_IWRITE);
    for (int attempt = 0;; attempt++) {
        if (!_wunlink(wide.data))
            return 0;
        if (errno != EACCES)
            return -1;
        if (is_directory(wide.data)) {
            errno = EISDIR;
            return -1;
        }
        if (attempt < retry_wait_count) {
            Sleep(retry_waits[attempt]);
            continue;
        }
        if (!ask_yes_no("Could not remove '%s'; another program may be using it. Try again?", path)) {
            errno = EACCES;
            return -1;
        }
    }
}

int win_remove_dir(const char *path)
{
    if (fault_seam_armed && fault_seam_fails(fault_remove, path)) [[unlikely]]
        return -1;
    wide_path wide(path);
    for (int attempt = 0;; attempt++) {
        if (!_wrmdir(wide.data))
            return 0;
        if (errno != EACCES)
            return -1;
        if (!dir_is_empty(path)) {
            errno = ENOTEMPTY;
            return -1;
        }
        if (attempt < retry_wait_count) {
            Sleep(retry_waits[attempt]);
            continue;
        }
        if (!ask_yes_no("Could not remove directory '%s'; another program may be using it. Try again?",
                        path)) {
            errno = EACCES;
            return -1;
        }
    }
}

int win_make_dir(const char *path, int mode)
{
    if (fault_seam_armed && fault_seam_fails(fault_make_dir, path)) [[unlikely]]
        return -1;
    // Windows directories have no permission bits to set.
    (void)mode;
    wide_path wide(path);
    if (_wmkdir(wide.data))
        return -1;
    if (wants_hiding(path))
        return set_hidden(wide.data);
    return 0;
}

// Whether a failed write to the descriptor (errno and the system's error
// still those of the write) failed because the pipe's reader has gone. The
// runtime reports that as EINVAL, from ERROR_NO_DATA or ERROR_BROKEN_PIPE;
// Wine as EBADF, from ERROR_INVALID_HANDLE on a handle that is still a pipe.
static bool pipe_reader_gone(int fd)
{
    DWORD code = GetLastError();
    if (errno != EINVAL && errno != EBADF)
        return false;
    if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE)
        return true;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return errno == EBADF && code == ERROR_INVALID_HANDLE && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) == FILE_TYPE_PIPE;
}

long win_write_capped(int fd, const void *data, size_t count)
{
    const size_t cap = 32505856;
    if (count > cap)
        count = cap;
    if (fault_seam_armed && fault_seam_fails(fault_write, nullptr, &count)) [[unlikely]]
        return -1;
    // Text for a console goes through the console printer, which shows
    // UTF-8 as the console can.
    if (fd == 1 || fd == 2) {
        long shown = win_console_write(fd, data, count);
        if (shown != -2)
            return shown;
    }
    long written = _write(fd, data, static_cast<unsigned>(count));
    if (written < 0 && pipe_reader_gone(fd))
        errno = EPIPE;
    return written;
}

int compat_truncate_descriptor(int fd, int64_t length)
{
    errno_t error = _chsize_s(fd, length);
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}

int compat_dup_to(int source, int target)
{
    return _dup2(source, target) < 0 ? -1 : 0;
}

int compat_close_descriptor(int fd)
{
    if (fault_seam_armed && fault_seam_fails(fault_close, nullptr)) [[unlikely]] {
        int error = errno;
        _close(fd);
        errno = error;
        return -1;
    }
    return _close(fd);
}

int compat_flush_stream(FILE *stream)
{
    // A stream whose earlier write failed has failed; the runtime writes a
    // character device at once, and its fflush then finds nothing to do.
    // errno still tells why, unless something failed since.
    int earlier = ferror(stream) ? errno : 0;
    errno = 0;
    int result = fflush(stream);
    if (!result && !ferror(stream))
        return 0;
    if (!errno)
        errno = earlier;
    if (pipe_reader_gone(_fileno(stream)))
        errno = EPIPE;
    else if (!errno)
        errno = EIO;
    return -1;
}

size_t compat_read_until(FILE *stream, int terminator, char *data, size_t room)
{
    // The runtime's lock is re-entrant: held once around the run, each
    // getc inside takes it without waiting.
    size_t count = 0;
    _lock_file(stream);
    while (count < room) {
        int ch = getc(stream);
        if (ch == EOF)
            break;
        data[count++] = static_cast<char>(ch);
        if (ch == terminator)
            break;
    }
    _unlock_file(stream);
    return count;
}

char *win_current_dir(char *buffer, size_t size)
{
    if (!buffer || !size) {
        errno = EINVAL;
        return nullptr;
    }
    DWORD units = GetCurrentDirectoryW(0, nullptr);
    if (!units) {
        errno = win_errno_from_code(GetLastError());
        return nullptr;
    }
    wchar_t *wide = static_cast<wchar_t *>(mem_alloc(units * sizeof(wchar_t)));
    DWORD length = GetCurrentDirectoryW(units, wide);
    if (!length || length >= units) {
        errno = length ? ERANGE : win_errno_from_code(GetLastError());
        free(wide);
        return nullptr;
    }
    char *utf8 = win_utf8_from_wide(wide, static_cast<int>(length));
    free(wide);
    size_t bytes = strlen(utf8);
    if (bytes >= size) {
        free(utf8);
        errno = ERANGE;
        return nullptr;
    }
    for (size_t i = 0; i < bytes; i++)
        buffer[i] = utf8[i] == '\\' ? '/' : utf8[i];
    buffer[bytes] = '\0';
    free(utf8);
    return buffer;
}

int win_root_prefix_length(const char *path)
{
    if (is_drive_letter(path[0]) && path[1] == ':')
        return is_separator(path[2]) ? 3 : 2;
    if (is_separator(path[0]) && is_separator(path[1])) {
        // A network path: two separators, the server, a separator, the share.
        const char *p = path + 2;
        while (*p && !is_separator(*p))
            p++;
        if (!*p)
            return 0;
        p++;
        while (*p && !is_separator(*p))
            p++;
        return static_cast<int>(*p ? p + 1 - path : p - path);
    }
    return is_separator(path[0]) ? 1 : 0;
}

const char *compat_path_last_part(const char *path)
{
    if (is_drive_letter(path[0]) && path[1] == ':')
        path += 2;
    const char *last = path;
    for (const char *p = path; *p; p++)
        if (is_separator(*p))
            last = p + 1;
    return last;
}

bool compat_is_dir_separator(int c)
{
    return c == '/' || c == '\\';
}

bool compat_path_prefix_equal(const char *a, const char *b, size_t length)
{
    if (length >= 2 && is_drive_letter(a[0]) && a[1] == ':' && b[1] == ':' &&
        (a[0] | 0x20) == (b[0] | 0x20)) {
        a += 2;
        b += 2;
        length -= 2;
    }
    return !strncmp(a, b, length);
}

bool compat_windows_file_names()
{
    return true;
}
