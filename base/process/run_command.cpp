#include "base/process/run_command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/env/exec_path.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/trace/trace.h"
#include "platform/platform.h"

const char shell_program[] = "sh";
const char shell_command_option[] = "-c";
const char shell_special_characters[] = "|&;<>()$`\\\"' \t\n*?[#~=%";

namespace {

const char trace_run_prefix[] = "trace: run_command:";
// Appended to a command text run with arguments, so that the shell passes
// them on as the positional parameters.
const char positional_suffix[] = " \"${@}\"";

// The vector that runs argv through the shell when argument 0 needs it, or
// null when argv runs as it is. The vector is new; its texts are argv's,
// except the joined command text.
const char **shell_vector(const char **argv, char **joined)
{
    *joined = nullptr;
    if (!argv[0])
        fatal_exit("BUG: a shell command with an empty vector");
    if (!strpbrk(argv[0], shell_special_characters))
        return nullptr;
    size_t count = 0;
    while (argv[count])
        count++;
    const char **vector = static_cast<const char **>(mem_alloc((count + 4) * sizeof(char *)));
    size_t at = 0;
    vector[at++] = shell_program;
    vector[at++] = shell_command_option;
    if (count == 1) {
        vector[at++] = argv[0];
    } else {
        size_t length = strlen(argv[0]);
        *joined = mem_alloc_text(length + strlen(positional_suffix));
        memcpy(*joined, argv[0], length);
        strcpy(*joined + length, positional_suffix);
        vector[at++] = *joined;
    }
    for (size_t i = 0; i < count; i++)
        vector[at++] = argv[i];
    vector[at] = nullptr;
    return vector;
}

void close_given(const child_spec *child)
{
    if (child->in > 0)
        close(child->in);
    // 1 and 2 mean "keep ours": never closed.
    if (child->out > 1)
        close(child->out);
    if (child->err > 2)
        close(child->err);
}

int open_null_device()
{
    int fd = win_open_path(compat_null_device, O_RDWR, 0);
    if (fd < 0)
        fatal_errno_exit("cannot open %s", compat_null_device);
    return fd;
}

int duplicate(int fd)
{
    int copy = dup(fd);
    if (copy < 0)
        fatal_errno_exit("cannot duplicate descriptor %d", fd);
    return copy;
}

} // namespace

void proc_spec_from_argv(child_spec *child, const char **argv, int options)
{
    memset(child, 0, sizeof(*child));
    child->argv = argv;
    if (options & run_no_stdin)
        child->flags |= child_no_stdin;
    if (options & run_own_command)
        child->flags |= child_own_command;
    if (options & run_stdout_to_stderr)
        child->flags |= child_stdout_to_stderr;
    if (options & run_silent_missing)
        child->flags |= child_silent_missing;
    if (options & run_use_shell)
        child->flags |= child_use_shell;
}

void proc_close_pipe(int descriptors[2])
{
    close(descriptors[0]);
    close(descriptors[1]);
}

