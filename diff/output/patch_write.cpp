/*
 * Writes one queued pair as a patch. diff_pair_write_patch drops pairs with nothing to show and
 * splits a change of file type in two; diff_write_builtin then builds the header and picks a way
 * to show the content: a submodule-like log for links, an external program, a whole rewrite, a
 * binary notice or hunk, or a line diff. In the last case the line diff calls diff_patch_line for
 * each line, and a patch_emit_state carries the labels, line numbers, word diff and held-back
 * header between calls. Text goes to settings->out, with the line prefix asked for anew at each
 * line.
 */
#include "diff/output/patch_write.h"
#include "base/config/ws_rules.h"
#include "base/env/env_var.h"
#include "base/output/output.h"
#include "index/sublink/sublink_merge.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "diff/drivers/diff_driver.h"
#include "diff/glue/function_names.h"
#include "diff/output/binary_hunk.h"
#include "diff/output/temp_side.h"
#include "diff/output/text_conversion.h"
#include "diff/output/diff_emit.h"
#include "diff/output/patch_words.h"
#include "diff/output/word_diff.h"
#include "diff/settings/option_words.h"
#include "diff/whitespace/ws_check.h"
#include "objects/hash/content_id.h"
#include "platform/platform.h"
#include "platform/regex.h"

namespace {

// The program for all pairs, looked up once per process by diff_pair_write_patch and null when
// there is none.
const char *external_program = nullptr;
// Kept apart from the pointer because null is a valid answer that must not cause another lookup.
bool external_program_read = false;

const char *colour_of(diff_settings *settings, int slot)
{
    return diff_slot_escape((settings->flags & diff_flag_colour) != 0, slot);
}

// The text in a colour; an empty colour writes the text alone.
void write_coloured(FILE *out, const char *colour, const char *text, size_t length,
                    const char *reset)
{
    if (!length)
        return;
    out_fputs(colour, out);
    out_fwrite(text, 1, length, out);
    if (*colour)
        out_fputs(reset, out);
}

// A label with a blank gets a tab after it, as in "--- a/my file" followed by a tab, so that a
// reader does not end the name at the blank.
bool needs_label_end(const char *label)
{
    return strchr(label, ' ') != nullptr;
}

// The separate declaration carries the format check: the format is the fourth parameter and its
// arguments begin at the fifth.
void meta_line(text_buf *out, diff_settings *settings, bool colour, const char *format, ...)
    VOK_PRINTF(4, 5);

// Appends one header line to a buffer. Colour is a parameter, not read from the settings, because
// lines meant for an external program must stay plain even when the settings ask for colour.
void meta_line(text_buf *out, diff_settings *settings, bool colour, const char *format, ...)
{
    tbuf_append_text(out, diff_line_prefix(settings));
    if (colour)
        tbuf_append_text(out, diff_colour_slots[diff_slot_meta]);
    va_list args;
    va_start(args, format);
    tbuf_vprintf(out, format, args);
    va_end(args);
    // The reset stands before the newline, so that the colour does not run into the next line.
    if (colour)
        tbuf_append_text(out, diff_colour_slots[diff_slot_reset]);
    tbuf_append_byte(out, '\n');
}

void write_label_line(patch_emit_state *state, const char *marker, const char *label)
{
    diff_settings *settings = state->settings;
    FILE *out = settings->out;
    out_fputs(diff_line_prefix(settings), out);
    out_fputs(colour_of(settings, diff_slot_meta), out);
    out_fputs(marker, out);
    out_fputs(label, out);
    out_fputs(colour_of(settings, diff_slot_reset), out);
    // The tab follows the reset and so lies outside the coloured label.
    if (needs_label_end(label))
        out_fputs(patch_label_end, out);
    out_fputc('\n', out);
}

// Called for each line of the diff, but the header and the labels go out with the first one. That
// a line arrived at all is what marks the pair as changed.
void write_pending(patch_emit_state *state)
{
    if (state->pending_header) {
        out_fwrite(state->pending_header->data, 1, state->pending_header->length, state->settings->out);
        // The buffer belongs to the caller; clearing it and dropping the pointer keeps the header
        // from being written twice.
        tbuf_clear(state->pending_header);
        state->pending_header = nullptr;
    }
    *state->found_changes = 1;
    if (state->labels_pending) {
        write_label_line(state, patch_old_file_line, state->labels[0]);
        write_label_line(state, patch_new_file_line, state->labels[1]);
        state->labels_pending = false;
    }
}

// The context given by the environment, or -1.
long context_from_environment()
{
    const char *value = win_env_get(env_diff_options);
    if (!value)
        return -1;
    // Parsing stops at the first character that is no digit, so whatever follows the number is
    // ignored.
    if (!strncmp(value, env_context_prefix, strlen(env_context_prefix)))
        return strtol(value + strlen(env_context_prefix), nullptr, 10);
    if (!strncmp(value, opt_patch_short_alt, strlen(opt_patch_short_alt)))
        return strtol(value + strlen(opt_patch_short_alt), nullptr, 10);
    return -1;
}

// The full form has 40 digits, the short one asks for 7.
const char *abbreviated(const content_id &id, diff_settings *settings, bool full)
{
    return diff_abbrev_id(id, full ? 40 : 7);
}

// The length of the text up to the first byte that does not begin a
// valid UTF-8 character.
size_t valid_utf8_prefix(const char *text, size_t length)
{
    const char *at = text;
    size_t remaining = length;
    while (remaining) {
        const char *before = at;
        size_t left = remaining;
        utf8_next_char_width(&at, &left);
        // Either a null position or one that has not moved counts as invalid; the second test also
        // keeps the loop from running forever.
        if (!at || at == before)
            return static_cast<size_t>(before - text);
        remaining = left;
    }
    return length;
}

// Writes the ranges, the blanks and the function text of a hunk header in three colours. In "@@ -1
// +1 @@ f" the second marker is at offset 9, so the ranges take 11 bytes, the blank is at 11 and
// the function text begins at 12.
void write_hunk_header(patch_emit_state *state, const char *line, size_t length)
{
    diff_settings *settings = state->settings;
    FILE *out = settings->out;
    size_t end = length;
    if (end && line[end - 1] == '\n')
        end--;
    // A function line cut off inside a character would end in a broken byte sequence, so such a
    // rest is dropped.
    end = valid_utf8_prefix(line, end);
    out_fputs(diff_line_prefix(settings), out);
    const size_t marker = strlen(patch_hunk_marker);
    const char *second = nullptr;
    // The shortest header with two markers and two ranges has 11 bytes, so shorter text need not
    // be searched.
    if (end > 9 && !strncmp(line, patch_hunk_marker, marker)) {
        std::string_view rest(line + marker, end - marker);
        size_t found = rest.find(patch_hunk_marker);
        if (found != std::string_view::npos)
            second = rest.data() + found;
    }
    // Without a second marker the line cannot be divided and is written whole in the plain colour.
    if (!second) {
        write_coloured(out, colour_of(settings, diff_slot_plain), line, end,
                       colour_of(settings, diff_slot_reset));
        out_fputc('\n', out);
        return;
    }
    size_t ranges = static_cast<size_t>(second - line) + marker;
    const char *reset = colour_of(settings, diff_slot_reset);
    write_coloured(out, colour_of(settings, diff_slot_frag), line, ranges, reset);
    size_t blanks = ranges;
    while (blanks < end && (line[blanks] == ' ' || line[blanks] == '\t'))
        blanks++;
    write_coloured(out, colour_of(settings, diff_slot_plain), line + ranges, blanks - ranges, reset);
    write_coloured(out, colour_of(settings, diff_slot_func), line + blanks, end - blanks, reset);
    out_fputc('\n', out);
}

// Counts a last line without a newline as a line; an empty text has none.
long line_count(const mem_file *text)
{
    long count = 0;
    for (size_t i = 0; i < text->size; i++)
        count += text->data[i] == '\n';
    if (text->size && text->data[text->size - 1] != '\n')
        count++;
    return count;
}

// The two texts compared for a pair: through the text conversions of the
// sides' drivers when asked, else the sides' contents.
struct pair_texts {
    mem_file a{};
    mem_file b{};
    // Holds converted texts, which this object frees. An entry stays null where the side's own
    // content is used, and freeing null does nothing.
    char *owned[2] = {nullptr, nullptr};

