/*
 * Parses a command's argument vector against a table of option records and prints usage text from
 * the same table. A parse context walks the words: the step function sorts each into plain word,
 * short letters or long option, the short and long parsers find the table row, and one shared
 * function stores the value or runs the callback. The field pending carries either the unread
 * short letters or an attached value between them. Words that are kept are written back into the
 * vector being read, and the finishing call closes the gap, so a start, one or more steps and a
 * finish must come in that order. Inner functions return 0 for applied, -1 for a reported error
 * and -2 for unknown.
 */
#include "base/options/options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files/path.h"
#include "base/output/color.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "base/time/date.h"

static const char negation_prefix[] = "no-";
static const char help_word[] = "help";
static const char full_help_word[] = "help-all";
static const char number_suffix[] = "-NUM";
static const char argument_placeholder[] = "...";
// The name of the standard streams, which no prefix is put before.
static const char standard_stream_name[] = "-";
// The backslash quotes the here-document's delimiter, so a shell that evaluates the output expands
// nothing inside the usage text.
static const char shell_usage_open[] = "cat <<\\EOF\n";
static const char shell_usage_close[] = "EOF\n";

// Column where the help texts of the option list start.
constexpr size_t usage_help_column = 26;

// The rest of text after prefix, or null when text does not begin with it.
static const char *after_prefix(const char *text, const char *prefix)
{
    size_t length = strlen(prefix);
    return strncmp(text, prefix, length) ? nullptr : text + length;
}

// Whether the first length bytes of text begin whole.
static bool begins(const char *whole, const char *text, size_t length)
{
    return !strncmp(whole, text, length);
}

// Tells which options must refuse an attached "=value". For a callback the flag decides, because
// its type alone does not say whether it reads an argument.
static bool takes_no_value(const opt_desc *option)
{
    switch (option->type) {
    case opt_type_bit:
    case opt_type_negbit:
    case opt_type_count:
    case opt_type_set_int:
    case opt_type_set_ptr:
        return true;
    case opt_type_callback:
        return option->flags & opt_flag_no_arg;
    default:
        return false;
    }
}

int opt_report_error(const opt_desc *option, const char *reason, int given)
{
    // An option without a long name is reported by its letter however it was given.
    if ((given & opt_given_short) || !option->long_name)
        return report_error("switch '%c' %s", option->short_letter, reason);
    if (given & opt_given_negated)
        return report_error("option '%s%s' %s", negation_prefix, option->long_name, reason);
    return report_error("option '%s' %s", option->long_name, reason);
}

// The argument of the option being applied: the attached value, the default
// when the option is the last word and allows that, or the next word.
static int opt_take_argument(opt_parse_context *context, const opt_desc *option, int given,
                             const char **argument)
{
    // The attached text is used up here. Clearing pending matters for short options: in "-ofile"
    // the step loop would otherwise go on to read "file" as more letters.
    if (context->pending) {
        *argument = context->pending;
        context->pending = nullptr;
        return 0;
    }
    // The count still includes the option's own word, so 1 means that nothing follows it.
    if (context->remaining_count == 1 && (option->flags & opt_flag_last_default)) {
        *argument = reinterpret_cast<const char *>(option->default_value);
        return 0;
    }
    // Moves onto the value's word, and the step loop's own advance then passes it. With "-o f x"
    // left, the count goes from 3 to 2 here and to 1 after the loop's advance, leaving "x" as the
    // next word.
    if (context->remaining_count > 1) {
        context->words++;
        context->remaining_count--;
        *argument = context->words[0];
        return 0;
    }
    return opt_report_error(option, "requires a value", given);
}

// A relative file name given in a subdirectory, naming the same file from
// the top of the working tree.
static const char *prefix_file_name(const char *prefix, const char *name)
{
    // Without a prefix, or with a null or empty name, there is nothing to rewrite and the pointer
    // is returned as it came.
    if (!name || !*name || !prefix || !strcmp(name, standard_stream_name))
        return name;
    return path_prefix_name(prefix, strlen(prefix), name);
}

