/*
 * Turns configuration entries and command-line arguments into a diff_settings, then settles what
 * the combination means. The configuration callbacks fill file-wide defaults and a template;
 * diff_settings_init copies these into a settings object, so configuration has to be read first.
 * The caller then offers arguments one at a time to diff_settings_take_option, which returns how
 * many it used, and calls diff_settings_finish once after the last. Finish refuses clashing
 * formats, derives flags and fills in limits still unset. After the diff, the exit status is
 * computed from the flags, and diff_settings_close_output closes a stream the output option
 * opened.
 */
#include "diff/settings/diff_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/output/color.h"
#include "base/report/report.h"
#include "diff/drivers/diff_driver.h"
#include "diff/output/patch_words.h"
#include "diff/output/word_diff.h"
#include "diff/queue/diff_queue.h"
#include "diff/settings/link_ignore.h"
#include "diff/settings/sublink_config.h"
#include "diff/settings/option_words.h"
#include "index/file/staging_index.h"

// Copied whole by diff_settings_init. The ignore-links key writes into its flags, so that key
// reaches only settings initialised afterwards.
diff_settings diff_settings_template;
// 0 is no detection, 1 renames, 2 copies as well; the same values are used in rename_mode.
int diff_rename_mode_default = 0;
// Read in diff_settings_finish, not at initialisation, and used only when the limit is still
// negative.
int diff_rename_limit_default = 400;
// Only a value above 0 turns colour on in diff_settings_init, so the initial -1 leaves it off.
int diff_colour_mode = -1;
int diff_mnemonic_prefix_setting = 0;
int diff_no_prefix_setting = 0;
const char *diff_external_command = nullptr;
const char *diff_word_regex_default = nullptr;
int diff_suppress_blank_context = 0;
int diff_auto_refresh = 1;

// Slot order matters: configuration word k fills slot k + 1, and slot 0, the reset, has no word.
// Configured sequences are written in place, so each must fit in 40 bytes with its terminator.
char diff_colour_slots[diff_slot_count][40] = {
    "\033[m",   // reset
    "",         // plain
    "\033[1m",  // meta
    "\033[36m", // frag
    "\033[31m", // old
    "\033[32m", // new
    "\033[33m", // commit
    "\033[41m", // whitespace
    "",         // func
};