    pair_texts(diff_settings *settings, diff_side *one, diff_side *two)
    {
        load(settings, one, &a, &owned[0]);
        load(settings, two, &b, &owned[1]);
    }
    ~pair_texts()
    {
        free(owned[0]);
        free(owned[1]);
    }
    // A copy would free the same converted texts a second time.
    pair_texts(const pair_texts &) = delete;
    pair_texts &operator=(const pair_texts &) = delete;

    static void load(diff_settings *settings, diff_side *side, mem_file *out, char **owned)
    {
        diff_driver *driver = (settings->flags & diff_flag_text_conversion)
                                  ? diff_side_conversion_driver(side)
                                  : nullptr;
        if (driver) {
            size_t size = 0;
            *owned = diff_side_converted_text(driver, side, &size);
            out->data = *owned;
            out->size = size;
        } else if (diff_side_to_mem_file(out, side) < 0) {
            fatal_exit("unable to read files to diff");
        }
    }
};

// A side with a conversion is compared as text, so the binary test in diff_write_builtin passes it
// over.
bool has_conversion(diff_settings *settings, diff_side *side)
{
    return (settings->flags & diff_flag_text_conversion) && diff_side_conversion_driver(side);
}

// Runs the external diff program for a pair: the path, then each side as
// file, id and mode, then for a renamed or copied pair the new path and
// the header lines. A failing program ends the run with status 1.
void run_external(const char *program, const char *name, const char *other,
                  diff_side *one, diff_side *two, const text_buf &extended)
{
    // The list holds borrowed pointers into the slots and the header buffer, which must stay alive
    // until the program has ended. It has 2 entries for an unmerged path, 8 for a pair and 10 for
    // a pair with a second name.
    std::vector<const char *> argv = {program, name};
    diff_temp_slot *old_slot = nullptr, *new_slot = nullptr;
    if (one && two) {
        old_slot = diff_temp_side(one->path, one);
        new_slot = diff_temp_side(two->path, two);
        argv.insert(argv.end(), {old_slot->name, old_slot->hex, old_slot->mode_text,
                                 new_slot->name, new_slot->hex, new_slot->mode_text});
        if (other) {
            argv.push_back(other);
            argv.push_back(extended.data);
        }
    }
    argv.push_back(nullptr);
    // Buffered text has to go out first, or the program's own output would appear ahead of it.
    out_fflush(nullptr);
    int status = proc_run_argv(argv.data(), run_use_shell);
    // The temporary files are removed before the status is looked at, since a failure leaves the
    // process below.
    diff_temp_remove_all();
    if (status) {
        con_print_stream(stderr, "external diff died, stopping at %s\n", name);
        exit(1);
    }
}

// The complete rewrite of a pair whose content changed too much.
void write_rewrite(diff_settings *settings, const char *name_a, const char *name_b,
                   diff_side *one, diff_side *two, text_buf *header)
{
    bool reverse = diff_mnemonic_prefix_setting && (settings->flags & diff_flag_reverse);
    const char *old_prefix = reverse ? settings->new_prefix : settings->old_prefix;
    const char *new_prefix = reverse ? settings->old_prefix : settings->new_prefix;
    // One leading slash is skipped because the prefix is put before the name: "/tmp/x" after "a/"
    // becomes "a/tmp/x", not "a//tmp/x".
    char *label_a = diff_join_quoted(old_prefix, name_a + (*name_a == '/'));
    char *label_b = diff_join_quoted(new_prefix, name_b + (*name_b == '/'));
    pair_texts texts(settings, one, two);
    const mem_file &a = texts.a, &b = texts.b;
    patch_emit_state state = {};
    state.colour = (settings->flags & diff_flag_colour) != 0;
    state.settings = settings;
    state.found_changes = &settings->found_changes;
    state.ws_rule = ws_rules_for_path(name_b);
    // The starts of the trailing blank lines must be known before the added lines are written, as
    // diff_emit_added_line looks at them for each line.
    if (state.ws_rule & ws_blank_at_eof)
        diff_check_blank_at_end(&a, &b, &state);
    // No line diff runs here, so the header and the labels are written directly and not through
    // write_pending.
    out_fwrite(header->data, 1, header->length, settings->out);
    write_label_line(&state, patch_old_file_line, label_a);
    write_label_line(&state, patch_new_file_line, label_b);
    long count_a = line_count(&a), count_b = line_count(&b);
    // An empty side is "0,0", a single line just "1", more lines "1," and the count. A file filled
    // from nothing to three lines gives "@@ -0,0 +1,3 @@".
    auto range = [](long count) {
        return count == 0 ? std::string("0,0")
               : count == 1 ? std::string("1")
                            : "1," + std::to_string(count);
    };
    std::string hunk = std::string(patch_hunk_marker) + " -" + range(count_a) + " +" +
                       range(count_b) + " " + patch_hunk_marker;
    out_fputs(diff_line_prefix(settings), settings->out);
    out_fputs(colour_of(settings, diff_slot_frag), settings->out);
    out_fputs(hunk.c_str(), settings->out);
    out_fputs(colour_of(settings, diff_slot_reset), settings->out);
    out_fputc('\n', settings->out);
    state.old_line = state.new_line = 1;
    if (a.size)
        diff_emit_rewrite_lines(&state, '-', a.data, a.size);
    if (b.size)
        diff_emit_rewrite_lines(&state, '+', b.data, b.size);
    // Set by hand, as the callback that normally reports a change is not used for a rewrite.
    settings->found_changes = 1;
    free(label_a);
    free(label_b);
}

} // namespace

