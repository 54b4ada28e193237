/*
 * Reads, lists, changes and edits configuration files from the command line. Options set bits in
 * one shared state record; config_command checks that they do not conflict, settles which file is
 * meant and carries out a single action. Reading works through callbacks: the configuration reader
 * hands each entry to a handler, which compares it with the state and prints it or notes what it
 * found. The state must therefore be filled in before a read starts, and explicit_config_path,
 * when set, narrows the work to one file.
 */
#include "cli/commands/config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/config/config.h"
#include "base/files/path.h"
#include "base/options/options.h"
#include "base/output/color.h"
#include "base/output/output.h"
#include "base/process/editor.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "platform/platform.h"
#include "platform/regex.h"

const char config_file_variable[] = "VOK_CONFIG";

namespace {

// Actions; exactly one is carried out.
constexpr int action_get = 1;
// Each action is one bit of the same number, so two action options given together leave two bits
// set and bit_count finds the conflict.
constexpr int action_get_all = 2;
constexpr int action_get_regexp = 4;
constexpr int action_replace_all = 8;
constexpr int action_add = 16;
constexpr int action_unset = 32;
constexpr int action_unset_all = 64;
constexpr int action_rename_section = 128;
constexpr int action_remove_section = 256;
constexpr int action_list = 512;
constexpr int action_edit = 1024;
// This and the next action have no option of their own; they are chosen by the number of arguments
// when no action option is given.
constexpr int action_set = 2048;
constexpr int action_set_pattern = 4096;
// The doubling goes on in hexadecimal: 0x2000 is 8192, twice the 4096 before it.
constexpr int action_get_colour = 0x2000;
constexpr int action_get_colour_switch = 0x4000;

// Value types; at most one.
constexpr int type_bool = 1;
constexpr int type_int = 2;
constexpr int type_bool_or_int = 4;
// Takes effect when a value is shown; a value being written is stored as given.
constexpr int type_path = 8;

// File choices besides a named file.
constexpr int file_user = 1;
constexpr int file_system = 2;
// Asks for the repository's file alone, whereas no choice at all leaves the usual files to be
// searched.
constexpr int file_repo = 4;

const char true_word[] = "true";
const char false_word[] = "false";

// The program-wide colour switch key, and the two spellings of the key of
// the diff output's colour switch (the current one and the older one).
const char colour_ui_key[] = "color.ui";
const char diff_colour_key[] = "color.diff";
const char older_diff_colour_key[] = "diff.color";

// The name under which a default given on the command line is parsed.
const char command_line_name[] = "command line";

// The state of the one run of the command.
struct config_command_state {
    int actions = 0;
    int type = 0;
    int file_choice = 0;
    const char *file_name = nullptr;
    int null_output = 0;

    // Output separators: after each value, between key and value in the
    // listing, and between key and value when a get shows keys.
    char terminator = '\n';
    char list_separator = '=';
    char key_separator = ' ';

    // Get.
    char *key = nullptr;
    // Holds a compiled expression just while the flag below it is true; the same goes for the
    // value expression.
    regex_t key_regex;
    bool key_regex_compiled = false;
    regex_t value_regex;
    bool value_regex_compiled = false;
    bool value_negated = false;
    int do_all = 0;
    int show_keys = 0;
    // Counts the entries that passed both filters, including those a single get reports instead of
    // printing. It decides the exit status.
    int seen = 0;

