// Child processes, pipes, polling and the environment array on Windows.
//
// Programs are looked up on the search path (with or without the executable
// suffix), a script whose first line names an interpreter is started through
// that interpreter, the arguments are quoted into one command line, and the
// environment becomes a sorted UTF-16 block. exec is emulated by running the
// child, waiting for it and exiting with its status.
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

#include "base/report/memory.h"
#include "platform/platform.h"
#include "platform/win/error_codes.h"
#include "platform/win/process_spawn.h"
#include "platform/win/wide_text.h"

namespace {

const char search_path_variable[] = "PATH";
constexpr size_t probe_buffer_size = 260;
constexpr DWORD pipe_buffer_size = 8192;
constexpr int poll_yield_rounds = 16;
constexpr DWORD poll_longest_pause = 8;



bool ends_with_suffix(const char *name)
{
    size_t length = strlen(name), suffix = strlen(compat_exe_suffix);
    return length >= suffix && !_stricmp(name + length - suffix, compat_exe_suffix);
}

bool is_plain_file(const char *path)
{
    wide_text wide(path);
    DWORD attributes = GetFileAttributesW(wide.data);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Characters that the command interpreter acts on inside a batch file's
// command line even between double quotes (or that end the quoting).
const char batch_special[] = "&|<>^%!\"\r\n";

} // namespace

int win_is_batch_file(const char *path)
{
    // The system drops trailing dots and blanks from a file name, so
    // "hook.bat. " still runs hook.bat through the command interpreter.
    size_t length = strlen(path);
    while (length && (path[length - 1] == '.' || path[length - 1] == ' '))
        length--;
    if (length < 4)
        return 0;
    const char *suffix = path + length - 4;
    return !_strnicmp(suffix, ".bat", 4) || !_strnicmp(suffix, ".cmd", 4) ? 1 : 0;
}

int win_batch_line_is_safe(const char *program_path, const char *const *argv)
{
    if (!win_is_batch_file(program_path))
        return 1;
    if (strpbrk(program_path, batch_special))
        return 0;
    for (const char *const *arg = argv; *arg; arg++)
        if (strpbrk(*arg, batch_special))
            return 0;
    return 1;
}

// The search path split at ';', empty entries dropped; null when none.
char **win_search_dirs_from_path()
{
    const char *value = win_env_get(search_path_variable);
    if (!value || !*value)
        return nullptr;
    size_t count = 0, capacity = 8;
    char **dirs = static_cast<char **>(mem_alloc(capacity * sizeof(char *)));
    for (const char *at = value; *at;) {
        const char *end = strchr(at, ';');
        size_t length = end ? static_cast<size_t>(end - at) : strlen(at);
        if (length) {
            mem_grow_array(dirs, count + 2, capacity);
            dirs[count++] = mem_dup_bytes(at, length);
        }
        at += length;
        if (*at)
            at++;
    }
    if (!count) {
        free(dirs);
        return nullptr;
    }
    dirs[count] = nullptr;
    return dirs;
}

void win_search_dirs_free(char **dirs)
{
    if (!dirs)
        return;
    for (char **dir = dirs; *dir; dir++)
        free(*dir);
    free(dirs);
}

char *win_probe_program(const char *dir, const char *name, int has_suffix, int suffix_required)
{
    char path[probe_buffer_size];
    if (!has_suffix) {
        int length = snprintf(path, sizeof(path), "%s/%s%s", dir, name, compat_exe_suffix);
        if (length > 0 && static_cast<size_t>(length) < sizeof(path) && is_plain_file(path))
            return mem_dup_text(path);
    }
    if (!suffix_required || has_suffix) {
        int length = snprintf(path, sizeof(path), "%s/%s", dir, name);
        if (length > 0 && static_cast<size_t>(length) < sizeof(path) && is_plain_file(path))
            return mem_dup_text(path);
    }
    return nullptr;
}

char *win_find_program(const char *name, char **dirs, int suffix_required)
{
    if (strchr(name, '/') || strchr(name, '\\'))
        return mem_dup_text(name);
    int has_suffix = ends_with_suffix(name) ? 1 : 0;
    for (char **dir = dirs; dir && *dir; dir++) {
        char *found = win_probe_program(*dir, name, has_suffix, suffix_required);
        if (found)
            return found;
    }
    return nullptr;
}

// The interpreter named by the script's first line, or null.
char *win_script_interpreter(const char *path)
{
    if (ends_with_suffix(path))
        return nullptr;
    int fd = win_open_path(path, O_RDONLY, 0);
    if (fd < 0)
        return nullptr;
    char buffer[100];
    int got = _read(fd, buffer, sizeof(buffer) - 1);
    _close(fd);
    if (got <= 3 || buffer[0] != '#' || buffer[1] != '!')
        return nullptr;
    buffer[got] = '\0';
    char *line_end = strpbrk(buffer, "\r\n");
    if (!line_end)
        return nullptr;
    *line_end = '\0';
    char *name = strrchr(buffer, '/');
    if (!name)
        name = strrchr(buffer, '\\');
    name = name ? name + 1 : buffer + 2;
    char *blank = strpbrk(name, " \t");
    if (blank)
        *blank = '\0';
    return *name ? mem_dup_text(name) : nullptr;
}

// The argument as one word of a command line: unchanged when it needs no
// quoting, else a new quoted text.
std::string win_quote_command_arg(const char *arg)
{
    if (*arg && !strpbrk(arg, " \t\r\n\"'*?{"))
        return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char *at = arg; *at; at++) {
        if (*at == '\\') {
            backslashes++;
            continue;
        }
        if (*at == '"')
            backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += *at;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

// The command interpreter splits a batch file's arguments at blanks, tabs,
// commas, semicolons and equals signs outside double quotes and gives a
// backslash no meaning, so a word holding any of those goes between quotes
// as it stands (the guard has already refused a double quote inside).
std::string win_quote_batch_arg(const char *arg)
{
    if (*arg && !strpbrk(arg, " \t,;="))
        return arg;
    return std::string("\"") + arg + "\"";
}

int win_env_entry_compare(const void *a, const void *b)
{
    return _stricmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}



int win_create_process(const char *program_path, const char *const *argv,
                       char *const *environment, const char *directory, int prepend,
                       int in, int out, int err)
{
    // The system hands a batch file to the command interpreter, which would
    // read & | < > ^ % in an argument as its own syntax: such a line is
    // refused rather than let an argument turn into commands.
    if (!win_batch_line_is_safe(program_path, argv)) {
        fprintf(stderr,
                "error: not starting the batch file %s: its name or an argument holds one of "
                "& | < > ^ %% ! \" or a line end, which the command interpreter would act on\n",
                program_path);
        errno = EINVAL;
        return -1;
    }

    // Without a console of our own the child gets none either.
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    DWORD creation = CREATE_UNICODE_ENVIRONMENT;
    if (console == INVALID_HANDLE_VALUE)
        creation |= DETACHED_PROCESS;
    else
        CloseHandle(console);

    // The standard handles, duplicated so that the child inherits them.
    HANDLE process = GetCurrentProcess();
    HANDLE std_handles[3] = {nullptr, nullptr, nullptr};
    int fds[3] = {in, out, err};
    for (int i = 0; i < 3; i++) {
        HANDLE source = reinterpret_cast<HANDLE>(_get_osfhandle(fds[i]));
        if (source == INVALID_HANDLE_VALUE ||
            !DuplicateHandle(process, source, process, &std_handles[i], 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            std_handles[i] = nullptr;
    }
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = std_handles[0];
    startup.hStdOutput = std_handles[1];
    startup.hStdError = std_handles[2];

    // A batch file's line is split by the command interpreter, every other
    // program's by the C runtime.
    std::string (*quote)(const char *) =
        win_is_batch_file(program_path) ? win_quote_batch_arg : win_quote_command_arg;
    std::string command_line;
    if (prepend) {
        command_line = quote(program_path);
    }
    for (const char *const *arg = argv; *arg; arg++) {
        if (!command_line.empty() || arg != argv)
            command_line += ' ';
        command_line += quote(*arg);
    }

    std::wstring block;
    if (environment) {
        size_t count = 0;
        while (environment[count])
            count++;
        const char **sorted = static_cast<const char **>(mem_alloc((count + 1) * sizeof(char *)));
        for (size_t i = 0; i < count; i++)
            sorted[i] = environment[i];
        compat_sort(sorted, count, sizeof(char *), win_env_entry_compare);
        for (size_t i = 0; i < count; i++) {
            wide_text entry(sorted[i]);
            block += entry.data;
            block += L'\0';
        }
        block += L'\0';
        free(sorted);
    }

    wide_text wide_program(program_path);
    wide_text wide_command(command_line.c_str());
    wide_text wide_directory(directory ? directory : "");
    PROCESS_INFORMATION info;
    BOOL started = CreateProcessW(wide_program.data, wide_command.data, nullptr, nullptr, TRUE,
                                  creation, environment ? &block[0] : nullptr,
                                  directory ? wide_directory.data : nullptr, &startup, &info);
    DWORD failure = started ? 0 : GetLastError();
    for (HANDLE handle : std_handles)
        if (handle)
            CloseHandle(handle);
    if (!started) {
        errno = failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND
                    ? ENOENT
                    : win_errno_from_code(failure);
        return -1;
    }
    CloseHandle(info.hThread);
    return static_cast<int>(reinterpret_cast<intptr_t>(info.hProcess));
}

namespace {

// Starts the program found at path, through its interpreter when it is a
// script that names one.
int spawn_found(const char *path, char **dirs, const char *const *argv, char *const *environment,
                const char *directory, int in, int out, int err)
{
    char *interpreter = win_script_interpreter(path);
    if (!interpreter)
        return win_create_process(path, argv, environment, directory, 0, in, out, err);
    char *interpreter_path = win_find_program(interpreter, dirs, 1);
    free(interpreter);
    if (!interpreter_path) {
        errno = ENOENT;
        return -1;
    }
    size_t count = 0;
    while (argv[count])
        count++;
    const char **vector = static_cast<const char **>(mem_alloc((count + 1) * sizeof(char *)));
    vector[0] = path;
    for (size_t i = 1; i <= count; i++)
        vector[i] = argv[i];
    int process = win_create_process(interpreter_path, vector, environment, directory, 1, in, out,
                                     err);
    int saved = errno;
    free(vector);
    free(interpreter_path);
    errno = saved;
    return process;
}

} // namespace

int win_spawn_program(const char *program, const char *const *argv, char *const *environment,
                      const char *directory, int in, int out, int err)
{
    char **dirs = win_search_dirs_from_path();
    char *path = win_find_program(program, dirs, 0);
    int process = -1;
    if (!path)
        errno = ENOENT;
    else
        process = spawn_found(path, dirs, argv, environment, directory, in, out, err);
    int saved = errno;
    free(path);
    win_search_dirs_free(dirs);
    errno = saved;
    return process;
}

int win_wait_process(int process, int *exit_code, int *signal_number)
{
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(process));
    *exit_code = 0;
    *signal_number = 0;
    if (WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) {
        errno = win_errno_from_code(GetLastError());
        return -1;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(handle, &code)) {
        errno = win_errno_from_code(GetLastError());
        CloseHandle(handle);
        return -1;
    }
    CloseHandle(handle);
    *exit_code = static_cast<int>(code & 0xff);
    return process;
}

int compat_tie_child(int process)
{
    // One job for every tied child, never inherited; the system closes it
    // when this process ends, and the job then ends its members.
    static HANDLE job = nullptr;
    if (!job) {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        if (!made) {
            errno = win_errno_from_code(GetLastError());
            return -1;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        memset(&limits, 0, sizeof(limits));
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
        if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                     sizeof(limits))) {
            errno = win_errno_from_code(GetLastError());
            CloseHandle(made);
            return -1;
        }
        job = made;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(process));
    if (!AssignProcessToJobObject(job, handle)) {
        errno = win_errno_from_code(GetLastError());
        return -1;
    }
    return 0;
}

int win_pass_signal(int process, int signal)
{
    (void)process;
    (void)signal;
    return 0;
}

int win_exec_search(const char *program, const char *const *argv)
{
    char **dirs = win_search_dirs_from_path();
    char *path = win_find_program(program, dirs, 0);
    if (!path) {
        win_search_dirs_free(dirs);
        errno = ENOENT;
        return -1;
    }
    int process = spawn_found(path, dirs, argv, nullptr, nullptr, 0, 1, 2);
    int saved = errno;
    free(path);
    win_search_dirs_free(dirs);
    if (process < 0) {
        errno = saved;
        return -1;
    }
    int exit_code = 255, signal_number = 0;
    if (win_wait_process(process, &exit_code, &signal_number) < 0)
        exit_code = 255;
    exit(exit_code);
}

int compat_file_is_executable(const char *path)
{
    // Windows has no execute bit: any plain file may be run, a script
    // through the interpreter its first line names.
    return is_plain_file(path) ? 1 : 0;
}

int win_pipe_pair(int descriptors[2])
{
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, nullptr, pipe_buffer_size)) {
        errno = win_errno_from_code(GetLastError());
        return -1;
    }
    descriptors[0] = _open_osfhandle(reinterpret_cast<intptr_t>(read_end), O_NOINHERIT | O_BINARY);
    if (descriptors[0] < 0) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        return -1;
    }
    descriptors[1] = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), O_NOINHERIT | O_BINARY);
    if (descriptors[1] < 0) {
        _close(descriptors[0]);
        CloseHandle(write_end);
        return -1;
    }
    return 0;
}