// Asks the settings' callback for the text that begins each output line, or gives an empty string
// without one. The pointer leads into the callback's buffer, so the caller must not free it.
const char *diff_line_prefix(diff_settings *settings)
{
    if (!settings->line_prefix_fn)
        return "";
    text_buf *prefix = settings->line_prefix_fn(settings, settings->line_prefix_data);
    return prefix ? prefix->data : "";
}

// Joins prefix and path, quoted as one where needed, into memory that the caller has to free. The
// result is a string even if the buffer yields no data.
char *diff_join_quoted(const char *prefix, const char *path)
{
    text_buf out;
    tbuf_setup(&out, strlen(prefix) + strlen(path) + 2);
    quote_c_pair(&out, prefix, path, 0);
    size_t length;
    char *text = tbuf_take_data(&out, &length);
    return text ? text : mem_dup_text("");
}

// Writes one line with its first character given apart. The line end is taken off and written
// after the reset, so that colour covers the text alone: "x\r\n" after '+' gives the colour, "+x",
// the reset, then "\r\n".
void diff_emit_line(diff_settings *settings, const char *set, const char *reset, int first,
                    const char *text, size_t length)
{
    FILE *out = settings->out;
    out_fputs(diff_line_prefix(settings), out);
    // A newline as the first character with no text asks for an empty line, without colour or
    // marker.
    if (!length && first == '\n') {
        out_fputc('\n', out);
        return;
    }
    bool has_newline = length && text[length - 1] == '\n';
    if (has_newline)
        length--;
    // A carriage return is treated as part of the line end just when a newline follows it;
    // otherwise it is ordinary text.
    bool has_cr = has_newline && length && text[length - 1] == '\r';
    if (has_cr)
        length--;
    out_fputs(set, out);
    out_fputc(first, out);
    out_fwrite(text, 1, length, out);
    if (*set)
        out_fputs(reset, out);
    if (has_cr)
        out_fputc('\r', out);
    // A line without a newline is the last of its text: the marker line
    // that says so follows on a line of its own.
    out_fputc('\n', out);
}