static int run_callback(const opt_desc *option, const char *argument, int unset)
{
    // Any non-zero result becomes -1, so a callback that returns -2 is not mistaken for an unknown
    // option.
    return option->callback(option, argument, unset) ? -1 : 0;
}

static int read_integer(const opt_desc *option, const char *text, int given, int *value)
{
    char *end;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    long number = strtol(text, &end, 10);
    // Text left after the digits, as in "12k", is an error. The int limits matter where long is
    // wider than int, since strtol accepts such values without complaint.
    if (*end || errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return opt_report_error(option, "expects a numerical value", given);
    *value = static_cast<int>(number);
    return 0;
}

// Stores the option's value by its type; given says whether it came as a
// short option and whether it was negated.
static int opt_apply_value(opt_parse_context *context, const opt_desc *option, int given)
{
    int unset = given & opt_given_negated;
    // These checks come before anything is stored, so a refused option leaves its target
    // unchanged. This one catches "--no-name=value".
    if (unset && context->pending)
        return opt_report_error(option, "takes no value", given);
    if (unset && (option->flags & opt_flag_no_negate))
        return opt_report_error(option, "isn't available", given);
    // Short options are exempt because pending then holds the letters still to come: in "-ab", "b"
    // is not a value for "a".
    if (!(given & opt_given_short) && context->pending && takes_no_value(option))
        return opt_report_error(option, "takes no value", given);

    int *number = static_cast<int *>(option->value);
    // An optional argument counts only when attached. In "--name value" the option takes its
    // default and "value" is read as a word of its own.
    bool optional_absent = (option->flags & opt_flag_optional_arg) && !context->pending;
    const char *argument = nullptr;
    switch (option->type) {
    // Only the bits in default_value change, so several options can share one int. With a default
    // of 4, a value of 1 becomes 5, and the negated form brings it back to 1.
    case opt_type_bit:
        if (unset)
            *number &= ~static_cast<int>(option->default_value);
        else
            *number |= static_cast<int>(option->default_value);
        return 0;
    case opt_type_negbit:
        if (unset)
            *number |= static_cast<int>(option->default_value);
        else
            *number &= ~static_cast<int>(option->default_value);
        return 0;
    case opt_type_count:
        *number = unset ? 0 : *number + 1;
        return 0;
    case opt_type_set_int:
        *number = unset ? 0 : static_cast<int>(option->default_value);
        return 0;
    case opt_type_set_ptr:
        *static_cast<void **>(option->value) =
            unset ? nullptr : reinterpret_cast<void *>(option->default_value);
        return 0;
    // What is stored is a pointer, not a copy of the text, so an argument taken from the vector
    // must outlive the use of the option.
    case opt_type_text:
    case opt_type_filename:
        if (unset)
            argument = nullptr;
        else if (optional_absent)
            argument = reinterpret_cast<const char *>(option->default_value);
        else if (opt_take_argument(context, option, given, &argument))
            return -1;
        // The default goes through the prefix as well, not just a typed name. The null of a
        // negated option passes through unchanged.
        if (option->type == opt_type_filename)
            argument = prefix_file_name(context->prefix, argument);
        *static_cast<const char **>(option->value) = argument;
        return 0;
    case opt_type_callback:
        if (unset)
            return run_callback(option, nullptr, 1);
        // The callback sees a null argument with unset 0 and has to look up default_value itself
        // if it wants a default.
        if ((option->flags & opt_flag_no_arg) || optional_absent)
            return run_callback(option, nullptr, 0);
        if (opt_take_argument(context, option, given, &argument))
            return -1;
        return run_callback(option, argument, 0);
    case opt_type_integer:
        if (unset) {
            *number = 0;
            return 0;
        }
        if (optional_absent) {
            *number = static_cast<int>(option->default_value);
            return 0;
        }
        if (opt_take_argument(context, option, given, &argument))
            return -1;
        return read_integer(option, argument, given, number);
    default:
        // Reached when a row whose type stores nothing, such as a group or number row, is matched
        // by its letter or name. That is a mistake in the table, not in the user's input.
        fatal_exit("option table error: option of type %d cannot take a value", option->type);
    }
}

// One short option from the pending letters: 0 applied, -1 error, -2 unknown.
static int opt_parse_short(opt_parse_context *context, const opt_desc *table)
{
    // Read as unsigned so that a byte above 127 does not turn into a negative number where char is
    // signed.
    unsigned char letter = static_cast<unsigned char>(*context->pending);
    const opt_desc *number_option = nullptr;
    // A row with this exact letter returns at once, so a digit used as a letter wins over the
    // number option, which is only remembered for after the loop.
    for (const opt_desc *option = table; option->type != opt_type_end; option++) {
        if (option->short_letter == letter) {
            // Steps past the letter before applying it, so that pending is what follows: "file"
            // after "o" in "-ofile", or null after the last letter.
            context->pending = context->pending[1] ? context->pending + 1 : nullptr;
            return opt_apply_value(context, option, opt_given_short);
        }
        if (option->type == opt_type_number)
            number_option = option;
    }
    // Takes the whole run of digits at once: "-12a" hands "12" to the callback and leaves "a" as
    // the next letter.
    if (number_option && byte_is_digit(letter)) {
        size_t length = 0;
        while (byte_is_digit(static_cast<unsigned char>(context->pending[length])))
            length++;
        // The digits live only during the call.
        char *digits = mem_dup_bytes(context->pending, length);
        context->pending = context->pending[length] ? context->pending + length : nullptr;
        int result = run_callback(number_option, digits, 0);
        free(digits);
        return result;
    }
    // Pending still points at the unknown letter, and the step function builds the reported word
    // from there.
    return -2;
}

// One long option, arg being the word after its dashes: 0 applied, -1 error,
// -2 unknown.
static int parse_long(opt_parse_context *context, const opt_desc *table, const char *arg)
{
    const char *end = strchr(arg, '=');
    // The length of the name as typed, without any "=value": 4 for "cont=a".
    size_t typed = end ? static_cast<size_t>(end - arg) : strlen(arg);
    const opt_desc *candidate = nullptr, *ambiguous = nullptr;
    int candidate_given = 0, ambiguous_given = 0;

    // An exact name, plain or negated, is applied as soon as it is met, even if earlier rows
    // matched as abbreviations. Abbreviations are only collected, and are settled after the loop.
    for (const opt_desc *option = table; option->type != opt_type_end; option++) {
        const char *name = option->long_name;
        if (!name)
            continue;
        const char *rest = after_prefix(arg, name);
        // Such a row needs its full name, with no abbreviation or negated form. The whole word is
        // kept with its dashes, for the command to read later.
        if (option->type == opt_type_passthrough) {
            if (!rest || (*rest && *rest != '='))
                continue;
            if (*rest == '=')
                return opt_report_error(option, "takes no value", 0);
            context->output[context->kept_count++] = context->words[0];
            return 0;
        }
        if (rest) {
            // The typed word merely starts with this name, as "all-files" does with "all", so the
            // row does not match.
            if (*rest && *rest != '=')
                continue;
            context->pending = *rest ? rest + 1 : nullptr;
            return opt_apply_value(context, option, 0);
        }

        int given;
        // The check on typed keeps a word like "--=x" from matching every name, since a comparison
        // of zero bytes succeeds.
        if (typed && begins(name, arg, typed)) {
            given = 0;
        } else if (option->flags & opt_flag_no_negate) {
            continue;
        } else if (begins(negation_prefix, arg, strlen(arg))) {
            // "--n", "--no" and "--no-" abbreviate every negated form.
            given = opt_given_negated;
        } else if (const char *positive = after_prefix(arg, negation_prefix)) {
            // The part after "no-" is compared with the full name first. An attached value is
            // passed on so that the apply step can refuse it with a message.
            const char *after = after_prefix(positive, name);
            if (after) {
                if (*after && *after != '=')
                    continue;
                context->pending = *after ? after + 1 : nullptr;
                return opt_apply_value(context, option, opt_given_negated);
            }
            // The comparison covers the rest of the word including any "=", so a negated
            // abbreviation with a value, such as "--no-co=x", does not match.
            if (!begins(name, positive, strlen(positive)))
                continue;
            given = opt_given_negated;
        } else {
            continue;
        }
        // A second match makes the word ambiguous, but no error is raised yet because a later row
        // may still match exactly. "--ver" fits both "verbose" and "version", while "--version"
        // picks its row whatever the order. With more than two matches, the last two are named.
        if (candidate) {
            ambiguous = candidate;
            ambiguous_given = candidate_given;
        }
        candidate = option;
        candidate_given = given;
    }

    if (ambiguous) {
        return report_error("ambiguous option: %.*s (could be --%s%s or --%s%s)",
                            static_cast<int>(typed), arg,
                            (ambiguous_given & opt_given_negated) ? negation_prefix : "",
                            ambiguous->long_name,
                            (candidate_given & opt_given_negated) ? negation_prefix : "",
                            candidate->long_name);
    }
    if (!candidate)
        return -2;
    // For "cont=a" matched to "contains", pending becomes "a". A word without "=" leaves it null,
    // which tells the apply step that no value was attached.
    context->pending = (end && !(candidate_given & opt_given_negated)) ? end + 1 : nullptr;
    return opt_apply_value(context, candidate, candidate_given);
}

// A word without a dash that is a dash-less option's letter: 0 applied,
// -1 error, -2 not such an option.
static int parse_dashless(opt_parse_context *context, const opt_desc *table, const char *word)
{
    // All dash-less rows are checked before any is matched, so a faulty table stops the program at
    // the first plain word, whatever that word is.
    for (const opt_desc *option = table; option->type != opt_type_end; option++) {
        if (!(option->flags & opt_flag_dashless))
            continue;
        if (!(option->flags & opt_flag_no_arg) || !(option->flags & opt_flag_no_negate) ||
            option->long_name)
            fatal_exit("option table error: dash-less option '%c' must take no argument, "
                       "have no negated form and no long name",
                       option->short_letter);
    }
    for (const opt_desc *option = table; option->type != opt_type_end; option++) {
        // The word must be exactly this one letter; a longer word that begins with it is left as a
        // plain word.
        if ((option->flags & opt_flag_dashless) && word[0] == option->short_letter && !word[1]) {
            context->pending = nullptr;
            return opt_apply_value(context, option, opt_given_short);
        }
    }
    return -2;
}

// Every step refuses a table with options whose argument is optional and
// also defaults when missing at the end.
static void check_table(const opt_desc *table)
{
    // Collects the result instead of stopping at the first fault, so that one run lists every
    // broken row.
    bool broken = false;
    for (const opt_desc *option = table; option->type != opt_type_end; option++) {
        // The two flags contradict each other: one never reads the next word, while the other does
        // and falls back to the default only at the end.
        const int both = opt_flag_optional_arg | opt_flag_last_default;
        if ((option->flags & both) != both)
            continue;
        if (option->long_name)
            report_error("option table error: option '%s' has both an optional argument "
                         "and a default for a missing last one",
                         option->long_name);
        else
            report_error("option table error: switch '%c' has both an optional argument "
                         "and a default for a missing last one",
                         option->short_letter);
        broken = true;
    }
    if (broken)
        exit(exit_usage);
}

// A word of one dash and several letters that looks like a long option.
static void check_single_dash_long(const opt_desc *table, const char *text)
{
    // Text counts as a likely long option if it starts with "no-" or is the beginning of a long
    // name. With a "verbose" row, "-verb" gets the hint and the program exits instead of trying
    // "e", "r" and "b" as letters.
    bool suspicious = after_prefix(text, negation_prefix) != nullptr;
    for (const opt_desc *option = table; !suspicious && option->type != opt_type_end; option++)
        suspicious = option->long_name && after_prefix(option->long_name, text);
    if (!suspicious)
        return;
    report_error("did you mean '--%s' (with two dashes)?", text);
    exit(exit_usage);
}

// The unknown current word goes to the output when the parse keeps unknown
// options; false when it does not.
static bool keep_unknown_word(opt_parse_context *context)
{
    if (!(context->parse_flags & opt_parse_keep_unknown))
        return false;
    // Kept words share the array with the words still to be read. Each one kept uses up at least
    // one read, so the write position does not overtake the reading one.
    context->output[context->kept_count++] = context->words[0];
    // Ends the letter loop in the step function, because the rest of the word has been kept as a
    // whole.
    context->pending = nullptr;
    return true;
}

void opt_start_parse(opt_parse_context *context, int argc, const char **argv, const char *prefix,
                     int parse_flags)
{
    if ((parse_flags & opt_parse_stop_at_word) && (parse_flags & opt_parse_keep_unknown))
        fatal_exit("option parser: stopping at the first word and keeping unknown options "
                   "cannot be combined");
    // Reading starts behind the command name, while writing starts at slot 0, or at slot 1 when
    // the command name is to be kept.
    context->words = argv + 1;
    context->output = argv;
    context->remaining_count = argc > 0 ? argc - 1 : 0;
    context->kept_count = (parse_flags & opt_parse_keep_command) ? 1 : 0;
    context->pending = nullptr;
    context->parse_flags = parse_flags;
    context->prefix = prefix;
}

// Consumes words until they run out, a stopping word is met or something has to be reported. The
// position lives in the context, so after a return of 1 the unknown word is still the current one,
// and a caller that loops must move past it before the next step.
int opt_parse_step(opt_parse_context *context, const opt_desc *table, const char *const *usage)
{
    check_table(table);
    const bool help = !(context->parse_flags & opt_parse_no_help);
    context->pending = nullptr;

    // Each turn passes one word. An option that takes its value from the next word has moved on by
    // one already, and does so only when a word is left, so the count reaches exactly 0.
    for (; context->remaining_count; context->remaining_count--, context->words++) {
        const char *word = context->words[0];

        // A lone "-" and an empty word are treated as plain words, not as options.
        if (word[0] != '-' || !word[1]) {
            int result = parse_dashless(context, table, word);
            if (result == 0)
                continue;
            if (result == -1)
                return opt_print_usage(context, usage, table, 0, 1);
            // The word is not consumed, so the finishing call carries it and everything after it
            // to the output.
            if (context->parse_flags & opt_parse_stop_at_word)
                return 0;
            context->output[context->kept_count++] = word;
            continue;
        }

        if (word[1] != '-') {
            context->pending = word + 1;
            // Checked before the table, so a row with the letter "h" takes effect only when the
            // built-in help is turned off.
            if (help && *context->pending == 'h')
                return opt_print_usage(context, usage, table, 0, 0);
            int result = opt_parse_short(context, table);
            if (result == -1)
                return opt_print_usage(context, usage, table, 0, 1);
            // The first letter is already unknown, so the word is intact and can be reported or
            // kept as it stands.
            if (result == -2) {
                if (!keep_unknown_word(context))
                    return 1;
                continue;
            }
            // Looked at once, after the first letter was accepted and more letters remain. If that
            // letter took the rest as its value, pending is null and no hint is given. Words of
            // fewer than three letters are taken as grouped switches.
            if (context->pending && strlen(word + 1) >= 3)
                check_single_dash_long(table, word + 1);
            while (context->pending) {
                if (help && *context->pending == 'h')
                    return opt_print_usage(context, usage, table, 0, 0);
                result = opt_parse_short(context, table);
                if (result == -1)
                    return opt_print_usage(context, usage, table, 0, 1);
                // The letters before this one have already taken effect, so only the remainder may
                // be passed on: if "z" is unknown in "-abz9", the word becomes "-z9".
                if (result == -2) {
                    // The unknown letter and those after it make the word
                    // that is reported or kept.
                    size_t length = strlen(context->pending);
                    // The copy below leaves out the terminating null, so this relies on
                    // mem_alloc_text to supply it. The block is not freed here because the vector
                    // goes on pointing at it.
                    char *rest = mem_alloc_text(length + 1);
                    rest[0] = '-';
                    memcpy(rest + 1, context->pending, length);
                    context->words[0] = rest;
                    if (!keep_unknown_word(context))
                        return 1;
                }
            }
            continue;
        }

        if (!word[2]) {
            // By default "--" is skipped and vanishes from the output. When it is to be kept, it
            // stays the first remaining word and is moved along with the others.
            if (!(context->parse_flags & opt_parse_keep_dashdash)) {
                context->remaining_count--;
                context->words++;
            }
            return 0;
        }

        // The help words must be typed in full here; anything shorter goes to the table lookup
        // like any other name.
        if (help && !strcmp(word + 2, full_help_word))
            return opt_print_usage(context, usage, table, 1, 0);
        if (help && !strcmp(word + 2, help_word))
            return opt_print_usage(context, usage, table, 0, 0);
        int result = parse_long(context, table, word + 2);
        if (result == -1)
            return opt_print_usage(context, usage, table, 0, 1);
        if (result == -2 && !keep_unknown_word(context))
            return 1;
    }
    return 0;
}

int opt_finish_parse(opt_parse_context *context)
{
    // Source and destination lie in the same vector and may overlap, which rules out memcpy. If
    // "-v" was read from "cmd -v a b" and parsing stopped at "a", nothing is kept and two words
    // remain, so "a" and "b" move to slots 0 and 1 and 2 is returned.
    memmove(context->output + context->kept_count, context->words,
            static_cast<size_t>(context->remaining_count) * sizeof(*context->words));
    int total = context->kept_count + context->remaining_count;
    // When the command name is kept and nothing was consumed, total equals argc, so the vector
    // needs a slot for the terminator behind its last word.
    context->output[total] = nullptr;
    return total;
}

int opt_parse_args(int argc, const char **argv, const char *prefix, const opt_desc *table,
                   const char *const *usage, int parse_flags)
{
    opt_parse_context context;
    opt_start_parse(&context, argc, argv, prefix, parse_flags);
    switch (opt_parse_step(&context, table, usage)) {
    // The step has already printed the message or the help, so only the exit status is left to
    // give.
    case -1:
        exit(exit_usage);
    case 1:
        // The second character tells the two kinds apart. This also works for a word rebuilt from
        // the middle of a letter group, because it again starts with one dash and the unknown
        // letter.
        if (context.words[0][1] == '-')
            report_error("unknown option '%s'", context.words[0] + 2);
        else
            report_error("unknown switch '%c'", context.words[0][1]);
        // Does not return, so control cannot run on into the next case.
        opt_usage_exit(usage, table);
    default:
        break;
    }
    return opt_finish_parse(&context);
}

// The argument part of an option's usage entry.
static void append_argument_part(text_buf *out, const opt_desc *option)
{
    const char *name = option->argument_name;
    // Brackets go around a given argument name only; the "..." placeholder and literal names are
    // printed bare.
    bool bracketed = name && !(option->flags & opt_flag_literal_arg);
    if (!name)
        name = argument_placeholder;
    const char *open = bracketed ? "<" : "";
    const char *close = bracketed ? ">" : "";
    if (!(option->flags & opt_flag_optional_arg))
        tbuf_printf(out, " %s%s%s", open, name, close);
    else if (option->long_name)
        tbuf_printf(out, "[=%s%s%s]", open, name, close);
    else
        tbuf_printf(out, "[%s%s%s]", open, name, close);
}

static void append_option_entry(text_buf *out, const opt_desc *option)
{
    // The buffer already holds the earlier entries, so the width of this one is measured from
    // here.
    size_t start = out->length;
    tbuf_append_text(out, "    ");
    bool show_short = option->short_letter && !(option->flags & opt_flag_show_negated);
    if (show_short) {
        if (option->flags & opt_flag_dashless)
            tbuf_append_byte(out, static_cast<char>(option->short_letter));
        else
            tbuf_printf(out, "-%c", option->short_letter);
    }
    if (show_short && option->long_name)
        tbuf_append_text(out, ", ");
    if (option->long_name)
        tbuf_printf(out, "--%s%s",
                    (option->flags & opt_flag_show_negated) ? negation_prefix : "",
                    option->long_name);
    if (option->type == opt_type_number)
        tbuf_append_text(out, number_suffix);
    // Goes by the flag and not by the type, so rows for bits or counters must set the no-argument
    // flag, as the table helpers do, or they would be listed with an argument.
    if (!(option->flags & opt_flag_no_arg))
        append_argument_part(out, option);

    size_t width = out->length - start;
    // Leaves at least two spaces before the help text. An entry 20 wide gets 6 spaces to reach
    // column 26, while one 25 wide puts its help on a new line, indented by 26.
    if (width <= usage_help_column - 2) {
        tbuf_printf(out, "%*s", static_cast<int>(usage_help_column - width), "");
    } else {
        tbuf_append_byte(out, '\n');
        tbuf_printf(out, "%*s", static_cast<int>(usage_help_column), "");
    }
    tbuf_printf(out, "%s\n", option->help ? option->help : "");
}

int opt_print_usage(const opt_parse_context *context, const char *const *usage,
                    const opt_desc *table, int full, int to_stderr)
{
    // Without usage lines nothing is printed, but the result is the same, so callers end the parse
    // either way.
    if (!usage || !*usage)
        return -1;
    FILE *stream = to_stderr ? stderr : stdout;
    // The here-document form applies to standard output only, and a null context, as passed by
    // opt_usage_exit, rules it out too.
    bool shell_form = !to_stderr && context && (context->parse_flags & opt_parse_shell_usage);

    text_buf out;
    tbuf_scope release(out);
    if (shell_form)
        tbuf_append_text(&out, shell_usage_open);
    tbuf_printf(&out, "usage: %s\n", *usage++);
    // Lines up to the first empty string are alternative command forms. From that string on they
    // are free text, indented by four, with empty strings printed as blank lines. The array must
    // end with a null pointer.
    while (*usage && **usage)
        tbuf_printf(&out, "   or: %s\n", *usage++);
    for (; *usage; usage++) {
        if (**usage)
            tbuf_printf(&out, "    %s\n", *usage);
        else
            tbuf_append_byte(&out, '\n');
    }
    // A group row prints its own blank line, so a table that opens with one needs none here.
    if (table->type != opt_type_group)
        tbuf_append_byte(&out, '\n');

    for (const opt_desc *option = table; option->type != opt_type_end; option++) {
        if (option->type == opt_type_group) {
            tbuf_append_byte(&out, '\n');
            if (option->help && *option->help)
                tbuf_printf(&out, "%s\n", option->help);
            continue;
        }
        if ((option->flags & opt_flag_hidden) && !full)
            continue;
        append_option_entry(&out, option);
    }
    tbuf_append_byte(&out, '\n');
    if (shell_form)
        tbuf_append_text(&out, shell_usage_close);
    // The text is complete before any of it is written, so it goes out in a single call.
    out_fputs(out.data, stream);
    // The fixed -1 lets the step function return this call directly, for shown help as well as for
    // errors.
    return -1;
}

void opt_usage_exit(const char *const *usage, const opt_desc *table)
{
    opt_print_usage(nullptr, usage, table, 0, 1);
    exit(exit_usage);
}

void opt_usage_with_message_exit(const char *message, const char *const *usage,
                                 const opt_desc *table)
{
    con_print_stream(stderr, "%s\n\n", message);
    opt_usage_exit(usage, table);
}

int opt_table_append(opt_desc *destination, size_t capacity, const opt_desc *source)
{
    size_t used = 0;
    while (destination[used].type != opt_type_end)
        used++;
    // Starts at 1 so that the end marker is counted and copied with the rows.
    size_t count = 1;
    while (source[count - 1].type != opt_type_end)
        count++;
    // Capacity includes the end marker. With 3 rows used and a source of 2 rows plus its marker, 6
    // entries are just enough: the source overwrites the old marker. On failure the destination is
    // left untouched.
    if (used + count > capacity)
        return -1;
    // The two tables must not overlap.
    memcpy(destination + used, source, count * sizeof(*source));
    return 0;
}

// Serves a louder and a quieter option on one int, told apart by the letter "v". Changing
// direction starts afresh: "v" turns -2 into 1 and 1 into 2, while the other option turns 2 into
// -1 and -1 into -2.
int opt_cb_verbosity(const opt_desc *option, const char *argument, int unset)
{
    int *level = static_cast<int *>(option->value);
    if (unset)
        *level = 0;
    else if (option->short_letter == 'v')
        *level = *level < 0 ? 1 : *level + 1;
    else
        *level = *level <= 0 ? *level - 1 : -1;
    return 0;
}

// Stores different values for the two forms, so a command that starts the int at 0 can also tell
// that neither was given.
int opt_cb_set_given_or_negated(const opt_desc *option, const char *argument, int unset)
{
    *static_cast<int *>(option->value) = unset ? 2 : 1;
    return 0;
}

int opt_cb_color_mode(const opt_desc *option, const char *argument, int unset)
{
    const char *text = argument;
    // With no argument, the negated form means "never". The plain form uses the row's default
    // text, and "always" if the row has none.
    if (!text)
        text = unset ? "never" : reinterpret_cast<const char *>(option->default_value);
    if (!text)
        text = "always";
    int mode = color_read_switch(nullptr, text, -1);
    // The int is written only after the text was recognised, so a refused word leaves the earlier
    // mode in place.
    if (mode < 0)
        return opt_report_error(option, "expects \"always\", \"auto\", or \"never\"", 0);
    *static_cast<int *>(option->value) = mode;
    return 0;
}

// Returns 0 for every text, so this callback reports no error of its own.
int opt_cb_approx_date(const opt_desc *option, const char *argument, int unset)
{
    // The negated form has no text to read and clears the date.
    *static_cast<unsigned long *>(option->value) =
        argument ? date_parse_approx(argument, nullptr) : 0;
    return 0;
}

int opt_cb_abbrev_length(const opt_desc *option, const char *argument, int unset)
{
    int *length = static_cast<int *>(option->value);
    // A bare option asks for 7 digits, and the negated form stores 0.
    if (!argument) {
        *length = unset ? 0 : 7;
        return 0;
    }
    char *end;
    long number = strtol(argument, &end, 10);
    if (*end)
        return opt_report_error(option, "expects a numerical value", 0);
    // Lengths are held between 4 and 40 before the narrowing to int: 2 and -5 become 4, and 100
    // becomes 40. An explicit 0 is left alone and gives the same result as the negated form.
    if (number && number < 4)
        number = 4;
    else if (number > 40)
        number = 40;
    *length = static_cast<int>(number);
    return 0;
}