namespace {

// The long option: two dashes and exactly the name, or the name and '='.
const char *after_long_name(const char *argument, const char *name)
{
    if (argument[0] != '-' || argument[1] != '-')
        return nullptr;
    size_t length = strlen(name);
    if (strncmp(argument + 2, name, length))
        return nullptr;
    const char *rest = argument + 2 + length;
    // Handing back the position lets the caller tell an attached value from a bare name. Testing
    // "--names" against "name" stops at the 's' and gives null, so one option's name may begin
    // another's.
    return *rest == '=' || !*rest ? rest : nullptr;
}

bool read_unsigned(const char *&at, int *value)
{
    // strtoul would accept leading blanks and a sign, so the first character must already be a
    // digit.
    if (*at < '0' || *at > '9')
        return false;
    char *end;
    // strtoul reports overflow through errno but never clears it, so an old error would otherwise
    // refuse a good number.
    errno = 0;
    unsigned long n = strtoul(at, &end, 10);
    if (errno || n > 0x7fffffff)
        return false;
    *value = static_cast<int>(n);
    // Moved only on success, to the first character after the digits; callers check what follows.
    at = end;
    return true;
}

// The value of a suffixed stat form at *at (which starts at the suffix):
// attached after '=' or, with nothing after the suffix, the next argument
// (*consumed becomes 2). False when it is no such form or no number.
bool read_suffixed_value(const char **argv, int remaining, const char *suffix, const char **at,
                         int *consumed, int *value)
{
    *at += strlen(suffix);
    // With "=80" attached, the position moves to "80" and one argument is used; with nothing after
    // the suffix it moves to the start of argv[1] and two are used.
    if (**at == '=') {
        (*at)++;
    } else if (!**at) {
        if (remaining < 2)
            fatal_exit("%s%s requires a value", opt_stat, suffix);
        *at = argv[1];
        *consumed = 2;
    } else {
        return false;
    }
    // Text after the digits is not refused here; take_stat_option does that.
    return read_unsigned(*at, value);
}

// The stat option and its forms; 0 when the argument is no stat option.
int take_stat_option(diff_settings *settings, const char **argv, int remaining)
{
    const char *arg = argv[0];
    // Relies on the argument starting with opt_stat, which the caller has tested.
    const char *at = arg + strlen(opt_stat);
    int width = 0, name_width = 0, consumed = 1;
    // "=80,40" gives width 80 and name width 40; "=80" leaves the name width 0.
    if (*at == '=') {
        at++;
        if (!read_unsigned(at, &width))
            return 0;
        if (*at == ',') {
            at++;
            if (!read_unsigned(at, &name_width))
                return 0;
        }
    } else if (!strncmp(at, opt_stat_name_width_suffix, strlen(opt_stat_name_width_suffix))) {
        if (!read_suffixed_value(argv, remaining, opt_stat_name_width_suffix, &at, &consumed,
                                 &name_width))
            return 0;
    } else if (!strncmp(at, opt_stat_width_suffix, strlen(opt_stat_width_suffix))) {
        if (!read_suffixed_value(argv, remaining, opt_stat_width_suffix, &at, &consumed, &width))
            return 0;
    }
    // Leftover text, as in "=80x", makes this no stat option. Nothing has been stored by then, so
    // a refused argument leaves the settings unchanged.
    if (*at)
        return 0;
    settings->stat_width = width;
    settings->stat_name_width = name_width;
    settings->output_format |= diff_output_stat;
    return consumed;
}

// Counts how many of the bits 0x100, 0x200, 0x400 and 0x800 are set, so 0x300 gives 2.
// diff_settings_finish refuses a count above 1.
int count_exclusive(unsigned format)
{
    int count = 0;
    for (unsigned bit = 0x100; bit <= 0x800; bit <<= 1)
        count += (format & bit) != 0;
    return count;
}

} // namespace

// The template is copied first, so the assignments below win over whatever it holds in those
// fields.
diff_settings *diff_settings_init(diff_settings *settings)
{
    *settings = diff_settings_template;
    settings->out = stdout;
    settings->line_terminator = '\n';
    // -1 means not given. Zero could not serve, because a bare -B yields a score of 0 and a rename
    // limit of 0 is kept as typed.
    settings->break_score = -1;
    settings->rename_limit = -1;
    settings->dirshare_threshold = 3;
    settings->context_lines = 3;
    settings->change_fn = diff_queue_change;
    settings->add_remove_fn = diff_queue_add_remove;
    if (diff_colour_mode > 0)
        settings->flags |= diff_flag_colour;
    settings->rename_mode = diff_rename_mode_default;
    // The no-prefix setting wins when both prefix settings are on.
    if (diff_no_prefix_setting) {
        settings->old_prefix = settings->new_prefix = "";
    } else if (!diff_mnemonic_prefix_setting) {
        settings->old_prefix = patch_old_prefix;
        settings->new_prefix = patch_new_prefix;
    } else {
        // Null marks prefixes that diff_set_mnemonic_prefixes may still fill.
        settings->old_prefix = settings->new_prefix = nullptr;
    }
    return settings;
}

// Fills only prefixes that are still null. A prefix given as an option therefore wins whether it
// is parsed before or after this call.
void diff_set_mnemonic_prefixes(diff_settings *settings, const char *old_prefix,
                                const char *new_prefix)
{
    if (!settings->old_prefix)
        settings->old_prefix = old_prefix;
    if (!settings->new_prefix)
        settings->new_prefix = new_prefix;
}