// For a line whose first byte is its marker. The length must be at least 1, since that byte is
// read and subtracted unchecked.
void diff_emit_line_text(diff_settings *settings, const char *set, const char *reset,
                         const char *line, size_t length)
{
    diff_emit_line(settings, set, reset, line[0], line + 1, length - 1);
}

// Writes an added line and marks its white space errors. Without a colour for such errors there is
// nothing to mark, and the line goes the plain way.
void diff_emit_added_line(const char *reset, patch_emit_state *state, const char *text,
                          size_t length)
{
    diff_settings *settings = state->settings;
    const char *new_colour = colour_of(settings, diff_slot_new);
    const char *ws_colour = colour_of(settings, diff_slot_whitespace);
    if (!*ws_colour) {
        diff_emit_line(settings, new_colour, reset, '+', text, length);
        return;
    }
    // A start of 0 turns this check off. Otherwise a blank line is shown wholly as an error once
    // both counters have reached the blank lines that end their files.
    if ((state->ws_rule & ws_blank_at_eof) && state->blank_old_from && state->blank_new_from &&
        state->old_line >= state->blank_old_from && state->new_line >= state->blank_new_from &&
        ws_is_blank(text, length)) {
        diff_emit_line(settings, ws_colour, reset, '+', text, length);
        return;
    }
    FILE *out = settings->out;
    out_fputs(diff_line_prefix(settings), out);
    out_fputs(new_colour, out);
    out_fputc('+', out);
    out_fputs(reset, out);
    ws_line_errors_write(text, length, state->ws_rule, out, new_colour, reset, ws_colour);
    // The line's own newline is part of the text handed on above, so one is added here just for a
    // text that lacks it.
    if (!length || text[length - 1] != '\n')
        out_fputc('\n', out);
}

// Splits a whole text into lines and writes them all as removed or added, moving the counter of
// that side after each line.
void diff_emit_rewrite_lines(patch_emit_state *state, int kind, const char *text,
                             size_t length)
{
    diff_settings *settings = state->settings;
    const char *reset = colour_of(settings, diff_slot_reset);
    const char *end = text + length;
    bool last_has_newline = true;
    while (text < end) {
        const char *newline = static_cast<const char *>(memchr(text, '\n', end - text));
        const char *next = newline ? newline + 1 : end;
        if (kind == '+') {
            diff_emit_added_line(reset, state, text, next - text);
            state->new_line++;
        } else {
            diff_emit_line(settings, colour_of(settings, diff_slot_old), reset, '-', text,
                           next - text);
            state->old_line++;
        }
        last_has_newline = newline != nullptr;
        text = next;
    }
    // The last line was closed with a newline that the file does not have, so the marker line has
    // to say so.
    if (!last_has_newline) {
        out_fputs(diff_line_prefix(settings), settings->out);
        // The array size counts the newline and the closing zero byte; leaving out both lets the
        // newline follow the colour reset.
        write_coloured(settings->out, colour_of(settings, diff_slot_plain), patch_no_newline_line,
                       sizeof(patch_no_newline_line) - 2, reset);
        out_fputc('\n', settings->out);
    }
}

