// The global options that stand before the command word. Their words live
// here and nowhere else.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/env/env_var.h"
#include "base/env/exec_path.h"
#include "base/files/path.h"
#include "base/locations/replace_setting.h"
#include "base/locations/repo_locations.h"
#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "cli/cli.h"
#include "cli/commands/help.h"
#include "cli/usage.h"
#include "platform/platform.h"

namespace {

const char help_option[] = "--help";
const char version_option[] = "--version";
const char exec_path_option[] = "--exec-path";
const char html_path_option[] = "--html-path";
const char paginate_short[] = "-p";
const char paginate_option[] = "--paginate";
const char no_pager_option[] = "--no-pager";
const char no_replace_option[] = "--no-replace-objects";
const char repo_dir_option[] = "--vok-dir";
const char repo_dir_prefix[] = "--vok-dir=";
const char work_tree_option[] = "--work-tree";
const char work_tree_prefix[] = "--work-tree=";
const char bare_option[] = "--bare";
const char config_option[] = "-c";

[[noreturn]] void missing_word(const char *message)
{
    con_print_stream(stderr, "%s\n", message);
    usage_exit(main_usage_text);
}

} // namespace

// Takes words from the front while they begin with a dash, then moves the caller's vector and
// count past them and returns how many were taken. For "-p -c a=b log" it returns 3 and leaves
// "log" as the first word. The caller's vector is moved only at the end, in one step.
int cli_parse_global_options(const char ***argv, int *argc, int *env_changed)
{
    const char **words = *argv;
    int left = *argc;
    int consumed = 0;
    // The flag is optional, since cli_main passes a null pointer for it.
    auto changed = [&] {
        if (env_changed)
            *env_changed = 1;
    };

    // An empty word ends the options, because its first character is the terminator. A lone dash
    // enters the loop and is refused as an unknown option.
    while (left > 0 && words[0][0] == '-') {
        const char *word = words[0];
        int used = 1;
        // These two words are left unconsumed, because cli_main strips their dashes and runs them
        // as commands.
        if (!strcmp(word, help_option) || !strcmp(word, version_option))
            break;
        if (!text_cmp_prefix(word, exec_path_option)) {
            const char *rest = word + strlen(exec_path_option);
            // Without an equals sign the option is a question: the directory is printed and output
            // is finished. With one, "--exec-path=/x" sets the directory to "/x".
            if (*rest != '=') {
                out_printf("%s\n", exec_dir_path());
                cli_finish_standard_output();
            }
            exec_set_dir(rest + 1);
        } else if (!strcmp(word, html_path_option)) {
            char *path = exec_resolve_builtin_path(help_html_dir);
            out_printf("%s\n", path);
            free(path);
            cli_finish_standard_output();
        } else if (!strcmp(word, paginate_short) || !strcmp(word, paginate_option)) {
            pager_choice = 1;
        } else if (!strcmp(word, no_pager_option)) {
            // This only records the choice; the environment is touched later, when
            // cli_apply_pager_choice runs.
            pager_choice = 0;
            changed();
        } else if (!strcmp(word, no_replace_option)) {
            replace_lookup_on = 0;
            // The global covers this process, while the variable carries the same choice to the
            // programs it starts.
            env_set_var(replace_off_variable, "1", 1);
            changed();
        } else if (!strcmp(word, repo_dir_option)) {
            // The count includes the option itself, so a value is present only from 2 upwards. The
            // attached form with an equals sign needs no such test.
            if (left < 2)
                missing_word("No directory given for --vok-dir.");
            env_set_var(repo_dir_variable, words[1], 1);
            changed();
            used = 2;
        } else if (!text_cmp_prefix(word, repo_dir_prefix)) {
            env_set_var(repo_dir_variable, word + strlen(repo_dir_prefix), 1);
            changed();
        } else if (!strcmp(word, work_tree_option)) {
            if (left < 2)
                missing_word("No directory given for --work-tree.");
            env_set_var(work_tree_variable, words[1], 1);
            changed();
            used = 2;
        } else if (!text_cmp_prefix(word, work_tree_prefix)) {
            env_set_var(work_tree_variable, word + strlen(work_tree_prefix), 1);
            changed();
        } else if (!strcmp(word, bare_option)) {
            char cwd[path_buffer_size];
            bare_repo_setting = 1;
            // The last argument is 0 here but 1 in the other calls, a difference to keep. If the
            // current directory cannot be read, the variable is left alone and the bare setting
            // still holds.
            if (win_current_dir(cwd, sizeof(cwd)))
                env_set_var(repo_dir_variable, cwd, 0);
            changed();
        } else if (!strcmp(word, config_option)) {
            if (left < 2)
                missing_word("-c expects a configuration string");
            cfg_push_parameter(words[1]);
            // The option and its value are consumed together; otherwise the value would be taken
            // for the command word. Unlike the directory options, this one does not report a
            // changed environment.
            used = 2;
        } else {
            con_print_stream(stderr, "Unknown option: %s\n", word);
            usage_exit(main_usage_text);
        }
        words += used;
        left -= used;
        consumed += used;
    }
    *argv = words;
    *argc = left;
    return consumed;
}
