// Built-in dispatch: from a command word to a handler run with the set-up
// its row asks for, and from the handler's result to the exit status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/config/config.h"
#include "base/env/env_var.h"
#include "base/output/output.h"
#include "base/process/pager.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "base/trace/trace.h"
#include "cli/cli.h"
#include "cli/command_table.h"
#include "platform/platform.h"

// The value -1 means undecided, 0 no pager and 1 a pager. The global options set it before a
// command word is looked up, and cli_run_row turns to the configuration only while it is still -1,
// so the command line wins.
int pager_choice = -1;

namespace {

const char help_command_word[] = "help";
const char help_option[] = "--help";
const char help_switch[] = "-h";
const char trace_builtin_prefix[] = "trace: built-in: vok";
// Section prefix of the per-command pager keys.
const char pager_section_prefix[] = "pager.";

struct pager_setting_query {
    const char *command;
    int value;
};

// A later match overwrites an earlier one, so the last value read for the command's key is the one
// that counts. The key is compared past its prefix: for the command "log" the matching key is
// "pager.log".
int cli_pager_setting_callback(const char *key, const char *value, void *data)
{
    auto *query = static_cast<pager_setting_query *>(data);
    if (!text_cmp_prefix(key, pager_section_prefix) &&
        !strcmp(key + strlen(pager_section_prefix), query->command))
        query->value = cfg_parse_bool(key, value);
    return 0;
}

} // namespace

void cli_finish_standard_output()
{
    out_finish();
}

int cli_read_command_pager_setting(const char *command)
{
    // The value starts at -1 and stays there when no key matches, which the caller takes as "not
    // configured".
    pager_setting_query query = {command, -1};
    cfg_read_all(cli_pager_setting_callback, &query);
    return query.value;
}

void cli_apply_pager_choice()
{
    if (pager_choice == 0)
        env_set_var(pager_variable, pager_off_word, 1);
    else if (pager_choice == 1)
        pager_start();
}

const command_entry *cli_find_command(const char *word)
{
    for (size_t i = 0; i < command_table_size; i++)
        if (!strcmp(command_table[i].name, word))
            return &command_table[i];
    return nullptr;
}

int cli_command_pending(int argc, const char **argv, const char *prefix)
{
    (void)argc;
    (void)prefix;
    report_error("'%s' is not available yet in this build of vok", argv[0]);
    return 1;
}

void cli_run_builtin(int argc, const char **argv)
{
    const char *word = argv[0];
    size_t word_length = strlen(word);
    size_t suffix_length = strlen(compat_exe_suffix);
    // The strict comparison keeps a word that is nothing but the suffix from being cut to an empty
    // one. With a suffix of four characters, a word of ten keeps its first six.
    if (suffix_length && word_length > suffix_length &&
        !strcmp(word + word_length - suffix_length, compat_exe_suffix)) {
        argv[0] = mem_dup_bytes(word, word_length - suffix_length);
        word = argv[0];
    }

    // Turns "status --help" into "help status"; argc stays the same. The suffix has been cut by
    // now, so the help command is given the plain name.
    if (argc > 1 && !strcmp(argv[1], help_option)) {
        argv[1] = argv[0];
        argv[0] = help_command_word;
        word = argv[0];
    }

    const command_entry *row = cli_find_command(word);
    // Returning leaves the changed argv in place, and the command loop goes on with an external
    // program of that name.
    if (!row)
        return;
    cli_run_row(row, argc, argv);
}

void cli_run_row(const command_entry *row, int argc, const char **argv)
{
    const char *prefix = nullptr;
    // A command that is not built yet needs no set-up to say so.
    if (row->handler == cli_command_pending) {
        exit(row->handler(argc, argv, nullptr) & 0xff);
    } else if (argc == 2 && !strcmp(argv[1], help_switch)) {
        // The command's own usage can be shown outside a repository.
        cli_apply_pager_choice();
    } else {
        int not_found = 0;
        if (row->flags & cmd_setup_strict)
            prefix = repo_discover_strict();
        if (row->flags & cmd_setup_gentle)
            prefix = repo_discover(&not_found);
        if (pager_choice == -1) {
            // A configured 0 or 1 outranks the row's own pager flag. Rows without repository
            // set-up skip the configuration and go by the flag alone.
            if (row->flags & (cmd_setup_strict | cmd_setup_gentle)) {
                pager_choice = cli_read_command_pager_setting(row->name);
                if (pager_choice == -1 && (row->flags & cmd_use_pager))
                    pager_choice = 1;
            } else if (row->flags & cmd_use_pager) {
                pager_choice = 1;
            }
        }
        cli_apply_pager_choice();
        if (row->flags & cmd_work_tree)
            repo_enter_work_tree();
    }

    trace_command_line(argv, "%s", trace_builtin_prefix);
    int status = row->handler(argc, argv, prefix);
    // Only the low eight bits are passed on as exit status, so a handler's -1 ends the program
    // with 255.
    if (status)
        exit(status & 0xff);
    cli_finish_standard_output();
}