// Receives each line of the line diff and chooses by its first byte: '@' opens a hunk, '\\' marks
// a missing newline, '+' and '-' are changes, and the rest is context. With word diff on, changed
// lines are collected and written when a line that ends the run arrives.
void diff_patch_line(void *data, const char *line, size_t length)
{
    patch_emit_state *state = static_cast<patch_emit_state *>(data);
    if (!state->settings)
        fatal_exit("internal error: patch output without settings");
    diff_settings *settings = state->settings;
    // Has to come before anything is written, as the header may still be held back until this
    // first line.
    write_pending(state);
    const char *reset = colour_of(settings, diff_slot_reset);
    // Cuts an empty context line down to its single blank; the cases for length 1 below then write
    // it as a wholly empty line.
    if (diff_suppress_blank_context && length == 2 && line[0] == ' ' && line[1] == '\n')
        length = 1;
    if (length && line[0] == '@') {
        // Words collected from the last hunk belong before the new header.
        if (state->word_diff)
            diff_word_flush(state->word_diff);
        long old_start = 0, old_count = 0, new_start = 0, new_count = 0;
        // The two starts reset the line counters; the counts are parsed but not needed.
        ldiff_parse_hunk_header(line, length, &old_start, &old_count, &new_start, &new_count);
        state->old_line = old_start;
        state->new_line = new_start;
        write_hunk_header(state, line, length);
        return;
    }
    if (!length) {
        out_fputs(diff_line_prefix(settings), settings->out);
        out_fputc('\n', settings->out);
        if (state->word_diff && settings->word_diff_mode == 1)
            out_fputs(word_diff_marker_line, settings->out);
        return;
    }
    if (line[0] == '\\') {
        // The marker speaks of the line before it, so collected words must be written first.
        if (state->word_diff && diff_word_pending(state->word_diff))
            diff_word_flush(state->word_diff);
        diff_emit_line(settings, colour_of(settings, diff_slot_plain), reset, '\\', line + 1,
                       length - 1);
        return;
    }
    const char *text = line + 1;
    size_t text_length = length - 1;
    if (state->word_diff) {
        if (line[0] == '-') {
            // The line is just stored, as its words can be compared once the added lines are
            // known.
            diff_word_add_minus(state->word_diff, text, text_length);
            state->old_line++;
        } else if (line[0] == '+') {
            diff_word_add_plus(state->word_diff, text, text_length);
            state->new_line++;
        } else {
            // A context line ends the run of changes, so the words collected before it go out
            // ahead of it.
            if (diff_word_pending(state->word_diff))
                diff_word_flush(state->word_diff);
            // A context line cut to its blank has lost its newline, which is given back here.
            diff_word_context_line(state->word_diff, length == 1 ? "\n" : text,
                                   length == 1 ? 1 : text_length);
            state->old_line++;
            state->new_line++;
        }
        return;
    }
    if (line[0] == '+') {
        state->new_line++;
        diff_emit_added_line(reset, state, text, text_length);
        return;
    }
    // Both removed and context lines exist on the old side; context moves the new side's counter
    // as well.
    state->old_line++;
    if (line[0] != '-')
        state->new_line++;
    if (length == 1 && line[0] == ' ') {
        diff_emit_line(settings, "", "", '\n', "", 0);
        return;
    }
    diff_emit_line(settings, colour_of(settings, line[0] == '-' ? diff_slot_old : diff_slot_plain),
                   reset, line[0], text, text_length);
}

// Counts the blank lines at the end by walking backwards line by line. For "a\n\n \n" the closing
// newline is passed over, then the line with a blank and the empty line count, and "a" ends the
// walk with 2.
long diff_count_trailing_blank(const mem_file *text)
{
    const char *data = text->data;
    size_t end = text->size;
    if (end && data[end - 1] == '\n')
        end--;
    long count = 0;
    while (end) {
        size_t start = end;
        while (start && data[start - 1] != '\n')
            start--;
        if (!ws_is_blank(data + start, end - start))
            break;
        count++;
        // At the start of the text there is no earlier line, and the subtraction below would wrap
        // around.
        if (!start)
            break;
        end = start - 1;
    }
    return count;
}

// Finds where the trailing blank lines begin if the new text has more of them than the old. With
// 10 lines ending in 1 blank line and 12 ending in 3, both starts are 10: 10 - 1 + 1 and 12 - 3 +
// 1.
void diff_check_blank_at_end(const mem_file *old_text, const mem_file *new_text,
                             patch_emit_state *state)
{
    long old_blank = diff_count_trailing_blank(old_text);
    long new_blank = diff_count_trailing_blank(new_text);
    if (new_blank <= old_blank) {
        // Zero for both starts means that no added blank line is to be marked.
        state->blank_old_from = state->blank_new_from = 0;
        return;
    }
    state->blank_old_from = line_count(old_text) - old_blank + 1;
    state->blank_new_from = line_count(new_text) - new_blank + 1;
}

