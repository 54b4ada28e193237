#include "base/process/pager.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/env/env_var.h"
#include "base/files/signal_cleanup.h"
#include "base/output/output.h"
#include "base/output/pager_in_use.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "platform/platform.h"

const char pager_variable[] = "VOK_PAGER";
const char pager_off_word[] = "cat";
const char pager_default_program[] = "less";

namespace {

const char pager_fallback_variable[] = "PAGER";
// The pager's own options variable, and what vok gives it when unset: quit
// when everything fits one screen, pass colours through, do not wrap long
// lines, leave the screen as it was on exit.
const char pager_options_variable[] = "LESS";
const char *const pager_default_environment[] = {"LESS=FRSX", nullptr};

child_spec pager_child;
const char *pager_argv[2];

void close_output_and_wait()
{
    out_flush_at_exit();
    fflush(stderr);
    close(1);
    close(2);
    proc_wait(&pager_child);
}

} // namespace

const char *pager_choose_program(int stdout_is_terminal)
{
    if (!stdout_is_terminal)
        return nullptr;
    const char *pager = win_env_get(pager_variable);
    if (!pager) {
        if (!pager_cmd_cfg)
            cfg_read_all(cfg_default_handler, nullptr);
        pager = pager_cmd_cfg;
    }
    if (!pager)
        pager = win_env_get(pager_fallback_variable);
    if (!pager)
        return pager_default_program;
    if (!*pager || !strcmp(pager, pager_off_word))
        return nullptr;
    return pager;
}

void pager_start()
{
    const char *pager = pager_choose_program(compat_isatty(1));
    if (!pager)
        return;
    pager_note_started(1);
    // A copy that lives as long as the pager: a later configuration read
    // replaces (and frees) the setting's text.
    pager_argv[0] = mem_dup_text(pager);
    pager_argv[1] = nullptr;
    memset(&pager_child, 0, sizeof(pager_child));
    pager_child.argv = pager_argv;
    pager_child.flags = child_use_shell;
    pager_child.in = -1;
    if (!win_env_get(pager_options_variable))
        pager_child.environment_changes = pager_default_environment;
    if (proc_start(&pager_child)) {
        pager_note_started(0);
        return;
    }

    fflush(stderr);
    dup2(pager_child.in, 1);
    if (compat_isatty(2))
        dup2(pager_child.in, 2);
    close(pager_child.in);
    out_redirected();
    // Our children write into the pager too: they may colour their output.
    env_set_var(pager_in_use_variable, "true", 1);

    sigstack_push_common(pager_wait_on_signal);
    atexit(pager_wait_at_exit);
}

void pager_wait_at_exit()
{
    close_output_and_wait();
}

void pager_wait_on_signal(int signal_number)
{
    close_output_and_wait();
    sigstack_pop(signal_number);
    raise(signal_number);
}
