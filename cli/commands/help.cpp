// The help command: the common commands, every command found on disk, what
// an alias stands for, or a command's page as a manual page (through a chain
// of configurable viewers), an info page or an HTML page.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/config/config.h"
#include "base/env/env_var.h"
#include "base/env/exec_path.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/process/alias.h"
#include "base/process/command_names.h"
#include "base/process/run_command.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "cli/command_table.h"
#include "cli/commands/help.h"
#include "cli/usage.h"
#include "platform/platform.h"

// Turns a command-line word into a page name and hands it to a reader, or prints command lists or
// an alias's meaning instead. help_command collects the commands on disk first, because the check
// of a word looks in those lists, and then reads the configuration, whose callback fills the
// shared format and viewer lists. The man and info readers take over the process by exec, so a
// viewer function that returns has failed and the next one is tried. The HTML path does return,
// and the command then ends normally.
const char help_html_dir[] = "share/doc/vok";

namespace {

const char program_name[] = "vok";
const char all_commands_title[] = "vok commands";

// Configuration keys and the format words.
const char format_key[] = "help.format";
const char viewer_key[] = "man.viewer";
const char viewer_section[] = "man.";
// The leading dots matter: help_config compares these words with the text that strrchr returns,
// which starts at the dot.
const char viewer_path_part[] = ".path";
const char viewer_cmd_part[] = ".cmd";
const char format_man_word[] = "man";
const char format_info_word[] = "info";
const char format_web_word[] = "web";
const char format_html_word[] = "html";

// Variables.
const char manual_path_variable[] = "MANPATH";
const char info_path_variable[] = "INFOPATH";
const char manual_viewer_variable[] = "VOK_MAN_VIEWER";
const char display_variable[] = "DISPLAY";

// The built-in documentation directories below the installation prefix.
const char manual_dir[] = "share/man";
const char info_dir[] = "share/info";
const char html_index_file[] = "index.html";
const char html_page_suffix[] = ".html";

// The info program and the document that holds vok's pages.
const char info_program[] = "info";
const char info_document[] = "vok";

// The built-in viewers.
const char man_viewer[] = "man";
const char woman_viewer[] = "woman";
const char konqueror_viewer[] = "konqueror";
// A name listed here may be configured with a path but not with a command. A viewer added here
// therefore also needs its own branch in help_run_viewer, or its path would be run there as a
// shell command.
const char *const builtin_viewers[] = {man_viewer, woman_viewer, konqueror_viewer};

// The editor's client, its version option and the oldest version that has
// the manual-page reader; the option that evaluates an expression.
const char editor_client[] = "emacsclient";
const char editor_version_option[] = "--version";
constexpr long editor_oldest_version = 22;
const char editor_eval_option[] = "-e";

// The browser's client, the word that opens a new tab and the page address.
const char browser_client[] = "kfmclient";
const char browser_new_tab[] = "newTab";

// format_none means that neither the configuration nor an option chose a format; help_command then
// shows the manual page.
enum help_format {
    format_none = 0,
    format_man = 1,
    format_info = 2,
    format_web = 3,
};

// A viewer to try, in a singly linked list. The name is stored in the same block, directly behind
// the struct, so the allocation must add its length and the terminator.
struct viewer_item {
    viewer_item *next;
    char name[];
};

// What the configuration says about one viewer: for a built-in viewer info is the path of its
// program, for another name it is a shell command. info is a separate copy owned by the item.
struct viewer_info_item {
    viewer_info_item *next;
    char *info;
    char name[];
};

int help_format = format_none;
viewer_item *viewer_list;
// Points at the link that the next added viewer will fill: viewer_list itself while the list is
// empty, later the next field of the last item. Appending thus needs no case for an empty list.
viewer_item **viewer_list_tail = &viewer_list;
viewer_info_item *viewer_info_list;

cmdname_list exec_commands;
cmdname_list path_commands;

const char *const help_usage[] = {
    "vok help [--all] [--man|--web|--info] [COMMAND]",
    nullptr,
};

// Compares at most length bytes and folds only the ASCII letters, whatever the locale. A shorter
// text ends the loop at its terminator, through a mismatch or because both end together, so
// nothing behind it is read.
int text_equal_ignoring_case(const char *a, const char *b, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return 0;
        if (!x)
            return 1;
    }
    return 1;
}

