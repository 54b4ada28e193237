#include "base/process/run_command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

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

// Whether a backslash separates directories here, as on Windows: in a
// command text it is then part of a path, and the text may well be run
// where no POSIX shell is at hand.
bool backslash_is_separator()
{
    return compat_is_dir_separator('\\');
}

// Whether the shell would take a word of a command text as it stands:
// nothing in it that the shell acts on (a backslash being part of a path),
// neither '~' nor '#' at its start, and no '=' in the program's word,
// which would make it a variable setting.
bool is_plain_word(const std::string &word, bool program)
{
    return word[0] != '~' && word[0] != '#' && (!program || word.find('=') == std::string::npos) &&
           word.find_first_of("|&;<>()$`\"'*?[\n") == std::string::npos;
}

// The words of a command text that runs without the shell where backslashes
// separate directories: blank-separated plain words, the first one possibly
// a path between double quotes ("C:\Program Files\ed.exe" -w). False when
// the text needs the shell for anything else.
bool split_plain_command(const char *text, std::vector<std::string> *words)
{
    const char *at = text;
    while (*at) {
        while (*at == ' ' || *at == '\t')
            at++;
        if (!*at)
            break;
        const char *end;
        if (*at == '"' && words->empty()) {
            end = strchr(at + 1, '"');
            if (!end || end == at + 1 || (end[1] && end[1] != ' ' && end[1] != '\t'))
                return false;
            std::string word(at + 1, end);
            if (word.find_first_of("$`") != std::string::npos)
                return false;
            words->push_back(word);
            at = end + 1;
            continue;
        }
        end = at + strcspn(at, " \t");
        std::string word(at, end);
        if (!is_plain_word(word, words->empty()))
            return false;
        words->push_back(word);
        at = end;
    }
    return !words->empty();
}

// The vector that runs a command text, argument 0 of argv, with the other
// arguments after it.
struct command_vector {
    std::vector<std::string> texts; // the texts made here
    std::vector<const char *> argv;
    bool through_shell = false;
};

// Fills command when argument 0 of argv needs more than running it as it
// is: its own words where it can be split without the shell, else the
// shell with the text (and the arguments as its positional parameters).
// False when argv runs as it is.
bool make_command_vector(const char **argv, command_vector *command)
{
    if (!argv[0])
        fatal_exit("BUG: a shell command with an empty vector");
    if (!proc_text_needs_shell(argv[0]))
        return false;
    size_t count = 0;
    while (argv[count])
        count++;
    if (backslash_is_separator() && split_plain_command(argv[0], &command->texts)) {
        for (const std::string &word : command->texts)
            command->argv.push_back(word.c_str());
    } else {
        command->texts.clear();
        command->through_shell = true;
        command->argv.push_back(shell_program);
        command->argv.push_back(shell_command_option);
        if (count == 1) {
            command->argv.push_back(argv[0]);
        } else {
            command->texts.push_back(std::string(argv[0]) + positional_suffix);
            command->argv.push_back(command->texts.back().c_str());
        }
        command->argv.push_back(argv[0]);
    }
    for (size_t i = 1; i < count; i++)
        command->argv.push_back(argv[i]);
    command->argv.push_back(nullptr);
    return true;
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

bool proc_text_needs_shell(const char *text)
{
    for (const char *at = text; *at; at++)
        if (strchr(shell_special_characters, *at) && !(*at == '\\' && backslash_is_separator()))
            return true;
    return false;
}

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
    command_vector command;
    child->flags &= ~child_ran_shell;
    if (child->flags & child_own_command) {
        own_vector = exec_prepend_self(given_argv);
        child->argv = own_vector;
    } else if ((child->flags & child_use_shell) && make_command_vector(given_argv, &command)) {
        child->argv = command.argv.data();
        if (command.through_shell)
            child->flags |= child_ran_shell;
    }

    child->process = win_spawn_program(child->argv[0], child->argv, environment,
                                       child->directory, child_in, child_out, child_err);
    int spawn_errno = errno;
    const bool missing = spawn_errno == ENOENT;
    if (child->process < 0 && missing && (child->flags & child_ran_shell) &&
        !(child->flags & child_silent_missing))
        // The text needs a shell, and it is the shell that is missing.
        report_error("cannot run %s: the shell (%s) is not found", given_argv[0], shell_program);
    else if (child->process < 0 && !((child->flags & child_silent_missing) && missing))
        report_error("cannot run %s: %s", given_argv[0], strerror(spawn_errno));

    win_env_array_free(environment);
    free(own_vector);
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
