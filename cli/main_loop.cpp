// Program entry: the dashed form, the global options and the command loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/exec_path.h"
#include "base/help.h"
#include "base/report.h"
#include "base/setup.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "platform/platform.h"

namespace {

// The 4-character prefix of dashed program names and external commands.
const char program_prefix[] = "vok-";
// Used when the runtime gives no program name at all.
const char default_invocation[] = "vok-help";
const char long_option_prefix[] = "--";

startup_record program_startup;

} // namespace

int cli_main(int argc, const char **argv, char **envp)
{
    (void)envp;
    compat_startup();
    argv[0] = compat_program_path(argv[0]);
    startup_record_ptr = &program_startup;

    const char *name = exec_note_program_dir(argv[0]);
    if (!name || !*name)
        name = default_invocation;

    // Dashed form: the program name itself is the command word.
    if (!strncmp(name, program_prefix, strlen(program_prefix))) {
        argv[0] = name + strlen(program_prefix);
        cli_run_builtin(argc, argv);
        fatal_exit("cannot handle %s internally", argv[0]);
    }

    argv++;
    argc--;
    cli_parse_global_options(&argv, &argc, nullptr);

    if (argc <= 0) {
        cli_apply_pager_choice();
        con_print("usage: %s\n\n", main_usage_text);
        help_list_common();
        con_print("\n%s\n", main_closing_hint);
        exit(1);
    }

    // "--help" and "--version" end the global options and name commands.
    if (!strncmp(argv[0], long_option_prefix, strlen(long_option_prefix)))
        argv[0] += strlen(long_option_prefix);

    const char *command_word = argv[0];
    exec_setup_search_path();

    cli_run_builtin(argc, argv);

    con_print_stream(stderr, "vok: '%s' is not a vok command. See 'vok help'.\n", command_word);
    return 1;
}