bool same_viewer(const char *a, const char *b)
{
    // The lengths must agree first: over the length of "man" alone, "man" and "manual" would count
    // as equal.
    return strlen(a) == strlen(b) && text_equal_ignoring_case(a, b, strlen(a));
}

const char *viewer_info_for(const char *name)
{
    // Items are added at the front, so for a name configured twice the value added last is found
    // first.
    for (viewer_info_item *item = viewer_info_list; item; item = item->next)
        if (same_viewer(item->name, name))
            return item->info;
    return nullptr;
}

int parse_format(const char *word)
{
    if (!strcmp(word, format_man_word))
        return format_man;
    if (!strcmp(word, format_info_word))
        return format_info;
    if (!strcmp(word, format_web_word) || !strcmp(word, format_html_word))
        return format_web;
    // An unknown word ends the program, so callers get only a real format back.
    fatal_exit("unknown help format '%s'", word);
}

// Appends, so that show_man_page tries the viewers in the order in which the configuration named
// them. Duplicates are kept.
void add_viewer(const char *name)
{
    size_t length = strlen(name);
    auto *item = static_cast<viewer_item *>(mem_alloc(sizeof(viewer_item) + length + 1));
    item->next = nullptr;
    memcpy(item->name, name, length + 1);
    *viewer_list_tail = item;
    viewer_list_tail = &item->next;
}

// Runs program in place of this process; a return is a failure, warned
// about.
void exec_or_warn(const char *program, const char *const *argv)
{
    // A successful exec discards this process's memory, and with it any output still in the
    // buffer, so the buffer is written out first.
    out_flush();
    win_exec_search(program, argv);
    report_warning("cannot run '%s': %s", program, strerror(errno));
}

void run_man_viewer(const char *info, const char *page)
{
    const char *argv[] = {man_viewer, page, nullptr};
    // A configured path replaces only the program to run; the program still sees "man" as its own
    // name.
    exec_or_warn(info ? info : man_viewer, argv);
}

// 1 when the editor's client is new enough to read manual pages.
int check_editor_client()
{
    const char *argv[] = {editor_client, editor_version_option, nullptr};
    child_spec child;
    proc_spec_from_argv(&child, argv, run_stdout_to_stderr);
    // Set before the start; afterwards child.err is the descriptor from which the version text is
    // read. The child's standard output is sent there too.
    child.err = -1;
    if (proc_start(&child))
        return 0;
    text_buf output;
    tbuf_scope release(output);
    // The output is read to its end before the wait; a child blocked on a full pipe would
    // otherwise never exit.
    tbuf_read_fd(&output, child.err, 20);
    close(child.err);
    proc_wait(&child);

    // text_cmp_prefix gives 0 for a match, so this branch handles output that does not begin with
    // the client's name.
    if (text_cmp_prefix(output.data, editor_client)) {
        report_error("cannot tell the version of %s from '%s'", editor_client, output.data);
        return 0;
    }
    const char *version = output.data + strlen(editor_client);
    while (*version == ' ')
        version++;
    // strtol stops at the first character that is not a digit: "emacsclient 27.1" gives 27 and
    // passes, "emacsclient 21.4" gives 21 and is refused. Text without a number gives 0 and is
    // refused as too old.
    long major = strtol(version, nullptr, 10);
    if (major < editor_oldest_version) {
        report_error("%s version %ld cannot show manual pages (%ld or later needed)",
                     editor_client, major, editor_oldest_version);
        return 0;
    }
    return 1;
}

