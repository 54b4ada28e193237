/*
 * Collects the removed and added lines of a hunk in two buffers and, on a flush, writes the new
 * text with changed words marked. The flush puts each word on a line of its own, lets the
 * line-diff engine compare the two lists, and turns each hunk header back into byte ranges of the
 * buffers. Unchanged text is copied from the new side, so blanks between words follow the new
 * version. A caller flushes before writing a context line, since diff_word_context_line does not
 * do so itself.
 */
#include "diff/output/word_diff.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/output/output.h"
#include "base/report/report.h"
#include "diff/glue/ldiff.h"
#include "diff/output/patch_write.h"
#include "platform/regex.h"

const char word_diff_marker_line[] = "~\n";

// How one mode frames new, old and unchanged pieces; newline is the text written where the source
// text ends a line.
struct word_diff_style {
    int mode;
    struct part {
        const char *prefix, *suffix;
        int slot;
    } new_words, old_words, context;
    const char *newline;
};

namespace {

// In mode 1 the suffix already ends the output line, so a source line end needs its own "~" line.
// Mode 3 has no marks, so colour alone tells old from new.
const word_diff_style styles[] = {
    {1, {"+", "\n", diff_slot_new}, {"-", "\n", diff_slot_old}, {" ", "\n", diff_slot_plain}, "~\n"},
    {2, {"{+", "+}", diff_slot_new}, {"[-", "-]", diff_slot_old}, {"", "", diff_slot_plain}, "\n"},
    {3, {"", "", diff_slot_new}, {"", "", diff_slot_old}, {"", "", diff_slot_plain}, "\n"},
};

struct word_span {
    size_t start, end; // offsets into the buffer
};

} // namespace

struct word_diff_state {
    text_buf minus;
    text_buf plus;
    // Offset into plus up to which the text has been written during a flush.
    size_t current;
    bool line_start; // nothing written yet, or the text so far ended a line
    const word_diff_style *style;
    regex_t regex;
    bool has_regex;
    diff_settings *settings;
    // Set during a flush.
    std::vector<word_span> minus_words, plus_words;
};

namespace {

const char *slot_colour(word_diff_state *state, int slot)
{
    return diff_slot_escape((state->settings->flags & diff_flag_colour) != 0, slot);
}

// Writes text in a style part: each line coloured and framed, line ends
// as the style's newline text, the line prefix before every line but the
// first.
void write_part(word_diff_state *state, const word_diff_style::part &part, const char *text,
                size_t length)
{
    FILE *out = state->settings->out;
    const char *colour = slot_colour(state, part.slot);
    const char *reset = slot_colour(state, diff_slot_reset);
    const char *end = text + length;
    while (text < end) {
        // The prefix waits until there is something to write after a line end, so text that ends
        // in a newline leaves no stray prefix behind.
        if (state->line_start) {
            out_fputs(diff_line_prefix(state->settings), out);
            state->line_start = false;
        }
        const char *newline = static_cast<const char *>(memchr(text, '\n', end - text));
        const char *piece_end = newline ? newline : end;
        // Empty pieces get no marks. In mode 2, old text "a\n\nb" gives "[-a-]", two line ends,
        // then "[-b-]".
        if (piece_end > text) {
            if (*colour)
                out_fputs(colour, out);
            out_fputs(part.prefix, out);
            out_fwrite(text, 1, piece_end - text, out);
            out_fputs(part.suffix, out);
            if (*colour)
                out_fputs(reset, out);
        }
        if (!newline)
            break;
        out_fputs(state->style->newline, out);
        state->line_start = true;
        text = newline + 1;
    }
}

// Fills words with the byte ranges and lines with one word per line, so that line n of lines is
// words[n - 1]; word_hunk relies on that match. Without an expression, "int  x;\n" gives the
// ranges 0-3 and 5-7 and the lines "int\nx;\n".
void split_words(word_diff_state *state, const text_buf &buffer, std::vector<word_span> &words,
                 std::string &lines)
{
    words.clear();
    lines.clear();
    const char *data = buffer.data;
    size_t at = 0, size = buffer.length;
    while (at < size) {
        size_t start, end;
        if (state->has_regex) {
            // The search covers only the rest of the current line, so a word never holds a
            // newline, which would break the one-word-per-line match.
            size_t line_end = at;
            while (line_end < size && data[line_end] != '\n')
                line_end++;
            std::string line(data + at, line_end - at);
            regmatch_t match[1];
            // With no match, or an empty one, the rest of the line is skipped; staying in place
            // after an empty match would loop for ever.
            if (line.empty() || regexec(&state->regex, line.c_str(), 1, match, 0) ||
                match[0].rm_eo <= match[0].rm_so) {
                at = line_end + 1;
                continue;
            }
            start = at + match[0].rm_so;
            end = at + match[0].rm_eo;
        } else {
            // The cast matters: isspace is undefined for negative values, which bytes above 127
            // have where char is signed.
            while (at < size && isspace(static_cast<unsigned char>(data[at])))
                at++;
            if (at >= size)
                break;
            start = at;
            while (at < size && !isspace(static_cast<unsigned char>(data[at])))
                at++;
            end = at;
        }
        words.push_back({start, end});
        lines.append(data + start, end - start);
        lines.push_back('\n');
        at = end;
    }
}

struct hunk_walk {
    word_diff_state *state;
};

// Called by the line-diff engine while the flush runs. The header alone says which words changed,
// so all other lines are ignored.
void word_hunk(void *data, const char *line, size_t length)
{
    word_diff_state *state = static_cast<word_diff_state *>(data);
    if (!length || line[0] != '@')
        return;
    long os, oc, ns, nc;
    if (ldiff_parse_hunk_header(line, length, &os, &oc, &ns, &nc) < 0)
        return;
    const auto &mw = state->minus_words;
    const auto &pw = state->plus_words;
    // Where the unchanged text before this change ends. Word numbers count from 1; with no new
    // words, ns names the word before the removal, or 0 at the very start. Old "a b c" against new
    // "a c" gives ns 1 and nc 0, so cut is 1: "a" is written, then "[-b-]", and " c" follows
    // later.
    size_t cut = nc ? pw[ns - 1].start : ns ? pw[ns - 1].end : 0;
    if (cut > state->current)
        write_part(state, state->style->context, state->plus.data + state->current,
                   cut - state->current);
    // One range from the first word's start to the last word's end, so the blanks and line ends
    // between the words are marked with them.
    if (oc) {
        size_t from = mw[os - 1].start, to = mw[os - 1 + oc - 1].end;
        write_part(state, state->style->old_words, state->minus.data + from, to - from);
    }
    if (nc) {
        size_t from = pw[ns - 1].start, to = pw[ns - 1 + nc - 1].end;
        write_part(state, state->style->new_words, state->plus.data + from, to - from);
        state->current = to;
    } else {
        // A removal uses up no new text; current moves up to cut but never back.
        state->current = std::max(state->current, cut);
    }
}

void compile_word_regex(regex_t *regex, const char *word_regex)
{
    // REG_NEWLINE keeps "." and negated brackets from matching a newline. regcomp returns 0 on
    // success.
    if (regcomp(regex, word_regex, REG_EXTENDED | REG_NEWLINE))
        fatal_exit("invalid regular expression: %s", word_regex);
}

} // namespace