void diff_pair_write_patch(diff_pair *pair, diff_settings *settings)
{
    diff_side *one = pair->one, *two = pair->two;
    if (diff_pair_unchanged(pair) || diff_side_is_dir(one) || diff_side_is_dir(two))
        return;
    if (!external_program_read) {
        // The environment wins over the configured command, which is used when the variable is not
        // set.
        external_program = win_env_get(env_external_diff);
        if (!external_program)
            external_program = diff_external_command;
        external_program_read = true;
    }
    const char *name = one->path;
    // Null means that both sides have the same name; an external program then gets no second name.
    const char *other = strcmp(one->path, two->path) ? two->path : nullptr;
    const char *attr_path = name;
    if (settings->relative_prefix)
        diff_strip_relative_prefix(settings->relative_prefix_len, &name, &other);
    // An unmerged path has no two contents to compare, so it is passed on without sides and
    // without a header buffer.
    if (pair->pair_flags & pair_unmerged) {
        diff_write_builtin(external_program, name, other, attr_path, nullptr, nullptr, nullptr,
                           settings, pair);
        return;
    }
    // The ids must be filled in before the header is built, since the index line depends on
    // whether they differ.
    diff_side_fill_worktree_id(one);
    diff_side_fill_worktree_id(two);
    text_buf header;
    tbuf_setup(&header, 0);
    tbuf_scope keep(header);
    // Applies when, for example, a regular file becomes a link. A program set for all pairs gets
    // the change undivided.
    if (!external_program && one->mode && two->mode &&
        (one->mode & diff_mode_type_mask) != (two->mode & diff_mode_type_mask)) {
        // A type change is a deletion followed by a creation.
        diff_side *empty_new = diff_side_new(two->path);
        // A fresh side has no mode and so counts as missing, which makes the first half a deletion
        // and the second a creation.
        diff_side *empty_old = diff_side_new(one->path);
        diff_write_builtin(nullptr, name, other, attr_path, one, empty_new, &header, settings,
                           pair);
        // Both halves use the same buffer, and the second header must not begin with what is left
        // of the first.
        tbuf_clear(&header);
        diff_write_builtin(nullptr, name, other, attr_path, empty_old, two, &header, settings,
                           pair);
        diff_side_unref(empty_new);
        diff_side_unref(empty_old);
        return;
    }
    diff_write_builtin(external_program, name, other, attr_path, one, two, &header, settings,
                       pair);
}