void run_woman_viewer(const char *info, const char *page)
{
    // Returning without an exec lets show_man_page go on to its next viewer.
    if (!check_editor_client())
        return;
    // The page goes into a string of the editor's language: its quotes and
    // backslashes are escaped, so that the page cannot end the string.
    text_buf expression;
    tbuf_scope release(expression);
    tbuf_append_text(&expression, "(woman \"");
    // A page named a"b becomes (woman "a\"b"), one string to the editor.
    for (const char *at = page; *at; at++) {
        if (*at == '"' || *at == '\\')
            tbuf_append_byte(&expression, '\\');
        tbuf_append_byte(&expression, *at);
    }
    tbuf_append_text(&expression, "\")");
    const char *program = info ? info : editor_client;
    const char *argv[] = {program, editor_eval_option, expression.data, nullptr};
    exec_or_warn(program, argv);
}

void run_konqueror_viewer(const char *info, const char *page)
{
    // Without a display the browser cannot open, so this viewer gives way to the next one without
    // a warning.
    const char *display = win_env_get(display_variable);
    if (!display || !*display)
        return;
    char *program = nullptr;
    const char *first = browser_client;
    if (info) {
        const char *last = compat_path_last_part(info);
        size_t directory_length = static_cast<size_t>(last - info);
        // A path to konqueror itself is turned into its client in the same directory:
        // "/opt/bin/konqueror" has a directory part of 9 bytes and becomes "/opt/bin/kfmclient". A
        // path ending in another name is used as it stands.
        if (!strcmp(last, konqueror_viewer)) {
            text_buf path;
            tbuf_append(&path, info, directory_length);
            tbuf_append_text(&path, browser_client);
            program = tbuf_take_data(&path, nullptr);
            first = compat_path_last_part(program);
        } else {
            program = mem_dup_text(info);
            first = compat_path_last_part(program);
        }
    } else {
        program = mem_dup_text(browser_client);
    }
    text_buf address;
    tbuf_scope release(address);
    tbuf_printf(&address, "man:%s(1)", page);
    const char *argv[] = {first, browser_new_tab, address.data, nullptr};
    exec_or_warn(program, argv);
    // Reached only when the exec failed. first may point into program, so program must live until
    // after the call.
    free(program);
}

// A viewer given by its command: the command and the page run through the
// shell. The page is quoted, so that no text given by the user can change
// the command.
void run_viewer_command(const char *command, const char *page)
{
    text_buf text;
    tbuf_scope release(text);
    // The command goes in unquoted, so that it can carry its own options and shell syntax.
    tbuf_append_text(&text, command);
    tbuf_append_byte(&text, ' ');
    quote_shell_append(&text, page);
    const char *argv[] = {shell_program, shell_command_option, text.data, nullptr};
    exec_or_warn(shell_program, argv);
}

// Tries the configured viewers, then the one named in the environment, then man. Each call that
// returns has failed to take over the process, so reaching the end means that no viewer worked.
[[noreturn]] void show_man_page(const char *page)
{
    char *directory = exec_resolve_builtin_path(manual_dir);
    text_buf value;
    tbuf_scope release(value);
    // Our directory goes in front of any existing search path. When the variable was unset the
    // value ends in the separator, an empty entry that common man programs read as their default
    // path.
    tbuf_printf(&value, "%s%c", directory, compat_path_list_separator);
    if (const char *old = win_env_get(manual_path_variable))
        tbuf_append_text(&value, old);
    env_set_var(manual_path_variable, value.data, 1);
    free(directory);

    for (viewer_item *viewer = viewer_list; viewer; viewer = viewer->next)
        help_run_viewer(viewer->name, page);
    if (const char *viewer = win_env_get(manual_viewer_variable))
        help_run_viewer(viewer, page);
    help_run_viewer(man_viewer, page);
    fatal_exit("none of the man viewers could show %s", page);
}