// Returns the number of arguments used: 1 for "--name=value", 2 when the value is the next
// argument, 0 for no match. "--name=" counts as an empty value and does not take the next
// argument.
int diff_match_valued_option(const char *name, const char **argv, int remaining,
                             const char **value)
{
    const char *rest = after_long_name(argv[0], name);
    if (!rest)
        return 0;
    if (*rest == '=') {
        *value = rest + 1;
        return 1;
    }
    // remaining includes argv[0] itself, so below 2 there is no next argument to read.
    if (remaining < 2)
        fatal_exit("option '%s' requires a value", name);
    *value = argv[1];
    return 2;
}

// Matches a short form such as -U5 or a long form with an optional "=5"; letter 0 turns the short
// form off. A match without digits returns 1 and leaves *number alone, so callers preset it to
// recognise that case. Malformed digits give 0, not an error.
int diff_match_number_option(const char *argument, char letter, const char *long_name,
                             int *number)
{
    if (argument[0] != '-')
        return 0;
    if (letter && argument[1] == letter) {
        const char *at = argument + 2;
        if (!*at)
            return 1;
        const char *digits = at;
        while (*at >= '0' && *at <= '9')
            at++;
        if (*at || at == digits)
            return 0;
        if (number)
            *number = atoi(digits);
        return 1;
    }
    if (argument[1] != '-' || !argument[2])
        return 0;
    const char *typed = argument + 2;
    const char *eq = strchr(typed, '=');
    size_t length = eq ? static_cast<size_t>(eq - typed) : strlen(typed);
    // Any non-empty beginning of the long name matches: for "alpha", "--al=5" gives 5, while
    // "--alphas" is refused. Where two names share a beginning, the one tested first gets the
    // abbreviation.
    if (!length || length > strlen(long_name) || strncmp(typed, long_name, length))
        return 0;
    if (!eq)
        return 1;
    const char *at = eq + 1;
    const char *digits = at;
    while (*at >= '0' && *at <= '9')
        at++;
    if (*at || at == digits)
        return 0;
    if (number)
        *number = atoi(digits);
    return 1;
}

// "-l5" uses one argument, "-l" followed by "5" uses two. Whatever follows the letter is the
// value, so any argument beginning with that dash and letter matches.
int diff_match_short_value(char letter, const char **argv, int remaining, const char **value)
{
    const char *arg = argv[0];
    if (arg[0] != '-' || arg[1] != letter)
        return 0;
    if (arg[2]) {
        *value = arg + 2;
        return 1;
    }
    if (remaining < 2)
        fatal_exit("option '%c' requires a value", letter);
    *value = argv[1];
    return 2;
}

// Reads a score as a fraction of diff_max_score and moves *text past it. Each digit multiplies
// scale by ten, so a bare "5" is 5/10 and "50" is 50/100, both one half. With no digits the result
// is 0.
int diff_parse_score(const char **text)
{
    const char *at = *text;
    unsigned long value = 0, scale = 1;
    bool point = false;
    for (;; at++) {
        char c = *at;
        if (c == '.' && !point) {
            // Restarting the scale makes it count decimals only: "12.5%" reaches value 125 and
            // scale 10, and the percent sign raises scale to 1000, giving 125/1000.
            scale = 1;
            point = true;
            continue;
        }
        if (c == '%') {
            // Without a point the digits are whole percents, so "5%" becomes 5/100 where a bare
            // "5" would be 5/10.
            scale = point ? scale * 100 : 100;
            at++;
            break;
        }
        if (c >= '0' && c <= '9') {
            // Once scale reaches 100000 further digits are skipped but still consumed, so a long
            // number does not leave text behind for the caller to refuse.
            if (scale <= 99999) {
                value = value * 10 + (c - '0');
                scale *= 10;
            }
            continue;
        }
        break;
    }
    *text = at;
    // A value that reaches the scale, such as "100%", is capped at the maximum.
    if (value < scale)
        return static_cast<int>(value * diff_max_score / scale);
    return diff_max_score;
}

