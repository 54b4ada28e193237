// Command-line option parsing.
//
// A command describes its options as an array of opt_desc records ending
// with a record of type opt_type_end, and hands it with its argument vector
// and usage lines to opt_parse_args. The parser knows long options (values
// after '=' or in the next word, unique abbreviations, the negated "no-"
// form), grouped short options, dash-less single letters, a digit run as a
// number option, "--" as the end of options, and the built-in help requests
// "-h", "--help" and "--help-all". It stores each value by the option's
// type, compacts the words that are not options to the front of the vector
// (null-terminated) and returns their count. Errors print a message and the
// command's usage on standard error and exit with 129; so does a help
// request, with the usage on standard output. Commands that deal with
// unknown options themselves drive opt_start_parse / opt_parse_step /
// opt_finish_parse in a loop. Requires base/report/report.h, base/report/memory.h and,
// for the date callback, base/time/date.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct opt_desc;

// Option callback: (option, argument or null, unset flag) -> 0, or non-zero
// for an error (the callback reports it).
using opt_callback_fn = int (*)(const opt_desc *option, const char *argument, int unset);

// Option types.
constexpr int opt_type_end = 0;         // end of the table
constexpr int opt_type_passthrough = 1; // long option copied to the output words
constexpr int opt_type_group = 2;       // usage-only row: a blank line and a heading
constexpr int opt_type_number = 3;      // digit run handed to the callback
constexpr int opt_type_bit = 4;         // int |= default; negated &= ~default
constexpr int opt_type_negbit = 5;      // int &= ~default; negated |= default
constexpr int opt_type_count = 6;       // int += 1; negated = 0
constexpr int opt_type_set_int = 7;     // int = default; negated = 0
constexpr int opt_type_set_ptr = 8;     // void * = default; negated = null
constexpr int opt_type_text = 9;        // const char * = argument; negated = null
constexpr int opt_type_integer = 10;    // int = decimal argument; negated = 0
constexpr int opt_type_callback = 11;   // callback(option, argument, unset)
constexpr int opt_type_filename = 12;   // as text, then made relative to the prefix

// Flag bits of an option.
constexpr int opt_flag_optional_arg = 0x01; // only an attached value is taken
constexpr int opt_flag_no_arg = 0x02;       // takes no argument
constexpr int opt_flag_no_negate = 0x04;    // has no negated form
constexpr int opt_flag_hidden = 0x08;       // listed only by --help-all
constexpr int opt_flag_last_default = 0x10; // as the last word, the default stands in
constexpr int opt_flag_dashless = 0x20;     // a letter given without a dash
constexpr int opt_flag_literal_arg = 0x40;  // argument name printed without brackets
constexpr int opt_flag_show_negated = 0x80; // usage shows --no-name and no letter

struct opt_desc {
    int type;
    int short_letter;       // 0 for none
    const char *long_name;  // without the dashes; null for none
    void *value;            // where the value is stored
    const char *argument_name;
    const char *help;
    int flags;
    opt_callback_fn callback;
    intptr_t default_value;
};

// Parse flags.
constexpr int opt_parse_keep_dashdash = 0x001;  // keep "--" in the output words
constexpr int opt_parse_stop_at_word = 0x002;   // stop at the first non-option word
constexpr int opt_parse_keep_command = 0x004;   // keep the vector's first word
constexpr int opt_parse_keep_unknown = 0x008;   // unknown options go to the output
constexpr int opt_parse_no_help = 0x010;        // no built-in help options
constexpr int opt_parse_shell_usage = 0x100;    // usage on standard output as a here-document

// The state of one parse. The pending field holds the rest of the current
// word: the short letters still to be read, or an attached value.
struct opt_parse_context {
    const char **words;       // remaining words
    const char **output;      // the vector itself, where kept words go
    int remaining_count;
    int kept_count;
    const char *pending;      // pending letters / attached value, or null
    int parse_flags;
    const char *prefix;       // the command's prefix, or null
};

// Parses and returns the count of words left in argv (compacted, null-
// terminated). Help, unknown options and errors exit with 129.
int opt_parse_args(int argc, const char **argv, const char *prefix, const opt_desc *table,
                   const char *const *usage, int parse_flags);