// Unlike the manual page there is no second reader to fall back on, so a failed exec is fatal.
[[noreturn]] void show_info_page(const char *page)
{
    char *directory = exec_resolve_builtin_path(info_dir);
    env_set_var(info_path_variable, directory, 1);
    free(directory);
    const char *argv[] = {info_program, info_document, page, nullptr};
    out_flush();
    win_exec_search(info_program, argv);
    fatal_errno_exit("cannot run %s to show %s", info_program, page);
}

void show_html_page(const char *page)
{
    char *directory = exec_resolve_builtin_path(help_html_dir);
    text_buf path;
    tbuf_scope release(path);
    // The index page serves as the sign that the documentation is installed; if it is absent or
    // not a regular file, the command stops before any browser is opened.
    tbuf_printf(&path, "%s/%s", directory, html_index_file);
    file_status st;
    if (win_stat_follow(path.data, &st) || (st.mode & file_type_mask) != file_type_regular)
        fatal_exit("'%s' holds no HTML documentation", directory);
    tbuf_clear(&path);
    tbuf_printf(&path, "%s/%s%s", directory, page, html_page_suffix);
    free(directory);
    win_open_html_in_viewer(path.data);
}

} // namespace

// Checks the built-in table and the two lists found on disk. Those lists must have been collected
// earlier, or only built-in commands are recognised.
int help_is_command(const char *word)
{
    return cli_find_command(word) || help_cmdlist_has(&exec_commands, word) ||
           help_cmdlist_has(&path_commands, word);
}

// The caller owns the joined text and frees it.
char *help_join_words(const char *prefix, const char *word)
{
    text_buf joined;
    tbuf_printf(&joined, "%s%s", prefix, word);
    return tbuf_take_data(&joined, nullptr);
}

// Returns a new text that the caller frees. A null word gives the program's own page, a word that
// already starts with "vok" stays unchanged, a command gets the command prefix, and another word
// is joined directly to the program name: "tutorial" gives "voktutorial".
char *help_page_name(const char *word)
{
    if (!word)
        return mem_dup_text(program_name);
    if (!text_cmp_prefix(word, program_name))
        return mem_dup_text(word);
    if (help_is_command(word))
        return help_join_words(cmdname_program_prefix, word);
    return help_join_words(program_name, word);
}

// Returns only when the viewer did not take over the process. Built-in names are matched first,
// ignoring case, and receive info as a path; for another name info is the command to run, and
// without one there is only a warning.
void help_run_viewer(const char *viewer, const char *page)
{
    const char *info = viewer_info_for(viewer);
    if (same_viewer(viewer, man_viewer))
        run_man_viewer(info, page);
    else if (same_viewer(viewer, woman_viewer))
        run_woman_viewer(info, page);
    else if (same_viewer(viewer, konqueror_viewer))
        run_konqueror_viewer(info, page);
    else if (info)
        run_viewer_command(info, page);
    else
        report_warning("'%s' is not a man viewer that vok knows", viewer);
}

// The name is counted, not terminated: for "man.foo.cmd" it points at "foo.cmd" with a length of
// 3. Name and value are both copied, so the item does not depend on the caller's texts.
void help_add_viewer_info(const char *name, size_t length, const char *value)
{
    auto *item = static_cast<viewer_info_item *>(mem_alloc(sizeof(viewer_info_item) + length + 1));
    memcpy(item->name, name, length);
    item->name[length] = '\0';
    item->info = mem_dup_text(value);
    item->next = viewer_info_list;
    viewer_info_list = item;
}

int help_viewer_known(const char *name, size_t length)
{
    for (const char *word : builtin_viewers)
        if (length <= strlen(word) && text_equal_ignoring_case(name, word, length))
            return 1;
    return 0;
}