// Reads -B, -M or -C with an optional score, -1 when malformed. Only -B may carry a second score
// after a slash, and "-B/60%" leaves the first at 0.
int diff_parse_score_option(const char *argument)
{
    if (argument[0] != '-')
        return -1;
    char letter = argument[1];
    if (letter != 'B' && letter != 'M' && letter != 'C')
        return -1;
    const char *at = argument + 2;
    int first = 0, second = 0;
    if (*at && *at != '/')
        first = diff_parse_score(&at);
    if (letter == 'B' && *at == '/') {
        at++;
        second = diff_parse_score(&at);
    }
    if (*at)
        return -1;
    // The first score sits in the low 16 bits and the second above it, which relies on
    // diff_max_score fitting in 16 bits. The -M and -C branches mask out the low half, while -B
    // stores both.
    return first | second << 16;
}

// Null paths and those starting with '/' stay as they are; any other path must be at least
// prefix_length long. A prefix without its slash works too: length 3 turns "src/a.c" into "/a.c"
// and then "a.c".
void diff_strip_relative_prefix(int prefix_length, const char **old_path, const char **new_path)
{
    for (const char **path : {old_path, new_path}) {
        if (*path && **path != '/') {
            *path += prefix_length;
            if (**path == '/')
                (*path)++;
        }
    }
}

