// Program entry: the dashed form, the global options and the command loop.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config/settings.h"
#include "base/env/exec_path.h"
#include "base/files/signal_cleanup.h"
#include "base/output/output.h"
#include "base/options/commit_chain_option.h"
#include "base/process/command_names.h"
#include "base/process/run_command.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "base/trace/trace.h"
#include "cli/aliases.h"
#include "cli/cli.h"
#include "cli/command_table.h"
#include "cli/commands/help.h"
#include "cli/usage.h"
#include "cli/corrector.h"
#include "index/hooks/index_hooks.h"
#include "objects/pack/pack_read.h"
#include "platform/platform.h"
#include "refs/hooks/ref_hooks.h"
#include "refs/revision/commit_option.h"

namespace {

// Used when the runtime gives no program name at all.
const char default_invocation[] = "vok-help";
const char long_option_prefix[] = "--";

startup_record program_startup;

// Set when the last pass of the command loop expanded an alias.
int was_alias;

// The external command running in this process's place, or 0.
int external_process;

// A termination signal ends the external command with this process: it is
// passed on, and this process ends once the command has. An interrupt from
// the terminal reaches the command by itself (it is sent to every process
// in the foreground), so it is not sent a second time.
void end_with_external_command(int signal_number)
{
    bool from_terminal = signal_number == SIGINT;
    if (external_process > 0 &&
        (from_terminal || !win_pass_signal(external_process, signal_number))) {
        int exit_code;
        int ended_by;
        while (win_wait_process(external_process, &exit_code, &ended_by) < 0 && errno == EINTR)
            ;
    }
    sigstack_pop(signal_number);
    raise(signal_number);
}

// Runs the external program named by the program prefix and the command
// word, which ends the process unless no such program is found (then errno
// is ENOENT). The program ends with this process.
void run_external_command(const char **argv)
{
    cli_apply_pager_choice();
    text_buf program;
    tbuf_printf(&program, "%s%s", cmdname_program_prefix, argv[0]);
    const char *word = argv[0];
    argv[0] = program.data;
    trace_command_line(argv, "trace: exec:");
    child_spec child;
    proc_spec_from_argv(&child, argv, run_silent_missing);
    int status = proc_start(&child);
    if (!status) {
        external_process = child.process;
        compat_tie_child(child.process);
        sigstack_push_common(end_with_external_command);
        status = proc_wait(&child);
        external_process = 0;
    }
    if (status >= 0 || errno != ENOENT)
        exit(status & 0xff);
    argv[0] = word;
    tbuf_free_data(&program);
}

// The hooks of every program entry, installed before a command runs: when
// memory runs short, idle pack windows are given back before the
// allocation is tried again; object reads follow the replacement
// references, and a nested repository hashes to its head commit; the
// platform reads the hidden-files setting when it makes files; the options
// that collect commits name them through the revision names.
void install_program_hooks()
{
    mem_set_release_hook(pack_release_idle_windows);
    ref_install_hooks();
    compat_use_hidden_files_setting(&hide_dot_files_mode);
    opt_set_commit_namer(revname_push_named_commit);
}

} // namespace

int cli_helper_main(int argc, const char **argv, const command_entry *row)
{
    compat_startup();
    install_program_hooks();
    // As for the commands of the table (see cli_main).
    index_install_hooks();
    argv[0] = compat_program_path(argv[0]);
    startup_record_ptr = &program_startup;
    exec_note_program_dir(argv[0]);
    exec_setup_search_path();
    argv[0] = row->name;
    cli_run_row(row, argc, argv);
}

int cli_main(int argc, const char **argv, char **envp)
{
    (void)envp;
    compat_startup();
    install_program_hooks();
    // Working-tree content is converted on its way into the object store,
    // and the revision parser finds paths in the staging index.
    index_install_hooks();
    argv[0] = compat_program_path(argv[0]);
    startup_record_ptr = &program_startup;

    const char *name = exec_note_program_dir(argv[0]);
    if (!name || !*name)
        name = default_invocation;

    // Dashed form: the program name itself is the command word.
    if (!strncmp(name, cmdname_program_prefix, strlen(cmdname_program_prefix))) {
        argv[0] = name + strlen(cmdname_program_prefix);
        cli_run_builtin(argc, argv);
        fatal_exit("cannot handle %s internally", argv[0]);
    }

    argv++;
    argc--;
    cli_parse_global_options(&argv, &argc, nullptr);

    if (argc <= 0) {
        cli_apply_pager_choice();
        out_printf("usage: %s\n\n", main_usage_text);
        help_list_common();
        out_printf("\n%s\n", main_closing_hint);
        exit(1);
    }

    // "--help" and "--version" end the global options and name commands.
    if (!strncmp(argv[0], long_option_prefix, strlen(long_option_prefix)))
        argv[0] += strlen(long_option_prefix);

    const char *command_word = argv[0];
    exec_setup_search_path();

    int corrector_used = 0;
    for (;;) {
        int expanded = 0;
        for (;;) {
            cli_run_builtin(argc, argv);
            run_external_command(argv);
            // One alias expansion per pass.
            if (expanded || !cli_expand_alias(&argc, &argv))
                break;
            expanded = 1;
        }
        was_alias = expanded;

        if (errno != ENOENT) {
            con_print_stream(stderr, "vok: failed to run command '%s': %s\n", command_word,
                             strerror(errno));
            return 1;
        }
        if (expanded) {
            con_print_stream(stderr, "vok: the alias '%s' expands to '%s', which is not a vok command\n",
                             command_word, argv[0]);
            exit(1);
        }
        if (corrector_used)
            break;
        command_word = argv[0] = cli_correct_command(command_word);
        corrector_used = 1;
    }
    con_print_stream(stderr, "vok: failed to run command '%s': %s\n", command_word,
                     strerror(errno));
    return 1;
}
