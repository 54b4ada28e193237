// Child processes.
//
// Every program vok starts (its own commands, external commands, hooks, the
// pager, the editor, filters) is described by a child_spec, started with
// proc_start and reaped with proc_wait. Pipes are made on request and their
// caller-side ends handed back in the record; descriptors the caller gives
// are passed to the child and then closed. A program that cannot be found
// or run ends as -1 with errno ENOENT, silently when asked; so does a
// command text that the shell ran for us and that ended with the shell's
// status 127 (command not found). A program that did start and exits with
// 127 is a program exiting with 127. A child ended by a signal is reported and
// counts as failed (128 + the signal). Requires the platform's process
// services, base/env/exec_path.h, base/trace/trace.h and base/report/report.h.
#pragma once

// Flag bits of child_spec::flags.
constexpr unsigned child_no_stdin = 0x01;         // standard input from the null device
constexpr unsigned child_no_stdout = 0x02;        // standard output to the null device
constexpr unsigned child_no_stderr = 0x04;        // standard error to the null device
constexpr unsigned child_own_command = 0x08;      // one of vok's own commands
constexpr unsigned child_silent_missing = 0x10;   // no message when the program is missing
constexpr unsigned child_stdout_to_stderr = 0x20; // standard output goes where errors go
constexpr unsigned child_use_shell = 0x40;        // run through the shell when needed
// Set by proc_start when the program started is the shell running a command
// text (child_use_shell), whose status 127 says that the command was not found.
constexpr unsigned child_ran_shell = 0x80;

// Option bits of proc_run_argv and proc_run_argv_env.
constexpr int run_no_stdin = 1;
constexpr int run_own_command = 2;
constexpr int run_stdout_to_stderr = 4;
constexpr int run_silent_missing = 8;
constexpr int run_use_shell = 16;

struct child_spec {
    const char **argv;        // null-terminated; argument 0 is the program
    int process;              // the started child
    // Standard input: < 0 make a pipe (its write end is stored here), 0
    // inherit, > 0 use this descriptor (closed after the start).
    int in;
    // Standard output: < 0 make a pipe (its read end is stored here), 0 or 1
    // keep ours, > 1 use this descriptor (closed after the start).
    int out;
    // Standard error: < 0 make a pipe (its read end is stored here), 0..2
    // keep ours, > 2 use this descriptor (closed after the start).
    int err;
    const char *directory;    // working directory of the child, or null
    // Null-terminated "name=value" (set) and "name" (remove) entries, or null.
    const char *const *environment_changes;
    unsigned flags;
};

// The shell that runs command texts, its command option, and the characters
// that make a command text need it.
extern const char shell_program[];
extern const char shell_command_option[];
extern const char shell_special_characters[];
// Whether a command text holds one of the shell characters. Where '\\'
// separates directories (Windows) a backslash is part of a path, not one
// of them; there a text that needs the shell only to split its words (a
// program, a quoted path, plain arguments) is split without it, and one
// that does need it while none is found is reported as such.
bool proc_text_needs_shell(const char *text);

// Clears the record, sets the vector and maps the option bits to flags.
void proc_spec_from_argv(child_spec *child, const char **argv, int options);
// 0 started, -1 failed (errno set).
int proc_start(child_spec *child);
// The child's exit code (0..255), 128 + the signal for a child ended by a
// signal (reported), or -1 (errno ENOENT when the shell could not find the
// command of a command text).
int proc_wait(child_spec *child);
// proc_start, then proc_wait when it started.
int proc_run(child_spec *child);
int proc_run_argv(const char **argv, int options);
int proc_run_argv_env(const char **argv, int options, const char *directory,
                      const char *const *environment_changes);
// Closes both ends of a pipe.
void proc_close_pipe(int descriptors[2]);