// Tries the options in order and the first match wins, so moving a branch can change which option
// gets an abbreviated or prefix-matched argument. Returns the arguments used, 0 for one it does
// not know and -1 for a malformed score.
int diff_settings_take_option(diff_settings *s, const char **argv, int remaining)
{
    const char *arg = argv[0];
    const char *value = nullptr;
    int number = 0, consumed;
    auto is = [arg](const char *word) { return !strcmp(arg, word); };
    auto starts = [arg](const char *word) { return !strncmp(arg, word, strlen(word)); };

    // Output formats.
    if (is(opt_patch_short) || is(opt_patch_short_alt) || is(opt_patch)) {
        s->output_format |= diff_output_patch;
    } else if (diff_match_number_option(arg, 'U', opt_unified_name, &number)) {
        s->output_format |= diff_output_patch;
        // number is 0 both for "-U0" and for "-U"; looking for a digit tells them apart, so a bare
        // -U keeps the current context.
        if (number || strpbrk(arg + 1, "0123456789"))
            s->context_lines = number;
    } else if (is(opt_raw)) {
        s->output_format |= diff_output_raw;
    } else if (is(opt_patch_with_raw)) {
        s->output_format |= diff_output_raw | diff_output_patch;
    } else if (is(opt_numstat)) {
        s->output_format |= diff_output_numstat;
    } else if (is(opt_shortstat)) {
        s->output_format |= diff_output_shortstat;
    } else if (number = -1, diff_match_number_option(arg, 'X', opt_dirstat_name, &number)) {
        s->output_format |= diff_output_dirstat;
        // number was preset to -1 in the condition, so it is still negative when no digits were
        // typed and the threshold stays.
        if (number >= 0)
            s->dirshare_threshold = number;
    } else if (is(opt_cumulative)) {
        s->output_format |= diff_output_dirstat;
        s->flags |= diff_flag_dirshare_cumulative;
    } else if (number = -1, diff_match_number_option(arg, 0, opt_dirstat_by_file_name, &number)) {
        s->output_format |= diff_output_dirstat;
        s->flags |= diff_flag_dirshare_by_file;
        if (number >= 0)
            s->dirshare_threshold = number;
    } else if (is(opt_check)) {
        s->output_format |= diff_output_check;
    } else if (is(opt_summary)) {
        s->output_format |= diff_output_summary;
    } else if (is(opt_patch_with_stat)) {
        s->output_format |= diff_output_stat | diff_output_patch;
    } else if (is(opt_name_only)) {
        s->output_format |= diff_output_name_only;
    } else if (is(opt_name_status)) {
        s->output_format |= diff_output_name_status;
    } else if (is(opt_no_output)) {
        s->output_format |= diff_output_none;
    } else if (starts(opt_stat)) {
        // A 0 from here is passed on, so an argument that merely starts like the stat option ends
        // up unknown to the caller.
        return take_stat_option(s, argv, remaining);
    }
    // Detection.
    else if (starts("-B")) {
        int score = diff_parse_score_option(arg);
        if (score == -1)
            return -1;
        s->break_score = score;
    } else if (starts("-M")) {
        int score = diff_parse_score_option(arg);
        if (score == -1)
            return -1;
        s->rename_score = score & 0xffff;
        s->rename_mode = 1;
    } else if (starts("-C")) {
        // Has to come before the mode is set below, because it detects a repeated -C. Mode 2 may
        // also come from the configured default, and then the first -C already sets the flag.
        if (s->rename_mode == 2)
            s->flags |= diff_flag_copies_harder;
        int score = diff_parse_score_option(arg);
        if (score == -1)
            return -1;
        s->rename_score = score & 0xffff;
        s->rename_mode = 2;
    } else if (is(opt_no_renames)) {
        s->rename_mode = 0;
    } else if (is(opt_relative)) {
        s->flags |= diff_flag_relative;
    } else if (starts(opt_relative_eq)) {
        s->flags |= diff_flag_relative;
        // Points into the argument itself, as the other text options do, so the arguments must
        // outlive the settings.
        s->relative_prefix = arg + strlen(opt_relative_eq);
    }
    // Engine flags.
    else if (is(opt_ignore_all_short) || is(opt_ignore_all)) {
        // This bit and the next two, 0x08 and 0x10, make up the 0x1c that diff_settings_finish
        // tests for content comparison; the patience bit lies outside it.
        s->line_diff_flags |= 0x04;
    } else if (is(opt_ignore_change_short) || is(opt_ignore_change)) {
        s->line_diff_flags |= 0x08;
    } else if (is(opt_ignore_at_eol)) {
        s->line_diff_flags |= 0x10;
    } else if (is(opt_patience)) {
        s->line_diff_flags |= 0x20;
    }
    // Patch details.
    else if (is(opt_binary)) {
        s->output_format |= diff_output_patch;
        s->flags |= diff_flag_binary;
    } else if (is(opt_full_index)) {
        s->flags |= diff_flag_full_index;
    } else if (is(opt_text_short) || is(opt_text)) {
        s->flags |= diff_flag_text;
    } else if (is(opt_reverse)) {
        s->flags |= diff_flag_reverse;
    } else if (is(opt_find_copies_harder)) {
        s->flags |= diff_flag_copies_harder;
    } else if (is(opt_follow)) {
        s->flags |= diff_flag_follow;
    }
    // Colours and word diff.
    else if (is(opt_colour)) {
        s->flags |= diff_flag_colour;
    } else if (starts(opt_colour_eq)) {
        int on = color_read_switch(nullptr, arg + strlen(opt_colour_eq), 1);
        if (on < 0)
            return report_error("option '%s' expects \"always\", \"auto\", or \"never\"",
                                opt_colour);
        if (on)
            s->flags |= diff_flag_colour;
        else
            s->flags &= ~diff_flag_colour;
    } else if (is(opt_no_colour)) {
        s->flags &= ~diff_flag_colour;
    } else if (is(opt_colour_words)) {
        s->flags |= diff_flag_colour;
        s->word_diff_mode = 3;
    } else if (starts(opt_colour_words_eq)) {
        s->flags |= diff_flag_colour;
        s->word_diff_mode = 3;
        s->word_regex = arg + strlen(opt_colour_words_eq);
    } else if (is(opt_word_diff)) {
        // The bare form keeps a mode chosen earlier, so colour words followed by it stay in mode
        // 3. The forms with a named mode below replace it.
        if (!s->word_diff_mode)
            s->word_diff_mode = 2;
    } else if (starts(opt_word_diff_eq)) {
        const char *mode = arg + strlen(opt_word_diff_eq);
        if (!strcmp(mode, word_mode_plain)) {
            s->word_diff_mode = 2;
        } else if (!strcmp(mode, word_mode_colour)) {
            s->flags |= diff_flag_colour;
            s->word_diff_mode = 3;
        } else if (!strcmp(mode, word_mode_marked)) {
            s->word_diff_mode = 1;
        } else if (!strcmp(mode, word_mode_none)) {
            // Turns word diff off again but leaves alone a colour flag that an earlier option set.
            s->word_diff_mode = 0;
        } else {
            fatal_exit("bad %s argument: %s", opt_word_diff, mode);
        }
    } else if ((consumed = diff_match_valued_option(opt_word_diff_regex_name, argv, remaining,
                                                     &value))) {
        s->word_regex = value;
        // An expression alone is enough to turn word diff on.
        if (!s->word_diff_mode)
            s->word_diff_mode = 2;
        return consumed;
    }
    // Exit status and external programs.
    else if (is(opt_exit_code)) {
        s->flags |= diff_flag_exit_code;
    } else if (is(opt_quiet)) {
        s->flags |= diff_flag_quiet;
    } else if (is(opt_ext_diff)) {
        s->flags |= diff_flag_allow_external;
    } else if (is(opt_no_ext_diff)) {
        s->flags &= ~diff_flag_allow_external;
    } else if (is(opt_textconv)) {
        s->flags |= diff_flag_text_conversion;
    } else if (is(opt_no_textconv)) {
        s->flags &= ~diff_flag_text_conversion;
    }
    // Nested repositories.
    else if (is(opt_ignore_links)) {
        s->flags |= diff_flag_link_mode_given;
        diff_link_ignore_parse(&s->flags, link_ignore_all_word);
    } else if (starts(opt_ignore_links_eq)) {
        s->flags |= diff_flag_link_mode_given;
        sublink_parse_ignore_mode(&s->flags, arg + strlen(opt_ignore_links_eq));
    } else if (is(opt_link_log)) {
        s->flags |= diff_flag_link_log;
    } else if (starts(opt_link_log_eq)) {
        if (!strcmp(arg + strlen(opt_link_log_eq), link_log_word))
            s->flags |= diff_flag_link_log;
    }
    // Queue stages and the rest.
    else if (is(opt_nul_terminated)) {
        s->line_terminator = 0;
    } else if ((consumed = diff_match_short_value('l', argv, remaining, &value))) {
        // A limit of 0 stays 0, since diff_settings_finish replaces only negative ones.
        s->rename_limit = static_cast<int>(strtoul(value, nullptr, 10));
        return consumed;
    } else if ((consumed = diff_match_short_value('S', argv, remaining, &value))) {
        s->search_text = value;
        return consumed;
    } else if (is(opt_pickaxe_regex)) {
        s->search_mode = 1;
    } else if (is(opt_pickaxe_whole)) {
        s->search_mode = 2;
    } else if ((consumed = diff_match_short_value('O', argv, remaining, &value))) {
        s->order_file = value;
        return consumed;
    } else if ((consumed = diff_match_valued_option(opt_filter_name, argv, remaining, &value))) {
        s->filter_letters = value;
        return consumed;
    } else if (is(opt_abbrev)) {
        s->abbrev = 7;
    } else if (starts(opt_abbrev_eq)) {
        int digits = atoi(arg + strlen(opt_abbrev_eq));
        // Clamped to 4 through 40: 2 becomes 4, 12 stays and 64 becomes 40. Text that is no number
        // reads as 0 and so becomes 4.
        s->abbrev = digits <= 3 ? 4 : digits > 40 ? 40 : digits;
    } else if ((consumed = diff_match_valued_option(opt_src_prefix_name, argv, remaining,
                                                     &value))) {
        s->old_prefix = value;
        return consumed;
    } else if ((consumed = diff_match_valued_option(opt_dst_prefix_name, argv, remaining,
                                                     &value))) {
        s->new_prefix = value;
        return consumed;
    } else if (is(opt_no_prefix)) {
        s->old_prefix = s->new_prefix = "";
    } else if (number = 0, diff_match_number_option(arg, 0, opt_inter_hunk_name, &number)) {
        // number is reset to 0 in the condition because the tests above left it at -1; without
        // digits the context is therefore 0.
        s->inter_hunk_context = number;
    } else if ((consumed = diff_match_valued_option(opt_output_name, argv, remaining, &value))) {
        FILE *out = win_open_stream(value, "w");
        if (!out)
            fatal_errno_exit("could not open '%s'", value);
        // Closes the old stream only if an earlier output option opened it; stdout or a stream
        // supplied by the caller is left open.
        if (s->close_out && s->out)
            fclose(s->out);
        s->out = out;
        s->close_out = 1;
        return consumed;
    } else {
        return 0;
    }
    return 1;
}