word_diff_state *diff_word_state_new(diff_settings *settings, const char *word_regex)
{
    word_diff_state *state = new word_diff_state{};
    tbuf_setup(&state->minus, 0);
    tbuf_setup(&state->plus, 0);
    // Only the pointer is kept, so the settings must outlive the state.
    state->settings = settings;
    state->line_start = true;
    // Stays in force when no style has the requested mode.
    state->style = &styles[0];
    for (const auto &style : styles)
        if (style.mode == settings->word_diff_mode)
            state->style = &style;
    if (word_regex) {
        compile_word_regex(&state->regex, word_regex);
        state->has_regex = true;
    }
    return state;
}

void diff_word_check_regex(const char *word_regex)
{
    regex_t regex;
    compile_word_regex(&regex, word_regex);
    regfree(&regex);
}

void diff_word_state_free(word_diff_state *state)
{
    tbuf_free_data(&state->minus);
    tbuf_free_data(&state->plus);
    // Without a word expression the regex was never compiled and must not be freed.
    if (state->has_regex)
        regfree(&state->regex);
    delete state;
}

void diff_word_add_minus(word_diff_state *state, const char *text, size_t length)
{
    tbuf_append(&state->minus, text, length);
    // Completes a line that lacks its newline, so the next one added does not run into it. Length
    // 0 adds an empty line and is tested first, which avoids reading before the text.
    if (!length || text[length - 1] != '\n')
        tbuf_append_byte(&state->minus, '\n');
}

void diff_word_add_plus(word_diff_state *state, const char *text, size_t length)
{
    tbuf_append(&state->plus, text, length);
    if (!length || text[length - 1] != '\n')
        tbuf_append_byte(&state->plus, '\n');
}

bool diff_word_pending(const word_diff_state *state)
{
    return state->minus.length || state->plus.length;
}

void diff_word_flush(word_diff_state *state)
{
    if (!diff_word_pending(state))
        return;
    // With nothing removed, all the text is new, and comparing words would only lose time.
    if (!state->minus.length) {
        write_part(state, state->style->new_words, state->plus.data, state->plus.length);
    } else {
        std::string minus_lines, plus_lines;
        split_words(state, state->minus, state->minus_words, minus_lines);
        split_words(state, state->plus, state->plus_words, plus_lines);
        state->current = 0;
        // These point into the two strings, which must stay unchanged until the engine returns.
        mem_file a{minus_lines.data(), minus_lines.size()};
        mem_file b{plus_lines.data(), plus_lines.size()};
        ldiff_params params{0};
        ldiff_emit_config config;
        // word_hunk takes every word a header counts as changed, so hunks must carry no context
        // words.
        config.context = 0;
        ldiff_run_lines(&a, &b, word_hunk, state, &params, &config);
        // What follows the last change, including the final line end.
        if (state->current < state->plus.length)
            write_part(state, state->style->context, state->plus.data + state->current,
                       state->plus.length - state->current);
    }
    tbuf_clear(&state->minus);
    tbuf_clear(&state->plus);
    state->current = 0;
}

void diff_word_context_line(word_diff_state *state, const char *text, size_t length)
{
    FILE *out = state->settings->out;
    // Written here rather than by write_part, which would leave out the leading space of an empty
    // line.
    if (state->style->mode == 1) {
        out_fputs(diff_line_prefix(state->settings), out);
        const char *colour = slot_colour(state, diff_slot_plain);
        out_fputs(colour, out);
        out_fputc(' ', out);
        size_t body = length && text[length - 1] == '\n' ? length - 1 : length;
        out_fwrite(text, 1, body, out);
        if (*colour)
            out_fputs(slot_colour(state, diff_slot_reset), out);
        out_fputc('\n', out);
        out_fputs(word_diff_marker_line, out);
        state->line_start = true;
        return;
    }
    // Forces the line prefix, even if the text before did not end its line.
    state->line_start = true;
    write_part(state, state->style->context, text, length);
    if (!length || text[length - 1] != '\n') {
        out_fputs(state->style->newline, out);
        state->line_start = true;
    }
}