int proc_start(child_spec *child)
{
    // What was printed so far comes before anything the child prints.
    out_flush();
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    bool need_in = !(child->flags & child_no_stdin) && child->in < 0;
    bool need_out =
        !(child->flags & (child_no_stdout | child_stdout_to_stderr)) && child->out < 0;
    bool need_err = !(child->flags & child_no_stderr) && child->err < 0;

    if (need_in && win_pipe_pair(in_pipe)) {
        int saved = errno;
        if (child->out > 1)
            close(child->out);
        report_error("cannot create pipe for %s: %s", child->argv[0], strerror(saved));
        errno = saved;
        return -1;
    }
    if (need_out && win_pipe_pair(out_pipe)) {
        int saved = errno;
        if (need_in)
            proc_close_pipe(in_pipe);
        else if (child->in > 0)
            close(child->in);
        report_error("cannot create pipe for %s: %s", child->argv[0], strerror(saved));
        errno = saved;
        return -1;
    }
    if (need_err && win_pipe_pair(err_pipe)) {
        int saved = errno;
        if (need_in)
            proc_close_pipe(in_pipe);
        else if (child->in > 0)
            close(child->in);
        if (need_out)
            proc_close_pipe(out_pipe);
        else if (child->out > 1)
            close(child->out);
        report_error("cannot create pipe for %s: %s", child->argv[0], strerror(saved));
        errno = saved;
        return -1;
    }

    trace_command_line(child->argv, "%s", trace_run_prefix);

    int child_in, child_out, child_err;
    if (child->flags & child_no_stdin)
        child_in = open_null_device();
    else if (need_in)
        child_in = duplicate(in_pipe[0]);
    else if (child->in > 0)
        child_in = duplicate(child->in);
    else
        child_in = 0;

    if (child->flags & child_no_stderr)
        child_err = open_null_device();
    else if (need_err)
        child_err = duplicate(err_pipe[1]);
    else if (child->err > 2)
        child_err = duplicate(child->err);
    else
        child_err = 2;

    if (child->flags & child_no_stdout)
        child_out = open_null_device();
    else if (child->flags & child_stdout_to_stderr)
        child_out = duplicate(child_err);
    else if (need_out)
        child_out = duplicate(out_pipe[1]);
    else if (child->out > 1)
        child_out = duplicate(child->out);
    else
        child_out = 1;

    char **environment = child->environment_changes
                             ? win_env_array_build(child->environment_changes)
                             : nullptr;
    const char **given_argv = child->argv;
    const char **own_vector = nullptr;
    char *joined = nullptr;
    child->flags &= ~child_ran_shell;
    if (child->flags & child_own_command) {
        own_vector = exec_prepend_self(given_argv);
        child->argv = own_vector;
    } else if (child->flags & child_use_shell) {
        own_vector = shell_vector(given_argv, &joined);
        if (own_vector) {
            child->argv = own_vector;
            child->flags |= child_ran_shell;
        }
    }

    child->process = win_spawn_program(child->argv[0], child->argv, environment,
                                       child->directory, child_in, child_out, child_err);
    int spawn_errno = errno;
    if (child->process < 0 &&
        !((child->flags & child_silent_missing) && spawn_errno == ENOENT))
        report_error("cannot run %s: %s", given_argv[0], strerror(spawn_errno));

    win_env_array_free(environment);
    free(own_vector);
    free(joined);
    child->argv = given_argv;
    if (child_in != 0)
        close(child_in);
    if (child_out != 1)
        close(child_out);
    if (child_err != 2)
        close(child_err);

    if (child->process < 0) {
        if (need_in)
            proc_close_pipe(in_pipe);
        if (need_out)
            proc_close_pipe(out_pipe);
        if (need_err)
            proc_close_pipe(err_pipe);
        close_given(child);
        errno = spawn_errno;
        return -1;
    }

    if (need_in)
        close(in_pipe[0]);
    else if (child->in > 0)
        close(child->in);
    if (need_out)
        close(out_pipe[1]);
    else if (child->out > 1)
        close(child->out);
    if (need_err)
        close(err_pipe[1]);
    else if (child->err > 2)
        close(child->err);
    if (need_in)
        child->in = in_pipe[1];
    if (need_out)
        child->out = out_pipe[0];
    if (need_err)
        child->err = err_pipe[0];
    return 0;
}

int proc_wait(child_spec *child)
{
    int exit_code = 0, signal_number = 0;
    int waited;
    do
        waited = win_wait_process(child->process, &exit_code, &signal_number);
    while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        int saved = errno;
        report_error("waitpid for %s failed: %s", child->argv[0], strerror(saved));
        errno = saved;
        return -1;
    }
    if (waited != child->process) {
        report_error("waitpid is confused (%s)", child->argv[0]);
        errno = 0;
        return -1;
    }
    if (signal_number) {
        // Killed, not exited: never a success, whatever the status says.
        report_error("%s died of signal %d", child->argv[0], signal_number);
        errno = 0;
        return 128 + signal_number;
    }
    exit_code &= 0xff;
    // A program that did not start was reported by proc_start; 127 from a
    // program that ran is its own status, except from the shell, which says
    // so when it cannot find the command of the text.
    if (exit_code == 127 && (child->flags & child_ran_shell)) {
        if (!(child->flags & child_silent_missing))
            report_error("cannot run %s: %s", child->argv[0], strerror(ENOENT));
        errno = ENOENT;
        return -1;
    }
    errno = 0;
    return exit_code;
}

int proc_run(child_spec *child)
{
    if (proc_start(child))
        return -1;
    return proc_wait(child);
}

int proc_run_argv(const char **argv, int options)
{
    return proc_run_argv_env(argv, options, nullptr, nullptr);
}

int proc_run_argv_env(const char **argv, int options, const char *directory,
                      const char *const *environment_changes)
{
    child_spec child;
    proc_spec_from_argv(&child, argv, options);
    child.directory = directory;
    child.environment_changes = environment_changes;
    return proc_run(&child);
}