// Run after the last option. The order of steps matters, since later ones read what earlier ones
// settle. A clash of formats ends the program instead of returning.
int diff_settings_finish(diff_settings *s)
{
    // A bad word expression is refused before anything is written; one of
    // a file's diff driver is checked before that file's patch.
    if (s->word_diff_mode && (s->word_regex || diff_word_regex_default))
        diff_word_check_regex(s->word_regex ? s->word_regex : diff_word_regex_default);
    // Checked before quiet replaces the format, so clashing formats are refused even with quiet.
    if (count_exclusive(s->output_format) > 1)
        fatal_exit("--name-only, --name-status, --check and -s are mutually exclusive");
    if (s->line_diff_flags & 0x1c)
        s->flags |= diff_flag_content_compare;
    else
        s->flags &= ~diff_flag_content_compare;
    // Comes before the limit is filled in, so that asking for harder copy detection alone also
    // gets the default limit.
    if (s->flags & diff_flag_copies_harder)
        s->rename_mode = 2;
    if (s->flags & diff_flag_relative) {
        // The option without a prefix leaves the pointer null, which counts as length 0.
        s->relative_prefix_len = s->relative_prefix ? static_cast<int>(strlen(s->relative_prefix)) : 0;
    } else {
        s->relative_prefix = nullptr;
        s->relative_prefix_len = 0;
    }
    if (s->output_format & diff_output_exclusive)
        s->output_format &= ~diff_output_stat_family;
    if ((s->output_format & 0x47e) || s->search_text)
        s->flags |= diff_flag_recursive;
    if (s->output_format & diff_output_patch)
        s->flags |= diff_flag_patch_out;
    if (s->rename_mode && s->rename_limit < 0)
        s->rename_limit = diff_rename_limit_default;
    // Skipped when entries are already in memory, so an index the caller has loaded or built is
    // kept.
    if ((s->caller_flags & diff_caller_load_index) && !default_staging_index.entries)
        idx_load(&default_staging_index);
    // An abbreviation never asked for is 0 or less here and becomes the full 40 digits.
    if (s->abbrev <= 0 || s->abbrev > 40)
        s->abbrev = 40;
    // Done last: flags derived above from the requested formats stay set although the format
    // itself is dropped. With no output the exit status carries the answer, hence the exit-code
    // flag.
    if (s->flags & diff_flag_quiet) {
        s->output_format = diff_output_none;
        s->flags |= diff_flag_exit_code;
    }
    return 0;
}