    // Colour queries.
    const char *colour_slot = nullptr;
    int colour_found = 0;
    char colour_text[color_max_text] = "";
    const char *switch_key = nullptr;
    // For both switches -1 means that no entry was seen, which is different from 0, colour off.
    int switch_value = -1;
    int older_switch_value = -1;
    int stdout_is_terminal = -1;
};

// The handlers ignore their data argument and use this record instead, so one query must be
// finished before another is set up.
config_command_state state;

const char *const config_usage[] = {"vok config [options]", nullptr};

// A flag row that has no negated form.
constexpr opt_desc flag_row(int letter, const char *name, int *value, const char *help,
                            intptr_t bit)
{
    // Options that share a target get different bits, so that giving two of them stays visible
    // afterwards.
    return {opt_type_bit, letter, name, value, nullptr, help,
            opt_flag_no_arg | opt_flag_no_negate, nullptr, bit};
}

const opt_desc config_options[] = {
    opt_entry_group("Configuration file"),
    flag_row(0, "global", &state.file_choice, "use the per-user file", file_user),
    flag_row(0, "system", &state.file_choice, "use the system-wide file", file_system),
    flag_row(0, "local", &state.file_choice, "use the repository's file", file_repo),
    opt_entry_filename('f', "file", &state.file_name, "file", "use the given file"),
    opt_entry_group("Action"),
    flag_row(0, "get", &state.actions, "get a value: name [value-pattern]", action_get),
    flag_row(0, "get-all", &state.actions, "get all values: name [value-pattern]",
             action_get_all),
    flag_row(0, "get-regexp", &state.actions,
             "get values and keys for a key pattern: name-pattern [value-pattern]",
             action_get_regexp),
    flag_row(0, "replace-all", &state.actions,
             "replace all matching values: name value [value-pattern]", action_replace_all),
    flag_row(0, "add", &state.actions, "add a new value: name value", action_add),
    flag_row(0, "unset", &state.actions, "remove a value: name [value-pattern]", action_unset),
    flag_row(0, "unset-all", &state.actions, "remove all matching values: name [value-pattern]",
             action_unset_all),
    flag_row(0, "rename-section", &state.actions, "rename a section: old-name new-name",
             action_rename_section),
    flag_row(0, "remove-section", &state.actions, "remove a section: name",
             action_remove_section),
    flag_row('l', "list", &state.actions, "list all entries", action_list),
    flag_row('e', "edit", &state.actions, "open the file in the editor", action_edit),
    flag_row(0, "get-color", &state.actions, "find the colour of a slot: slot [default]",
             action_get_colour),
    flag_row(0, "get-colorbool", &state.actions,
             "find whether colour is on: key [stdout-is-terminal]", action_get_colour_switch),
    opt_entry_group("Type"),
    flag_row(0, "bool", &state.type, "the value is \"true\" or \"false\"", type_bool),
    flag_row(0, "int", &state.type, "the value is a decimal number", type_int),
    flag_row(0, "bool-or-int", &state.type, "the value is a boolean or a number",
             type_bool_or_int),
    flag_row(0, "path", &state.type, "the value is a path (a leading '~' is expanded)",
             type_path),
    opt_entry_group("Other"),
    flag_row('z', "null", &state.null_output, "end values with NUL, keys with a newline", 1),
    opt_entry_end(),
};

// Clears the lowest set bit on each turn, so the loop runs once per set bit: 513 (get and list
// together) becomes 512 and then 0, a count of 2.
int bit_count(int bits)
{
    int count = 0;
    for (; bits; bits &= bits - 1)
        count++;
    return count;
}

[[noreturn]] void usage_error_exit(const char *message)
{
    report_error("%s", message);
    opt_usage_exit(config_usage, config_options);
}

char ascii_lower(char c)
{
    // Changes ASCII letters alone, whatever the locale, so keys compare alike everywhere.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// A copy of key with the section (before the first '.') and the name
// (after the last '.') lower-cased; a subsection between stays as it is.
char *normalised_key(const char *key)
{
    // "Branch.Main.Merge" becomes "branch.Main.merge". With a single dot both pointers meet, and
    // the two loops lower everything. Without a dot first_dot is null, so the first loop runs to
    // the end of the text. The caller frees the copy.
    char *copy = mem_dup_text(key);
    char *first_dot = strchr(copy, '.');
    char *last_dot = strrchr(copy, '.');
    for (char *p = copy; *p && p != first_dot; p++)
        *p = ascii_lower(*p);
    if (last_dot)
        for (char *p = last_dot + 1; *p; p++)
            *p = ascii_lower(*p);
    return copy;
}

void put_text(const char *text, size_t length)
{
    if (length)
        out_write(text, length);
}

void put_text(const char *text)
{
    put_text(text, strlen(text));
}

void put_byte(char c)
{
    out_byte(c);
}

// The text a get shows for a value of the chosen type. -1 after an error
// report (a path without a value).
int shown_value(const char *key, const char *value, text_buf *out)
{
    int is_bool;
    int number;
    // Nothing is printed here: the text is collected first, so that an error can still keep the
    // key off the output.
    switch (state.type) {
    case type_int:
        tbuf_printf(out, "%d", cfg_parse_int(key, value));
        return 0;
    case type_bool:
        tbuf_append_text(out, cfg_parse_bool(key, value) ? true_word : false_word);
        return 0;
    case type_bool_or_int:
        number = cfg_parse_bool_or_int(key, value, &is_bool);
        if (is_bool)
            tbuf_append_text(out, number ? true_word : false_word);
        else
            tbuf_printf(out, "%d", number);
        return 0;
    case type_path: {
        const char *expanded = nullptr;
        if (cfg_take_path(&expanded, key, value) < 0)
            return -1;
        tbuf_append_text(out, expanded);
        // The expanded path belongs to this function once it has been taken, and the buffer has
        // its own copy by now.
        free(const_cast<char *>(expanded));
        return 0;
    }
    default:
        // A key written without a value arrives as null and adds no text.
        if (value)
            tbuf_append_text(out, value);
        return 0;
    }
}

// Compiles text as an extended regular expression; 0, or -1 after an error
// naming what it is.
int compile_pattern(regex_t *regex, const char *text, const char *what)
{
    if (regcomp(regex, text, REG_EXTENDED))
        return report_error("invalid %s: %s", what, text);
    return 0;
}

void release_get_state()
{
    // The flags keep regfree away from an expression that was never compiled, so this can be
    // called after a failure at any stage of a get. Clearing the flags and the key makes a second
    // call harmless.
    if (state.key_regex_compiled)
        regfree(&state.key_regex);
    if (state.value_regex_compiled)
        regfree(&state.value_regex);
    state.key_regex_compiled = false;
    state.value_regex_compiled = false;
    free(state.key);
    state.key = nullptr;
}

// Hands the command-line parameters to the callback.
void read_parameters(config_fn callback)
{
    // A result other than zero means that the parameters could not be loaded, and none are handed
    // on then.
    if (!cfg_load_parameters())
        cfg_feed_parameters(callback, nullptr);
}

// The file that the chosen option names, made explicit_config_path.
void choose_file(const char *prefix)
{
    // A named file counts as one more choice: --global with -f gives 1 + 1 = 2 and is refused.
    if (bit_count(state.file_choice) + (state.file_name ? 1 : 0) > 1)
        usage_error_exit("only one configuration file at a time");
    // Without a file option the variable may name the file. A relative
    // name is read from the starting directory, as -f's is; -f's name may
    // sit in the buffer of the prefixed names, so it is only made when no
    // option names a file.
    const char *from_environment = win_env_get(config_file_variable);
    // The variable comes last in rank, after each of the file options, and an empty one counts as
    // unset. The prefixed name is copied because its buffer may be used again.
    if (!state.file_choice && !state.file_name && from_environment && *from_environment)
        explicit_config_path =
            prefix ? mem_dup_text(path_prefix_name(prefix, strlen(prefix), from_environment))
                   : from_environment;

    // When no branch applies and the variable gave nothing, explicit_config_path is left as it
    // was; null there means the usual files.
    if (state.file_choice & file_user) {
        char *user_file = cfg_user_file_path();
        if (!user_file)
            fatal_exit("cannot find the home directory for the per-user configuration file");
        explicit_config_path = user_file;
    } else if (state.file_choice & file_system) {
        explicit_config_path = cfg_system_file_path();
    } else if (state.file_choice & file_repo) {
        explicit_config_path = cfg_repo_file_path();
    } else if (state.file_name) {
        explicit_config_path = state.file_name;
    }
}

// The exit status of a section rename or removal.
int section_result(int changed, const char *name)
{
    // A negative result is passed on as the status, zero means that nothing matched the name, and
    // a positive one becomes status 0.
    if (changed < 0)
        return changed;
    if (!changed)
        fatal_exit("no such section: %s", name);
    return 0;
}

[[noreturn]] void reading_failed_exit()
{
    // Reports errno for a chosen file, so call it straight after the failed read, before anything
    // else can change errno.
    if (explicit_config_path)
        fatal_errno_exit("cannot read the configuration file %s", explicit_config_path);
    fatal_exit("cannot read the configuration files: none was found");
}

// Reads one of the files of a get. A file named on its own must be readable
// when it is there; of the usual files, one that cannot be read is reported
// and passed over.
void read_candidate(const char *path)
{
    if (!explicit_config_path) {
        cfg_parse_present_file(config_show_entry, path, nullptr);
        return;
    }
    // Absence is told from other failures by errno. A missing file simply has no entries, and the
    // get then ends with its "not found" status.
    if (cfg_parse_file(config_show_entry, path, nullptr) < 0 && !cfg_file_error_is_absence(errno))
        reading_failed_exit();
}

int write_with_value(const char *key, const char *value, const char *pattern, int replace_all)
{
    // The value is brought to the form of the chosen type before it is written, so --bool stores
    // "true" or "false" however the argument was spelled.
    char *normal_value = config_normalise_value(key, value);
    int result = cfg_write_entry(key, normal_value, pattern, replace_all);
    free(normal_value);
    return result;
}

int write_added(const char *key, const char *value)
{
    char *normal_value = config_normalise_value(key, value);
    int result = cfg_write_added(key, normal_value);
    free(normal_value);
    return result;
}

int get_colour(int argc, const char **argv)
{
    config_check_arg_count(argc, 1, 2);
    state.colour_slot = argv[0];
    state.colour_found = 0;
    state.colour_text[0] = '\0';
    cfg_read_all(config_colour_handler, nullptr);
    // The flag decides, not the text, so a configured colour that yields an empty text still wins
    // over the default argument. An unreported slot without a default prints nothing.
    if (!state.colour_found && argc == 2)
        color_read_spec(argv[1], command_line_name, state.colour_text);
    put_text(state.colour_text);
    return 0;
}

int get_colour_switch(int argc, const char **argv)
{
    config_check_arg_count(argc, 1, 2);
    state.switch_key = argv[0];
    // A second argument states whether the output is a terminal, for a caller whose own standard
    // output is not the one that counts; otherwise descriptor 1 is asked. It must be known before
    // the read, as the handler uses it.
    state.stdout_is_terminal =
        argc == 2 ? cfg_parse_bool(command_line_name, argv[1]) : compat_isatty(1) ? 1 : 0;
    state.switch_value = -1;
    state.older_switch_value = -1;
    cfg_read_all(config_colour_switch_handler, nullptr);

    int colour = state.switch_value;
    // The asked key comes first, then the older spelling if the key is color.diff, then the
    // program-wide default. With color.diff unset, diff.color off and color.ui on, the answer is
    // off.
    if (colour < 0) {
        if (!strcmp(state.switch_key, diff_colour_key))
            colour = state.older_switch_value;
        if (colour < 0)
            colour = default_colour_mode;
    }
    bool on = colour > 0;
    // With the terminal argument the answer is printed and the status is 0 either way; without it
    // nothing is printed and the status is the answer, 0 for on.
    if (argc == 2) {
        put_text(on ? true_word : false_word);
        put_byte('\n');
        return 0;
    }
    return on ? 0 : 1;
}

int edit_file(int argc)
{
    config_check_arg_count(argc, 0, 0);
    // The start-up record may be null, which counts as being outside a repository.
    bool inside_repository = startup_record_ptr && startup_record_ptr->inside_repository;
    if (!explicit_config_path && !inside_repository)
        fatal_exit("not in a repository: name the configuration file to edit");
    // A chosen file that does not exist yet is made, empty, for the editor;
    // a failed edit takes it away again.
    bool made = false;
    // The entries are not wanted here; the read shows whether the file exists and can be parsed
    // before the editor opens it. Only a chosen file that is missing goes on to be created.
    if (cfg_read_all(cfg_default_handler, nullptr) < 0) {
        if (!explicit_config_path || errno != ENOENT)
            reading_failed_exit();
        // O_EXCL makes the call fail if the file has appeared since the read, so made is true just
        // for a file created here and a failed edit cannot remove someone else's.
        int fd = win_open_path(explicit_config_path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || close(fd))
            fatal_errno_exit("cannot create the configuration file %s", explicit_config_path);
        made = true;
    }
    char *repo_file = explicit_config_path ? nullptr : cfg_repo_file_path();
    const char *path = explicit_config_path ? explicit_config_path : repo_file;
    // A failed edit is a failed command, not a success.
    int result = editor_edit_file(path, nullptr, nullptr);
    if (result && made)
        win_remove_file(path);
    free(repo_file);
    return result;
}

} // namespace

int config_check_arg_count(int count, int minimum, int maximum)
{
    // Both limits are included in the range. Outside it the process ends with the usage text, so
    // callers may index argv up to the minimum without another test.
    if (count < minimum || count > maximum)
        usage_error_exit("wrong number of arguments");
    return count;
}

char *config_normalise_value(const char *key, const char *value)
{
    // Null stands for no value and stays null; any other result is a new text that the caller
    // frees.
    if (!value)
        return nullptr;
    text_buf out;
    int is_bool;
    int number;
    switch (state.type) {
    case type_int:
        tbuf_printf(&out, "%d", cfg_parse_int(key, value));
        break;
    case type_bool:
        tbuf_append_text(&out, cfg_parse_bool(key, value) ? true_word : false_word);
        break;
    case type_bool_or_int:
        number = cfg_parse_bool_or_int(key, value, &is_bool);
        if (is_bool)
            tbuf_append_text(&out, number ? true_word : false_word);
        else
            tbuf_printf(&out, "%d", number);
        break;
    // Covers a path as well as no type: the '~' is stored as written and expanded when the value
    // is read.
    default:
        return mem_dup_text(value);
    }
    return tbuf_take_data(&out, nullptr);
}

int config_show_entry(const char *key, const char *value, void *data)
{
    (void)data;
    // A compiled key expression marks a search by pattern; otherwise the whole key must be equal.
    // Returning 0 passes over an entry and lets the reading go on.
    if (state.key_regex_compiled) {
        if (regexec(&state.key_regex, key, 0, nullptr, 0))
            return 0;
    } else if (strcmp(key, state.key)) {
        return 0;
    }
    if (state.value_regex_compiled) {
        // regexec gives 0 for a match, and a key without a value is matched as an empty text. For
        // the pattern "!foo" value_negated is true: the value "foo" is found, both are true and it
        // is skipped, while "bar" is not found and is shown.
        bool found = !regexec(&state.value_regex, value ? value : "", 0, nullptr, 0);
        if (found == state.value_negated)
            return 0;
    }

    state.seen++;
    // In a single get the first match has already been printed when a second one turns up. The
    // second is reported and still counted, which later gives status 2.
    if (!state.do_all && state.seen > 1) {
        report_error("more than one value for the key %s: %s", key, value ? value : "");
        return 0;
    }

    text_buf shown;
    tbuf_scope release(shown);
    if (shown_value(key, value, &shown) < 0)
        return -1;
    if (state.show_keys) {
        put_text(key);
        // A typed value stands for a key without one too ("true" for a
        // boolean), and is kept apart from the key all the same.
        if (value || shown.length)
            put_byte(state.key_separator);
    }
    put_text(shown.data, shown.length);
    put_byte(state.terminator);
    return 0;
}

int config_list_entry(const char *key, const char *value, void *data)
{
    (void)data;
    put_text(key);
    // A key without a value is listed bare, which keeps it apart from a key with an empty value,
    // listed as "key=".
    if (value) {
        put_byte(state.list_separator);
        put_text(value);
    }
    put_byte(state.terminator);
    return 0;
}

int config_get_values(const char *key, const char *value_pattern)
{
    // Needs do_all and show_keys to be set already. A key pattern is lower-cased like a plain key,
    // so its section and name fit the keys compared with it.
    state.key = normalised_key(key);
    if (state.show_keys) {
        if (compile_pattern(&state.key_regex, state.key, "key pattern") < 0) {
            release_get_state();
            return -1;
        }
        state.key_regex_compiled = true;
    }
    if (value_pattern) {
        // The '!' is only a mark for the comparison and is left out of the expression that gets
        // compiled.
        state.value_negated = value_pattern[0] == '!';
        const char *expression = value_pattern + (state.value_negated ? 1 : 0);
        if (compile_pattern(&state.value_regex, expression, "value pattern") < 0) {
            release_get_state();
            return -1;
        }
        state.value_regex_compiled = true;
    }

    // The files to search, the one that wins a single get first.
    const char *candidates[3];
    int count = 0;
    char *repo_file = nullptr;
    char *user_file = nullptr;
    // A chosen file is searched alone. Otherwise the repository's file, the user's and the
    // system's fill at most the three places; a user file without a known path is left out.
    if (explicit_config_path) {
        candidates[count++] = explicit_config_path;
    } else {
        repo_file = cfg_repo_file_path();
        candidates[count++] = repo_file;
        if (cfg_user_file_enabled() && (user_file = cfg_user_file_path()))
            candidates[count++] = user_file;
        if (cfg_system_file_enabled())
            candidates[count++] = cfg_system_file_path();
    }

    state.seen = 0;
    // Getting all values goes from the system file up to the repository's and then the
    // command-line parameters, so the strongest value is printed last. A single get goes the other
    // way and stops after the first source with a match: a key set in the repository's file is
    // never looked for in the user's.
    if (state.do_all) {
        for (int i = count - 1; i >= 0; i--)
            read_candidate(candidates[i]);
        read_parameters(config_show_entry);
    } else {
        read_parameters(config_show_entry);
        for (int i = 0; i < count && !state.seen; i++)
            read_candidate(candidates[i]);
    }
    free(repo_file);
    free(user_file);
    release_get_state();

    if (state.do_all)
        return state.seen ? 0 : 1;
    // One match gives 0, several give 2 and none gives 1. Getting all values knows only 0 and 1.
    return state.seen == 1 ? 0 : state.seen ? 2 : 1;
}

int config_colour_handler(const char *key, const char *value, void *data)
{
    (void)data;
    if (strcmp(key, state.colour_slot))
        return 0;
    if (!value)
        return cfg_error_missing_value(key);
    // A later entry for the same slot overwrites the text, so the last one read decides.
    color_read_spec(value, key, state.colour_text);
    state.colour_found = 1;
    return 0;
}

int config_colour_switch_handler(const char *key, const char *value, void *data)
{
    (void)data;
    // The three tests are separate because one entry may satisfy two of them: when color.ui itself
    // is asked for, it sets both the switch and the default.
    if (!strcmp(key, state.switch_key))
        state.switch_value = color_read_switch(key, value, state.stdout_is_terminal);
    if (!strcmp(key, older_diff_colour_key))
        state.older_switch_value = color_read_switch(key, value, state.stdout_is_terminal);
    if (!strcmp(key, colour_ui_key))
        default_colour_mode = color_read_switch(key, value, state.stdout_is_terminal);
    return 0;
}

int config_command(int argc, const char **argv, const char *prefix)
{
    // From here on argc and argv hold what is left after the options, the arguments of the action.
    argc = opt_parse_args(argc, argv, prefix, config_options, config_usage, 0);
    choose_file(prefix);
    // Every answer would leave out what a parameter given with -c (or passed
    // down by a parent) says, so one that cannot be read stops the command
    // before it prints or writes anything.
    if (cfg_load_parameters() < 0)
        fatal_exit("cannot go on with a configuration parameter that cannot be read");

    if (bit_count(state.type) > 1)
        usage_error_exit("only one type at a time");
    if (bit_count(state.actions) > 1)
        usage_error_exit("only one action at a time");
    if (state.type && (state.actions & (action_get_colour | action_get_colour_switch)))
        usage_error_exit("a colour query takes no type");
    // A NUL ends each value, as a value may contain newlines; the newline then parts key from
    // value, so an entry is listed as key, newline, value, NUL.
    if (state.null_output) {
        state.terminator = '\0';
        state.list_separator = '\n';
        state.key_separator = '\n';
    }

    // One argument reads a key, two set it, and three set it where the old value matches the
    // third. The choice is stored in the state, so the switch below handles it like an option.
    if (!state.actions) {
        switch (argc) {
        case 1:
            state.actions = action_get;
            break;
        case 2:
            state.actions = action_set;
            break;
        case 3:
            state.actions = action_set_pattern;
            break;
        default:
            opt_usage_exit(config_usage, config_options);
        }
    }

    // At this point exactly one bit is set, so the cases can compare the whole number.
    switch (state.actions) {
    case action_list:
        config_check_arg_count(argc, 0, 0);
        if (cfg_read_all(config_list_entry, nullptr) < 0)
            reading_failed_exit();
        return 0;
    case action_edit:
        return edit_file(argc);
    case action_set:
        config_check_arg_count(argc, 2, 2);
        return write_with_value(argv[0], argv[1], nullptr, 0);
    case action_set_pattern:
    case action_replace_all:
        config_check_arg_count(argc, 2, 3);
        // Setting with a pattern passes 0 here and --replace-all passes 1; with two arguments the
        // pattern is null.
        return write_with_value(argv[0], argv[1], argc == 3 ? argv[2] : nullptr,
                                state.actions == action_replace_all);
    case action_add:
        config_check_arg_count(argc, 2, 2);
        return write_added(argv[0], argv[1]);
    case action_unset:
        config_check_arg_count(argc, 1, 2);
        // A null value asks for removal instead of a change, here as well as in --unset-all, which
        // differs by its final 1.
        if (argc == 2)
            return cfg_write_entry(argv[0], nullptr, argv[1], 0);
        return cfg_write_value(argv[0], nullptr);
    case action_unset_all:
        config_check_arg_count(argc, 1, 2);
        return cfg_write_entry(argv[0], nullptr, argc == 2 ? argv[1] : nullptr, 1);
    case action_rename_section:
        config_check_arg_count(argc, 2, 2);
        return section_result(cfg_write_section_rename(argv[0], argv[1]), argv[0]);
    case action_remove_section:
        config_check_arg_count(argc, 1, 1);
        return section_result(cfg_write_section_rename(argv[0], nullptr), argv[0]);
    case action_get:
    case action_get_all:
    case action_get_regexp:
        config_check_arg_count(argc, 1, 2);
        // Both pattern and get-all searches print every match, but keys are shown just for the
        // pattern, where the caller cannot know them beforehand.
        state.do_all = state.actions != action_get;
        state.show_keys = state.actions == action_get_regexp;
        return config_get_values(argv[0], argc == 2 ? argv[1] : nullptr);
    case action_get_colour:
        return get_colour(argc, argv);
    case action_get_colour_switch:
        return get_colour_switch(argc, argv);
    default:
        opt_usage_exit(config_usage, config_options);
    }
}
