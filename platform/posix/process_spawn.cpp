// Child processes, pipes, polling and the environment array on POSIX.
//
// A child is made with fork and exec. Everything the child needs (the
// program's path, the environment) is prepared before the fork, so that the
// child only calls async-signal-safe functions until exec; when exec fails
// the child sends its errno back through a close-on-exec pipe and ends with
// _exit(127), never running the parent's exit clean-ups.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/report/memory.h"
#include "platform/platform.h"

extern char **environ;

namespace {

const char shell_path[] = "/bin/sh";
constexpr int signal_limit = 31;


bool is_runnable_file(const char *path)
{
    struct stat st;
    return !stat(path, &st) && S_ISREG(st.st_mode) && !access(path, X_OK);
}

// The path to run for program: the program itself when it names a
// directory, else the first runnable file of that name on the search path.
// New copy, or null with errno ENOENT (EACCES when a file of that name
// exists but cannot be run).
char *find_program(const char *program)
{
    if (strchr(program, '/'))
        return mem_dup_text(program);
    const char *search = getenv("PATH");
    int found_unrunnable = 0;
    size_t name_length = strlen(program);
    while (search && *search) {
        const char *end = strchr(search, ':');
        size_t length = end ? static_cast<size_t>(end - search) : strlen(search);
        char *candidate = static_cast<char *>(mem_alloc(length + name_length + 3));
        if (length) {
            memcpy(candidate, search, length);
            candidate[length] = '/';
            memcpy(candidate + length + 1, program, name_length + 1);
        } else {
            // An empty entry means the current directory.
            memcpy(candidate, "./", 2);
            memcpy(candidate + 2, program, name_length + 1);
        }
        if (is_runnable_file(candidate))
            return candidate;
        if (!access(candidate, F_OK))
            found_unrunnable = 1;
        free(candidate);
        search = end ? end + 1 : nullptr;
    }
    errno = found_unrunnable ? EACCES : ENOENT;
    return nullptr;
}

// Writes the whole errno value to the report pipe; used in the child only.
void child_report(int report_fd, int error_number)
{
    const char *bytes = reinterpret_cast<const char *>(&error_number);
    size_t done = 0;
    while (done < sizeof(error_number)) {
        ssize_t n = write(report_fd, bytes + done, sizeof(error_number) - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

// Puts source on target in the child; sources below 3 that would be
// overwritten first were moved up by the caller.
int child_place(int source, int target)
{
    if (source == target) {
        // Keep it, but make sure it survives exec.
        int flags = fcntl(target, F_GETFD);
        return flags < 0 ? 0 : fcntl(target, F_SETFD, flags & ~FD_CLOEXEC);
    }
    return dup2(source, target) < 0 ? -1 : 0;
}

[[noreturn]] void child_main(const char *path, const char *const *argv, char *const *environment,
                             const char *directory, int fds[3], int report_fd,
                             const sigset_t *old_mask, char **shell_argv)
{
    // Handlers the parent installed must not run here; SIGPIPE, which the
    // parent ignores for its own writes, is the child's to decide.
    for (int signal_number = 1; signal_number <= signal_limit; signal_number++) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP)
            continue;
        struct sigaction action;
        if (sigaction(signal_number, nullptr, &action))
            continue;
        if (action.sa_handler != SIG_IGN || signal_number == SIGPIPE) {
            action.sa_handler = SIG_DFL;
            action.sa_flags = 0;
            sigemptyset(&action.sa_mask);
            sigaction(signal_number, &action, nullptr);
        }
    }
    sigprocmask(SIG_SETMASK, old_mask, nullptr);

    // A source in 0..2 that is not its own target could be overwritten by
    // an earlier dup2: move it above the standard descriptors first.
    for (int i = 0; i < 3; i++)
        if (fds[i] != i && fds[i] >= 0 && fds[i] < 3) {
            int moved = fcntl(fds[i], F_DUPFD, 3);
            if (moved < 0)
                goto failed;
            fds[i] = moved;
        }
    for (int i = 0; i < 3; i++)
        if (child_place(fds[i], i))
            goto failed;
    for (int i = 0; i < 3; i++)
        if (fds[i] > 2)
            close(fds[i]);
    if (directory && chdir(directory))
        goto failed;

    execve(path, const_cast<char *const *>(argv), environment);
    if (errno == ENOEXEC && shell_argv) {
        // A script without an interpreter line is run by the shell.
        execve(shell_path, shell_argv, environment);
    }
failed:
    child_report(report_fd, errno);
    _exit(127);
}

} // namespace



int win_pipe_pair(int descriptors[2])
{
    if (pipe(descriptors))
        return -1;
    for (int i = 0; i < 2; i++)
        fcntl(descriptors[i], F_SETFD, fcntl(descriptors[i], F_GETFD) | FD_CLOEXEC);
    return 0;
}

int compat_file_is_executable(const char *path)
{
    return is_runnable_file(path) ? 1 : 0;
}

int win_spawn_program(const char *program, const char *const *argv, char *const *environment,
                      const char *directory, int in, int out, int err)
{
    char *path = find_program(program);
    if (!path)
        return -1;

    // The vector the shell would get for a script without an interpreter
    // line: the shell, the script, then the arguments after argument 0.
    size_t count = 0;
    while (argv[count])
        count++;
    char **shell_argv = static_cast<char **>(mem_alloc((count + 2) * sizeof(char *)));
    shell_argv[0] = const_cast<char *>(shell_path);
    shell_argv[1] = path;
    for (size_t i = 1; i <= count; i++)
        shell_argv[i + 1] = const_cast<char *>(argv[i]);

    int report[2];
    if (win_pipe_pair(report)) {
        free(shell_argv);
        free(path);
        return -1;
    }
    char *const *child_environment = environment ? environment : environ;
    int fds[3] = {in, out, err};

    // No signal handler of ours may run in the child before exec.
    sigset_t all, old_mask;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old_mask);
    pid_t pid = fork();
    if (!pid) {
        close(report[0]);
        child_main(path, argv, child_environment, directory, fds, report[1], &old_mask,
                   shell_argv);
    }
    int fork_errno = errno;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    close(report[1]);
    free(shell_argv);
    free(path);
    if (pid < 0) {
        close(report[0]);
        errno = fork_errno;
        return -1;
    }