// Without the exit-code flag or the check format the given status passes through. Otherwise it is
// ignored and the result is built from bits: 1 for changes, 2 for failed checks, 3 for both.
// Changes count only when the exit-code flag is set.
int diff_exit_status(const diff_settings *s, int status)
{
    bool check = s->output_format & diff_output_check;
    if (!(s->flags & diff_flag_exit_code) && !check)
        return status;
    int result = 0;
    if ((s->flags & diff_flag_exit_code) && (s->flags & diff_flag_has_changes))
        result = 1;
    if (check && (s->flags & diff_flag_check_failed))
        result |= 2;
    return result;
}

// With colour off this gives tbuf_empty_text, not null, so callers can print the result without
// testing it. slot must be below diff_slot_count.
const char *diff_slot_escape(int colour_on, int slot)
{
    return colour_on ? diff_colour_slots[slot] : tbuf_empty_text;
}

// Touches only a stream the output option opened. Resetting the fields makes a second call do
// nothing.
void diff_settings_close_output(diff_settings *settings)
{
    if (settings->close_out && settings->out) {
        // Buffered output may be written only at the close, so a full disk can first show up here.
        if (fclose(settings->out))
            report_error("could not close the output file: %s", strerror(errno));
        settings->out = stdout;
        settings->close_out = 0;
    }
}