int win_poll_pipes(poll_entry *entries, int count, int timeout_ms)
{
    if (timeout_ms >= 0) {
        if (count) {
            errno = EINVAL;
            fputs("error: polling with a time-out is not supported\n", stderr);
            return -1;
        }
        Sleep(static_cast<DWORD>(timeout_ms));
        return 0;
    }
    for (int i = 0; i < count; i++)
        if (entries[i].events != poll_input) {
            errno = EINVAL;
            fputs("error: polling supports input only\n", stderr);
            return -1;
        }
    if (count == 1) {
        entries[0].returned = poll_input;
        return 1;
    }
    // Nothing tells a waiter that a pipe got data, so the pipes are peeked
    // in rounds: a few bare yields for a quick answer, then sleeps growing to
    // a few milliseconds, so that a long wait does not hold a processor.
    DWORD pause = 0;
    int idle_rounds = 0;
    for (;;) {
        int ready = 0;
        for (int i = 0; i < count; i++) {
            HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(entries[i].descriptor));
            DWORD available = 0;
            entries[i].returned = 0;
            if (PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
                if (available)
                    entries[i].returned = poll_input;
            } else if (GetLastError() == ERROR_BROKEN_PIPE) {
                entries[i].returned = poll_hangup;
            } else {
                errno = EINVAL;
                fputs("error: cannot poll a pipe\n", stderr);
                return -1;
            }
            if (entries[i].returned)
                ready++;
        }
        if (ready)
            return ready;
        Sleep(pause);
        if (++idle_rounds >= poll_yield_rounds && pause < poll_longest_pause)
            pause = pause ? pause * 2 : 1;
    }
}