// Writes the pair, or hands it to a program. Lines about similarity, names and ids are gathered in
// a buffer of their own, because an external program receives them as an argument while the
// built-in patch places them after the mode lines.
void diff_write_builtin(const char *external, const char *name, const char *other,
                        const char *attr_path, diff_side *one, diff_side *two,
                        text_buf *header, diff_settings *settings, diff_pair *pair)
{
    // Taken when each side is a link or missing, and at least one exists.
    if ((settings->flags & diff_flag_link_log) && one && two && (one->mode || two->mode) &&
        (!one->mode || (one->mode & diff_mode_type_mask) == diff_mode_link) &&
        (!two->mode || (two->mode & diff_mode_type_mask) == diff_mode_link)) {
        unsigned state = (two->side_flags & side_link_modified)    ? 2
                         : (two->side_flags & side_link_untracked) ? 1
                                                                   : 0;
        out_fflush(settings->out);
        static const sublink_summary_layout layout = {"", "  < ", "  > ", "", -1};
        sublink_print_summary(settings->out, name, one->id, two->id, state, layout);
        return;
    }
    bool rewrite = pair->status == 'M' && pair->score;
    // Without permission no program runs at all. With it, a command from the old side's driver
    // takes the place of the general one.
    if (!(settings->flags & diff_flag_allow_external))
        external = nullptr;
    else if (one) {
        diff_side_load_driver(one);
        if (one->driver && one->driver->external_command)
            external = one->driver->external_command;
    }
    bool colour = (settings->flags & diff_flag_colour) && !external;
    text_buf extended;
    tbuf_setup(&extended, 0);
    tbuf_scope keep_extended(extended);
    const char *name_a = name;
    const char *name_b = other ? other : name;
    if (one && two) {
        if (rewrite)
            meta_line(&extended, settings, colour, "%s%u%%", patch_dissimilarity,
                      pair->score * 100 / diff_max_score);
        if (pair->status == 'R' || pair->status == 'C') {
            bool copy = pair->status == 'C';
            // The names in these lines carry no side prefix, unlike those of the comparison line.
            char *from = diff_join_quoted("", name_a), *to = diff_join_quoted("", name_b);
            meta_line(&extended, settings, colour, "%s%u%%", patch_similarity,
                      pair->score * 100 / diff_max_score);
            meta_line(&extended, settings, colour, "%s%s", copy ? patch_copy_from : patch_rename_from,
                      from);
            meta_line(&extended, settings, colour, "%s%s", copy ? patch_copy_to : patch_rename_to, to);
            free(from);
            free(to);
        }
        // A created or deleted file has the index line too, the all-zero id
        // on its missing side, so that the patch names every blob it needs.
        const content_id none{};
        const content_id &old_side = one->mode ? one->id : none;
        const content_id &new_side = two->mode ? two->id : none;
        // Equal ids mean equal content, so a pure rename or mode change has no index line.
        if ((one->mode || two->mode) && content_id_compare(old_side, new_side)) {
            // A binary patch names its blobs by full ids, even if short ones are set for text.
            bool full = (settings->flags & diff_flag_full_index) ||
                        ((settings->flags & diff_flag_binary) &&
                         (diff_side_is_binary(one) || diff_side_is_binary(two)));
            std::string old_id = abbreviated(old_side, settings, full);
            std::string new_id = abbreviated(new_side, settings, full);
            // The mode is added here when both sides share it; otherwise the mode lines of the
            // header tell both.
            if (one->mode == two->mode)
                meta_line(&extended, settings, colour, "%s%s%s%s %06o", patch_index_line,
                          old_id.c_str(), patch_index_separator, new_id.c_str(), one->mode);
            else
                meta_line(&extended, settings, colour, "%s%s%s%s", patch_index_line,
                          old_id.c_str(), patch_index_separator, new_id.c_str());
        }
    }
    if (external) {
        run_external(external, name, other, one, two, extended);
        return;
    }
    FILE *out = settings->out;
    if (!one || !two) {
        out_fputs(diff_line_prefix(settings), out);
        out_fprintf(out, patch_unmerged_format, name);
        return;
    }

    const char *old_prefix = settings->old_prefix ? settings->old_prefix : patch_old_prefix;
    const char *new_prefix = settings->new_prefix ? settings->new_prefix : patch_new_prefix;
    // In a reversed diff the sides were exchanged, so the prefixes are exchanged too and stay with
    // their files.
    if (settings->flags & diff_flag_reverse)
        std::swap(old_prefix, new_prefix);
    // A missing side borrows the other name for the comparison line, while its label becomes the
    // null device.
    if (!one->mode)
        name_a = name_b;
    if (!two->mode)
        name_b = name_a;
    char *joined_a = diff_join_quoted(old_prefix, name_a + (*name_a == '/'));
    char *joined_b = diff_join_quoted(new_prefix, name_b + (*name_b == '/'));
    // Labels point into the joined names, so these are freed after the last line is written.
    const char *label_a = one->mode ? joined_a : compat_null_device;
    const char *label_b = two->mode ? joined_b : compat_null_device;

    text_buf &hdr = *header;
    tbuf_append_text(&hdr, diff_line_prefix(settings));
    if (colour)
        tbuf_append_text(&hdr, diff_colour_slots[diff_slot_meta]);
    tbuf_printf(&hdr, patch_comparison_format, joined_a, joined_b);
    if (colour)
        tbuf_append_text(&hdr, diff_colour_slots[diff_slot_reset]);
    tbuf_append_byte(&hdr, '\n');
    // Becomes true when the header itself tells a change, such as a new mode or name, and so has
    // to appear even if the content does not differ.
    bool must_show = false;
    if (!one->mode) {
        meta_line(&hdr, settings, colour, "%s%06o", patch_new_file_mode, two->mode);
        tbuf_append(&hdr, extended.data, extended.length);
        must_show = true;
    } else if (!two->mode) {
        meta_line(&hdr, settings, colour, "%s%06o", patch_deleted_file_mode, one->mode);
        tbuf_append(&hdr, extended.data, extended.length);
        must_show = true;
    } else {
        if (one->mode != two->mode) {
            meta_line(&hdr, settings, colour, "%s%06o", patch_old_mode, one->mode);
            meta_line(&hdr, settings, colour, "%s%06o", patch_new_mode, two->mode);
            must_show = true;
        }
        tbuf_append(&hdr, extended.data, extended.length);
        if (pair->status == 'R' || pair->status == 'C' || rewrite)
            must_show = true;
        // A rewrite is shown as one hunk that replaces everything, if both sides are text of the
        // same type. Binary sides go on to the binary case below.
        if (rewrite && (one->mode & diff_mode_type_mask) == (two->mode & diff_mode_type_mask) &&
            !diff_side_is_binary(one) && !diff_side_is_binary(two)) {
            write_rewrite(settings, name_a, name_b, one, two, &hdr);
            free(joined_a);
            free(joined_b);
            return;
        }
    }

    // One binary side is enough, unless all content is to be treated as text or that side has a
    // text conversion.
    if (!(settings->flags & diff_flag_text) &&
        ((one->mode && !has_conversion(settings, one) && diff_side_is_binary(one)) ||
         (two->mode && !has_conversion(settings, two) && diff_side_is_binary(two)))) {
        // Without the data to write, stored sides differ when their ids
        // do (a missing side differs from the binary one): a binary blob
        // is not read whole for that.
        auto stored = [](const diff_side *side) {
            return !side->mode ||
                   ((side->side_flags & side_id_valid) && !diff_side_worktree_stands_in(side));
        };
        bool by_ids = !(settings->flags & diff_flag_binary) && stored(one) && stored(two);
        mem_file a{}, b{};
        if (!by_ids &&
            (diff_side_to_mem_file(&a, one) < 0 || diff_side_to_mem_file(&b, two) < 0))
            fatal_exit("unable to read files to diff");
        // By ids, the pair is equal if both sides exist with the same id. By content, sizes are
        // compared first, so that memcmp does not read past the shorter text.
        if (by_ids ? one->mode && two->mode && !content_id_compare(one->id, two->id)
                   : a.size == b.size && !memcmp(a.data, b.data, a.size)) {
            if (must_show)
                out_fwrite(hdr.data, 1, hdr.length, out);
        } else {
            out_fwrite(hdr.data, 1, hdr.length, out);
            if (settings->flags & diff_flag_binary) {
                const char *line_prefix = diff_line_prefix(settings);
                out_fputs(line_prefix, out);
                out_fputs(patch_binary_patch_line, out);
                // Two hunks with the sides exchanged, so that the patch can be applied in either
                // direction.
                diff_write_binary_hunk(out, &a, &b, line_prefix);
                diff_write_binary_hunk(out, &b, &a, line_prefix);
            } else {
                out_fputs(diff_line_prefix(settings), out);
                out_fprintf(out, patch_binary_differ_format, label_a, label_b);
            }
            settings->found_changes = 1;
        }
        free(joined_a);
        free(joined_b);
        return;
    }

    long context = context_from_environment();
    ldiff_emit_config config;
    // A context from the environment replaces the one in the settings, and 0 counts as given.
    config.context = context >= 0 ? context : settings->context_lines;
    config.inter_hunk = settings->inter_hunk_context;
    config.emit_flags = ldiff_emit_function_names;
    bool ws_ignored = settings->line_diff_flags & ldiff_ws_flags;
    pair_texts texts(settings, one, two);
    const mem_file &a = texts.a, &b = texts.b;
    diff_side_load_driver(one);
    diff_side_load_driver(two);
    // The old side's driver is asked first; the new side's patterns are used if the old side has
    // none.
    const diff_driver *pattern_driver =
        one->driver && one->driver->funcname_pattern ? one->driver
        : two->driver && two->driver->funcname_pattern ? two->driver
                                                        : nullptr;
    if (pattern_driver)
        ldiff_set_function_patterns(&config, pattern_driver->funcname_pattern,
                                    pattern_driver->funcname_flags ? REG_EXTENDED : 0);
    // All fields start at zero, so a missing word diff, unset blank starts and an empty header
    // need no further setting.
    patch_emit_state state = {};
    state.colour = colour;
    state.labels[0] = label_a;
    state.labels[1] = label_b;
    state.labels_pending = true;
    state.ws_rule = ws_rules_for_path(name_b);
    state.found_changes = &settings->found_changes;
    state.settings = settings;
    if (state.ws_rule & ws_blank_at_eof)
        diff_check_blank_at_end(&a, &b, &state);
    if (settings->word_diff_mode) {
        const char *regex = settings->word_regex;
        // The expression is taken from the first place that has one: the settings, the old side's
        // driver, the new side's driver, the general default.
        if (!regex && one->driver)
            regex = one->driver->word_pattern;
        if (!regex && two->driver)
            regex = two->driver->word_pattern;
        if (!regex)
            regex = diff_word_regex_default;
        state.word_diff = diff_word_state_new(settings, regex);
    }
    // The header goes out once the driver's expressions have compiled.
    if (!ws_ignored || must_show) {
        // With white space ignored the comparison may yield no line at all. The header is then
        // held back, unless it tells a change itself, so that a pair without visible changes
        // leaves no output.
        out_fwrite(hdr.data, 1, hdr.length, out);
        tbuf_clear(&hdr);
    }
    // The buffer is empty if the header has just been written, and then nothing is pending.
    state.pending_header = hdr.length ? &hdr : nullptr;
    ldiff_params params{settings->line_diff_flags};
    ldiff_run_lines(&a, &b, diff_patch_line, &state, &params, &config);
    if (state.word_diff) {
        // Changes at the very end are followed by no line that would write them, so the last words
        // go out here before the state is freed.
        if (diff_word_pending(state.word_diff))
            diff_word_flush(state.word_diff);
        diff_word_state_free(state.word_diff);
    }
    ldiff_free_function_patterns(&config);
    (void)attr_path;
    free(joined_a);
    free(joined_b);
}