// Handles the keys meant for user-facing commands and passes the rest to
// diff_config_plumbing_keys, so a caller registers one of the two, not both.
int diff_config_user_keys(const char *key, const char *value, void *data)
{
    if (!strcmp(key, key_diff_colour) || !strcmp(key, key_colour_diff)) {
        diff_colour_mode = color_read_switch(key, value, -1);
        return 0;
    }
    if (!strcmp(key, key_renames)) {
        // A key written without a value arrives as null and means plain renames; it has to be
        // tested before the string comparisons.
        if (!value)
            diff_rename_mode_default = 1;
        else if (!strcasecmp(value, key_renames_copies) || !strcasecmp(value, key_renames_copy))
            diff_rename_mode_default = 2;
        else
            diff_rename_mode_default = cfg_parse_bool(key, value) ? 1 : 0;
        return 0;
    }
    if (!strcmp(key, key_auto_refresh)) {
        diff_auto_refresh = cfg_parse_bool(key, value);
        return 0;
    }
    if (!strcmp(key, key_mnemonic_prefix)) {
        diff_mnemonic_prefix_setting = cfg_parse_bool(key, value);
        return 0;
    }
    if (!strcmp(key, key_no_prefix)) {
        diff_no_prefix_setting = cfg_parse_bool(key, value);
        return 0;
    }
    if (!strcmp(key, key_external))
        return cfg_take_string(&diff_external_command, key, value);
    if (!strcmp(key, key_word_regex))
        return cfg_take_string(&diff_word_regex_default, key, value);
    // Does not return, so the key also goes through the shared handler below.
    if (!strcmp(key, key_ignore_links) && value)
        diff_link_ignore_parse(&diff_settings_template.flags, value);
    return diff_config_plumbing_keys(key, value, data);
}

int diff_config_plumbing_keys(const char *key, const char *value, void *data)
{
    if (!strncmp(key, sublink_section_prefix, strlen(sublink_section_prefix)))
        return sublink_config_entry(key, value);
    if (!strcmp(key, key_rename_limit)) {
        diff_rename_limit_default = cfg_parse_int(key, value);
        return 0;
    }
    // Negative is an error, positive means the driver settings took the key, and 0 lets the tests
    // below try it.
    int driver = diff_driver_config(key, value);
    if (driver < 0)
        return -1;
    if (driver > 0)
        return 0;
    const char *slot_word = nullptr;
    if (!strncmp(key, key_slot_prefix, strlen(key_slot_prefix)))
        slot_word = key + strlen(key_slot_prefix);
    else if (!strncmp(key, key_slot_prefix_alt, strlen(key_slot_prefix_alt)))
        slot_word = key + strlen(key_slot_prefix_alt);
    if (slot_word) {
        // 0 can stand for "no such word" because the reset slot cannot be configured.
        int slot = 0;
        for (int k = 0; k < 8; k++)
            if (!strcasecmp(slot_word, colour_slot_words[k]))
                slot = k + 1;
        // An unknown slot word is ignored, and this comes before the check for a missing value, so
        // such a key is no error even without one.
        if (!slot)
            return 0;
        if (!value)
            return cfg_error_missing_value(key);
        color_read_spec(value, key, diff_colour_slots[slot]);
        return 0;
    }
    if (!strcmp(key, key_suppress_blank) || !strcmp(key, key_suppress_blank_alt)) {
        diff_suppress_blank_context = cfg_parse_bool(key, value);
        return 0;
    }
    if (!strncmp(key, key_nested_prefix, strlen(key_nested_prefix)))
        return 0; // nested-repository settings are read by their own module
    // Keys that nothing above claimed go on to the general colour settings, whose result is
    // returned as it is.
    return color_config_default(key, value, data);
}