    // The report pipe closes without a word when exec succeeds.
    int child_errno = 0;
    ssize_t n;
    do
        n = read(report[0], &child_errno, sizeof(child_errno));
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof(child_errno))) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
            ;
        errno = child_errno;
        return -1;
    }
    return static_cast<int>(pid);
}

int win_wait_process(int process, int *exit_code, int *signal_number)
{
    int status = 0;
    pid_t waited = waitpid(static_cast<pid_t>(process), &status, 0);
    if (waited < 0)
        return -1;
    *exit_code = 0;
    *signal_number = 0;
    if (WIFSIGNALED(status))
        *signal_number = WTERMSIG(status);
    else if (WIFEXITED(status))
        *exit_code = WEXITSTATUS(status);
    return static_cast<int>(waited);
}

int compat_tie_child(int process)
{
    (void)process;
    return 0;
}

int win_pass_signal(int process, int signal)
{
    return kill(static_cast<pid_t>(process), signal);
}

int win_exec_search(const char *program, const char *const *argv)
{
    char *path = find_program(program);
    if (!path)
        return -1;
    // The new program gets SIGPIPE as a program normally has it.
    signal(SIGPIPE, SIG_DFL);
    execv(path, const_cast<char *const *>(argv));
    int saved = errno;
    signal(SIGPIPE, SIG_IGN);
    free(path);
    errno = saved;
    return -1;
}

int win_poll_pipes(poll_entry *entries, int count, int timeout_ms)
{
    if (!count) {
        if (timeout_ms > 0)
            usleep(static_cast<useconds_t>(timeout_ms) * 1000);
        return 0;
    }
    pollfd *fds = static_cast<pollfd *>(mem_alloc(static_cast<size_t>(count) * sizeof(pollfd)));
    for (int i = 0; i < count; i++) {
        fds[i].fd = entries[i].descriptor;
        fds[i].events = (entries[i].events & poll_input) ? POLLIN : 0;
        fds[i].revents = 0;
    }
    int ready;
    do
        ready = poll(fds, static_cast<nfds_t>(count), timeout_ms);
    while (ready < 0 && errno == EINTR);
    if (ready >= 0)
        for (int i = 0; i < count; i++) {
            entries[i].returned = 0;
            if (fds[i].revents & POLLIN)
                entries[i].returned |= poll_input;
            if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL))
                entries[i].returned |= poll_hangup;
        }
    int saved = errno;
    free(fds);
    errno = saved;
    return ready;
}
