/*
 * Replaces an alias at the front of the command line by what it stands for. The repository is
 * discovered first, so that the lookup can see its configuration; a shell alias then leaves
 * through run_shell_alias, while any other is split, stripped of its global options and joined
 * with the caller's remaining arguments. Discovery may change the directory, so the way back is
 * taken before returning, whether or not an alias was found.
 */
#include "cli/aliases.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/process/alias.h"
#include "base/process/run_command.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "base/trace/trace.h"
#include "cli/cli.h"
#include "platform/platform.h"

namespace {

// The longest shell command that a shell alias and its arguments may make.
constexpr size_t longest_shell_alias = 259;
// The global option that gives a configuration setting.

[[noreturn]] void run_shell_alias(const char *word, char *alias, int argc, const char **argv)
{
    // Takes over alias and keeps its leading '!' in the joined text too, so that alias + 1 is the
    // command with or without arguments.
    cli_apply_pager_choice();
    text_buf command;
    if (argc > 1) {
        tbuf_setup(&command, longest_shell_alias);
        tbuf_append_text(&command, alias);
        quote_shell_argv_append(&command, argv + 1, longest_shell_alias);
        free(alias);
        alias = tbuf_take_data(&command, nullptr);
    }
    trace_message("trace: alias to shell command: %s => %s\n", word, alias + 1);

    // As system() does: the whole text goes to the shell.
    const char *shell_argv[] = {shell_program, shell_command_option, alias + 1, nullptr};
    int status = proc_run_argv(shell_argv, run_silent_missing);
    // A shell reports a command it cannot find as 127, which therefore ends in the fatal message,
    // as a negative status does.
    if (status >= 0 && (status & 0xff) != 127)
        exit(status & 0xff);
    fatal_exit("cannot run '%s', the shell command of the alias '%s'", alias + 1, word);
}

// An alias of no words, or of empty words only, stands for nothing.
bool has_a_word(const char *const *words, int count)
{
    for (int i = 0; i < count; i++)
        if (*words[i])
            return true;
    return false;
}

} // namespace

int cli_expand_alias(int *argc, const char ***argv)
{
    const char **args = *argv;
    const char *word = args[0];
    int saved_errno = errno;
    int not_found = 0;
    const char *prefix = repo_discover(&not_found);
    int expanded = 0;

    if (char *alias = cfg_lookup_alias(word)) {
        if (alias[0] == '!')
            run_shell_alias(word, alias, *argc, args);

        const char **words;
        int count = proc_split_command_line(alias, &words);
        if (count < 0)
            fatal_exit("bad alias.%s string: %s", word, proc_split_error_text(count));

        const char **rest = words;
        int left = count;
        int env_changed = 0;
        int consumed = cli_parse_global_options(&rest, &left, &env_changed);
        if (env_changed)
            fatal_exit("alias '%s' changes environment variables; use '!vok' in the alias to do "
                       "that",
                       word);
        // The extra one moves the closing null along with the words.
        memmove(words, words + consumed, static_cast<size_t>(count - consumed + 1) * sizeof(char *));
        count -= consumed;
        if (!has_a_word(words, count))
            fatal_exit("empty alias for %s", word);
        if (!strcmp(words[0], word))
            fatal_exit("recursive alias: %s", word);
        trace_command_line(words, "trace: alias expansion: %s =>", word);

        // The alias's words, then the arguments after the alias word with
        // their terminating null.
        words = static_cast<const char **>(
            mem_resize(words, static_cast<size_t>(count + *argc) * sizeof(char *)));
        // With 2 alias words and an argc of 3, the array has 5 slots: 2 words, 2 arguments and the
        // null; the new argc is 4.
        memcpy(words + count, args + 1, static_cast<size_t>(*argc) * sizeof(char *));
        *argv = words;
        *argc = count + *argc - 1;
        expanded = 1;
    }

    // Not reached by a shell alias, which runs in the directory where discovery left the process.
    if (prefix && compat_change_dir(prefix))
        fatal_errno_exit("cannot come back to the directory %s", prefix);
    errno = saved_errno;
    return expanded;
}