// Returns 0 for a key that was handled or ignored and an error for a key without its value. Keys
// outside help and man viewers go to the default handler.
int help_config(const char *key, const char *value, void *data)
{
    if (!strcmp(key, format_key)) {
        if (!value)
            return cfg_error_missing_value(key);
        help_format = parse_format(value);
        return 0;
    }
    // This test must come before the section test below: there "man.viewer" has no second dot and
    // would be ignored.
    if (!strcmp(key, viewer_key)) {
        if (!value)
            return cfg_error_missing_value(key);
        add_viewer(value);
        return 0;
    }
    if (!text_cmp_prefix(key, viewer_section)) {
        const char *name = key + strlen(viewer_section);
        // The last dot is used, so a viewer's name may contain dots itself: "man.my.tool.cmd"
        // gives the name "my.tool", 7 bytes long, and the part ".cmd".
        const char *part = strrchr(name, '.');
        if (!part)
            return 0;
        size_t length = static_cast<size_t>(part - name);
        if (!strcmp(part, viewer_path_part)) {
            if (!value)
                return cfg_error_missing_value(key);
            if (help_viewer_known(name, length))
                help_add_viewer_info(name, length, value);
            else
                report_warning("'%s': only the built-in man viewers take a path; "
                               "give others a command with 'man.<tool>.cmd'",
                               key);
        } else if (!strcmp(part, viewer_cmd_part)) {
            if (!value)
                return cfg_error_missing_value(key);
            if (help_viewer_known(name, length))
                report_warning("'%s': a built-in man viewer takes no command; "
                               "give it a path with 'man.<tool>.path'",
                               key);
            else
                help_add_viewer_info(name, length, value);
        }
        return 0;
    }
    return cfg_default_handler(key, value, data);
}

int help_command(int argc, const char **argv, const char *prefix)
{
    int show_all = 0;
    // Kept apart from help_format, because the configuration is read after the options and would
    // overwrite a choice stored there.
    int chosen_format = format_none;
    const opt_desc help_options[] = {
        opt_entry_bool('a', "all", &show_all, "list every command found on disk"),
        opt_entry_group(""),
        opt_entry_set_int('m', "man", &chosen_format, "show the manual page", format_man),
        opt_entry_set_int('w', "web", &chosen_format, "show the HTML page in a browser", format_web),
        opt_entry_set_int('i', "info", &chosen_format, "show the info page", format_info),
        opt_entry_end(),
    };

    help_collect_commands(cmdname_program_prefix, &exec_commands, &path_commands);
    argc = opt_parse_args(argc, argv, prefix, help_options, help_usage, 0);

    // Both listings return before the configuration is read; with --all, a command named on the
    // same line is ignored.
    if (show_all) {
        out_printf("usage: %s\n\n", main_usage_text);
        help_list_all_commands(all_commands_title, &exec_commands, &path_commands);
        out_printf("%s\n", main_closing_hint);
        return 0;
    }
    if (!argc) {
        out_printf("usage: %s\n\n", main_usage_text);
        help_list_common();
        out_printf("\n%s\n", main_closing_hint);
        return 0;
    }

    int not_found = 0;
    repo_discover(&not_found);
    cfg_read_all(help_config, nullptr);
    // An option on the command line wins over the configured format.
    if (chosen_format != format_none)
        help_format = chosen_format;

    const char *word = argv[0];
    if (char *alias = cfg_lookup_alias(word)) {
        // A real command wins over an alias of the same name: the alias is then dropped and the
        // command's page is shown.
        if (!help_is_command(word)) {
            out_printf("'%s' is an alias for '%s'\n", word, alias);
            free(alias);
            return 0;
        }
        free(alias);
    }

    // A word that names no command, alias or page of ours has no page to
    // show: say so rather than send a viewer looking for one.
    if (!help_is_command(word) && text_cmp_prefix(word, program_name)) {
        report_error("'%s' is not a vok command or alias; see 'vok help -a'", word);
        return 1;
    }

    char *page = help_page_name(word);
    switch (help_format) {
    // No choice means the manual page. show_man_page and show_info_page never return, so their
    // cases need no break, and only the HTML case reaches the free below.
    case format_none:
    case format_man:
        show_man_page(page);
    case format_info:
        show_info_page(page);
    case format_web:
        show_html_page(page);
        break;
    default:
        break;
    }
    free(page);
    return 0;
}