void opt_start_parse(opt_parse_context *context, int argc, const char **argv, const char *prefix,
                     int parse_flags);
// 0 done, 1 unknown option (context->words[0] is it), -1 help shown or an
// error reported (the caller exits with 129).
int opt_parse_step(opt_parse_context *context, const opt_desc *table, const char *const *usage);
// Moves the remaining words behind the kept ones; returns their total.
int opt_finish_parse(opt_parse_context *context);

// Prints the usage (hidden options too when full) on standard error when
// to_stderr is set, else on standard output. Returns -1.
int opt_print_usage(const opt_parse_context *context, const char *const *usage,
                    const opt_desc *table, int full, int to_stderr);
VOK_NORETURN void opt_usage_exit(const char *const *usage, const opt_desc *table);
VOK_NORETURN void opt_usage_with_message_exit(const char *message, const char *const *usage,
                                              const opt_desc *table);

// How an option was given, for opt_report_error.
constexpr int opt_given_short = 1;
constexpr int opt_given_negated = 2;

// Reports "switch 'x' <reason>", "option 'no-name' <reason>" or
// "option 'name' <reason>"; returns -1.
int opt_report_error(const opt_desc *option, const char *reason, int given);

// Appends source (end marker included) over destination's end marker;
// -1 when the result would not fit in capacity entries.
int opt_table_append(opt_desc *destination, size_t capacity, const opt_desc *source);

// Common callbacks; value points at an int unless said otherwise. The one
// that collects commits is in base/options/commit_chain_option.h.
int opt_cb_verbosity(const opt_desc *option, const char *argument, int unset);
int opt_cb_set_given_or_negated(const opt_desc *option, const char *argument, int unset);
int opt_cb_color_mode(const opt_desc *option, const char *argument, int unset);
// value: an unsigned long of seconds (0 when negated).
int opt_cb_approx_date(const opt_desc *option, const char *argument, int unset);
int opt_cb_abbrev_length(const opt_desc *option, const char *argument, int unset);

// Table rows for the common cases.
constexpr opt_desc opt_entry_end() { return opt_desc{}; }
constexpr opt_desc opt_entry_group(const char *heading)
{
    return {opt_type_group, 0, nullptr, nullptr, nullptr, heading, 0, nullptr, 0};
}
constexpr opt_desc opt_entry_bit(int letter, const char *name, int *value, const char *help,
                                 intptr_t bit)
{
    return {opt_type_bit, letter, name, value, nullptr, help, opt_flag_no_arg, nullptr, bit};
}
constexpr opt_desc opt_entry_bool(int letter, const char *name, int *value, const char *help)
{
    return opt_entry_bit(letter, name, value, help, 1);
}
constexpr opt_desc opt_entry_count(int letter, const char *name, int *value, const char *help)
{
    return {opt_type_count, letter, name, value, nullptr, help, opt_flag_no_arg, nullptr, 0};
}
constexpr opt_desc opt_entry_set_int(int letter, const char *name, int *value, const char *help,
                                     intptr_t set_to)
{
    return {opt_type_set_int, letter, name, value, nullptr, help, opt_flag_no_arg, nullptr, set_to};
}
constexpr opt_desc opt_entry_text(int letter, const char *name, const char **value,
                                  const char *argument_name, const char *help)
{
    return {opt_type_text, letter, name, value, argument_name, help, 0, nullptr, 0};
}
constexpr opt_desc opt_entry_integer(int letter, const char *name, int *value,
                                     const char *argument_name, const char *help)
{
    return {opt_type_integer, letter, name, value, argument_name, help, 0, nullptr, 0};
}
constexpr opt_desc opt_entry_filename(int letter, const char *name, const char **value,
                                      const char *argument_name, const char *help)
{
    return {opt_type_filename, letter, name, value, argument_name, help, 0, nullptr, 0};
}
constexpr opt_desc opt_entry_callback(int letter, const char *name, void *value,
                                      const char *argument_name, const char *help,
                                      opt_callback_fn callback)
{
    return {opt_type_callback, letter, name, value, argument_name, help, 0, callback, 0};
}
