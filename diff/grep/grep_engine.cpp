/*
 * Searches writable in-memory buffers line by line for regular expressions or fixed strings and
 * writes the selected lines, their context, names or counts through a writer callback. Patterns
 * are first pushed onto linked lists; grep_build_expression then compiles them and, when
 * operators, header patterns or all-match call for it, parses the list into an expression tree. A
 * search runs through scan_buffer, which tests a line against the plain list or the tree and hands
 * lines to show_leading and show_line. Those routines share state in the settings record, above
 * all last_shown, so one record serves one search at a time. All-match searches scan a buffer
 * twice: once to collect hits in the tree, once to print.
 */
#include "diff/grep/grep_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/output/color.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/case_fold.h"
#include "diff/drivers/diff_driver.h"
#include "diff/engine/line_emit.h"
#include "diff/glue/function_names.h"
#include "diff/glue/ldiff.h"

namespace {

const char header_origin[] = "header";
const char binary_lead[] = "Binary file ";
const char binary_tail[] = " matches\n";
const char group_separator[] = "--";
const char reset_sequence[] = "\033[m";

struct header_keyword {
    const char *text;
    size_t length;
};
// Indexed by a pattern's field value, so the order must follow grep_field_author (0) and
// grep_field_committer (1). The lengths include the trailing space.
const header_keyword header_keywords[] = {{"author ", 7}, {"committer ", 10}};

bool is_word_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// 0 found (slot set), 1 not found (slot {-1, -1}).
int match_fixed(const grep_pattern *pattern, const char *start, const char *end,
                regmatch_t *slot)
{
    const char *found;
    const char *found_end = nullptr;
    if (pattern->flags & grep_flag_icase) {
        found = casefold_find(start, end, pattern->text, pattern->length, &found_end);
    } else {
        // The explicit length lets the pattern and the searched range contain NUL bytes. An empty
        // pattern is found at offset 0 with length 0.
        std::string_view haystack(start, static_cast<size_t>(end - start));
        size_t at = haystack.find(std::string_view(pattern->text, pattern->length));
        found = at == std::string_view::npos ? nullptr : start + at;
        if (found)
            found_end = found + pattern->length;
    }
    if (!found) {
        slot->rm_so = slot->rm_eo = -1;
        return 1;
    }
    // The end comes from found_end and not from start plus the pattern length, since casefold_find
    // reports its own end for a case-insensitive match.
    slot->rm_so = static_cast<regoff_t>(found - start);
    slot->rm_eo = static_cast<regoff_t>(found_end - start);
    return 0;
}

// One raw match of the pattern within [start, end), offsets relative to
// start: 0 found.
int match_raw(const grep_pattern *pattern, const char *start, const char *end, regmatch_t *slot,
              int extra_flags)
{
    if (pattern->flags & grep_flag_fixed)
        return match_fixed(pattern, start, end, slot);
    // With REG_STARTEND the slot is input as well as output: it gives regexec the range to search,
    // so the text needs no NUL at its end. Any nonzero regexec result, errors included, is
    // reported as not found.
    slot->rm_so = 0;
    slot->rm_eo = static_cast<regoff_t>(end - start);
    return regexec(&pattern->compiled, start, 1, slot, REG_STARTEND | extra_flags) ? 1 : 0;
}

// Returns 1 on a match, the opposite sense to match_raw, and writes the slot only then, with
// offsets relative to line. For a header pattern it narrows the text to what follows the keyword;
// for a word pattern it repeats the raw search until a match has word boundaries on both sides.
int match_pattern(const grep_pattern *pattern, char *line, char *line_end, int in_body,
                  regmatch_t *slot, int extra_flags)
{
    if ((pattern->kind == grep_kind_header && in_body) ||
        (pattern->kind == grep_kind_body && !in_body))
        return 0;
    char *text = line;
    char *text_end = line_end;
    char *saved_at = nullptr;
    char saved = 0;
    if (pattern->kind == grep_kind_header) {
        if (pattern->field < 0 || pattern->field > 1)
            fatal_exit("BUG: unknown header field %d", pattern->field);
        const header_keyword &keyword = header_keywords[pattern->field];
        if (static_cast<size_t>(line_end - line) < keyword.length ||
            memcmp(line, keyword.text, keyword.length))
            return 0;
        text = line + keyword.length;
        // Cuts the text behind its last '>', so that whatever follows it on the header line cannot
        // match. For "author X <y> 12" the text starts at offset 7 and ends at 12, leaving "X
        // <y>". Without a '>' the whole rest of the line is searched.
        for (char *at = line_end - 1; at > text; at--) {
            if (*at == '>') {
                saved_at = at + 1;
                break;
            }
        }
        if (saved_at) {
            saved = *saved_at;
            *saved_at = 0;
            text_end = saved_at;
        }
    }
    size_t length = static_cast<size_t>(text_end - text);
    size_t from = 0;
    int flags = extra_flags;
    int matched = 0;
    for (;;) {
        regmatch_t m;
        if (match_raw(pattern, text + from, text_end, &m, flags))
            break;
        if (!(pattern->flags & grep_flag_word)) {
            slot->rm_so = static_cast<regoff_t>(m.rm_so + from);
            slot->rm_eo = static_cast<regoff_t>(m.rm_eo + from);
            matched = 1;
            break;
        }
        // The offsets become array indexes below, so they are checked against the searched range
        // first.
        if (m.rm_so < 0 || m.rm_eo < m.rm_so || static_cast<size_t>(m.rm_eo) > length - from)
            fatal_exit("regexec returned nonsense");
        size_t begin = from + static_cast<size_t>(m.rm_so);
        size_t end = from + static_cast<size_t>(m.rm_eo);
        // A whole word is a non-empty match with the text's edge or a non-word byte on each side.
        // The checks read text[begin - 1] from the full text and not from the shortened search
        // range, so a restart in mid-line still sees the byte before it.
        bool whole = end > begin && (begin == 0 || !is_word_byte(text[begin - 1])) &&
                     (end == length || !is_word_byte(text[end]));
        if (whole) {
            slot->rm_so = static_cast<regoff_t>(begin);
            slot->rm_eo = static_cast<regoff_t>(end);
            matched = 1;
            break;
        }
        // Restarts behind the next non-word byte, because a match starting inside a word cannot
        // pass the left check. For "foo" in "foobar foo" the match at 0 to 3 fails on the 'b';
        // from then moves from 1 to 7, and the next match, 7 to 10, is whole. Since begin is at
        // least from, each round moves forward and the loop ends.
        from = begin + 1;
        while (from < length && is_word_byte(text[from - 1]))
            from++;
        if (from >= length)
            break;
        // The search now starts in mid-line, where '^' must not match.
        flags |= REG_NOTBOL;
    }
    // The loop above is left only by break, so a matched and an unmatched header line both get
    // their byte back here.
    if (saved_at)
        *saved_at = saved;
    // Turns offsets within the narrowed text into offsets within the line: behind "author " both
    // grow by 7. For other kinds text equals line and nothing changes.
    if (matched) {
        slot->rm_so += static_cast<regoff_t>(text - line);
        slot->rm_eo += static_cast<regoff_t>(text - line);
    }
    return matched;
}

// ---------------------------------------------------------------------------
// Expressions.

grep_expr_node *new_node(int kind, void *first, grep_expr_node *second)
{
    grep_expr_node *node = static_cast<grep_expr_node *>(mem_alloc_zeroed(1, sizeof *node));
    node->kind = kind;
    node->first = first;
    node->second = second;
    return node;
}

grep_expr_node *parse_or(grep_pattern **cursor);

// Parses a single pattern, a negated atom or a parenthesised expression, and moves the cursor
// behind it. Negation binds to one atom only, so "not a and b" means (not a) and b. At the end of
// the list, or at a token that cannot start an atom, it returns null and leaves the cursor in
// place for the caller to judge.
grep_expr_node *parse_atom(grep_pattern **cursor)
{
    grep_pattern *at = *cursor;
    if (!at)
        return nullptr;
    switch (at->kind) {
    case grep_kind_not: {
        *cursor = at->next;
        if (!*cursor)
            fatal_exit("--not not followed by pattern expression");
        grep_expr_node *operand = parse_atom(cursor);
        if (!operand)
            fatal_exit("--not followed by non pattern expression");
        return new_node(grep_node_not, operand, nullptr);
    }
    case grep_kind_pattern:
    case grep_kind_header:
    case grep_kind_body:
        *cursor = at->next;
        // The node refers to the pattern record without owning it; the records belong to their
        // list.
        return new_node(grep_node_pattern, at, nullptr);
    case grep_kind_open: {
        *cursor = at->next;
        grep_expr_node *inner = parse_or(cursor);
        if (!*cursor || (*cursor)->kind != grep_kind_close)
            fatal_exit("unmatched parenthesis");
        *cursor = (*cursor)->next;
        return inner;
    }
    default:
        return nullptr;
    }
}

// Recurses on the right side, so "a and b and c" becomes and(a, and(b, c)). It binds tighter than
// the implied or, which parse_or adds around it.
grep_expr_node *parse_and(grep_pattern **cursor)
{
    grep_expr_node *left = parse_atom(cursor);
    if (*cursor && (*cursor)->kind == grep_kind_and) {
        *cursor = (*cursor)->next;
        if (!*cursor)
            fatal_exit("--and not followed by pattern expression");
        grep_expr_node *right = parse_and(cursor);
        if (!right)
            fatal_exit("--and not followed by pattern expression");
        return new_node(grep_node_and, left, right);
    }
    return left;
}

// There is no token for or: whatever follows a complete and-expression is its right operand. The
// tree leans to the right, so a, b, c becomes or(a, or(b, c)). That chain along second is the
// spine which clear_spine_hits, eval_node and spine_all_hit walk, so this shape must be kept.
grep_expr_node *parse_or(grep_pattern **cursor)
{
    grep_expr_node *left = parse_and(cursor);
    if (!left)
        return nullptr;
    // A closing parenthesis is left unread, because parse_atom, which read the opening one, checks
    // for it and consumes it.
    if (!*cursor || (*cursor)->kind == grep_kind_close)
        return left;
    grep_pattern *remembered = *cursor;
    grep_expr_node *right = parse_or(cursor);
    if (!right)
        fatal_exit("not a pattern expression %s", remembered->text);
    return new_node(grep_node_or, left, right);
}

grep_expr_node *parse_whole(grep_pattern *list)
{
    grep_pattern *cursor = list;
    grep_expr_node *root = parse_or(&cursor);
    // Anything left over, such as a closing parenthesis without an opening one, means that the
    // list was not one complete expression.
    if (cursor)
        fatal_exit("incomplete pattern expression: %s", cursor->text);
    return root;
}

// Frees the nodes only. It does not look into the records that pattern nodes point to, so it also
// works after the pattern list has been freed.
void free_expression(grep_expr_node *node)
{
    if (!node)
        return;
    switch (node->kind) {
    case grep_node_pattern:
        break;
    case grep_node_not:
        free_expression(static_cast<grep_expr_node *>(node->first));
        break;
    case grep_node_and:
    case grep_node_or:
        free_expression(static_cast<grep_expr_node *>(node->first));
        free_expression(node->second);
        break;
    default:
        fatal_exit("BUG: unknown expression node kind %d", node->kind);
    }
    free(node);
}

// Copies the matching options into the pattern's own flags, which the match functions read.
// Options changed in the settings afterwards therefore have no effect on it.
void compile_pattern(search_settings *settings, grep_pattern *pattern)
{
    pattern->flags = 0;
    if (settings->word)
        pattern->flags |= grep_flag_word;
    if (settings->ignore_case)
        pattern->flags |= grep_flag_icase;
    if (settings->fixed)
        pattern->flags |= grep_flag_fixed;
    // A fixed string needs no compiled form. is_compiled stays 0, which tells free_list not to
    // call regfree on it.
    if (pattern->flags & grep_flag_fixed)
        return;
    int code = casefold_regcomp(&pattern->compiled, pattern->text, settings->regex_flags);
    if (!code) {
        pattern->is_compiled = 1;
        return;
    }
    char where[1024];
    where[0] = 0;
    // The prefix is "'origin', line N: " for a pattern read from a file, "origin: " when only an
    // origin is known, and empty otherwise.
    if (pattern->line)
        snprintf(where, sizeof where, "'%s', line %d: ", pattern->origin, pattern->line);
    else if (pattern->origin)
        snprintf(where, sizeof where, "%s: ", pattern->origin);
    char error_text[1024];
    regerror(code, &pattern->compiled, error_text, sizeof error_text);
    regfree(&pattern->compiled);
    fatal_exit("%s'%s': %s", where, pattern->text, error_text);
}

// Relies on the numbering of the kinds: those up to grep_kind_body carry text to search for, those
// above are operators. A single operator is enough to require the expression tree.
void compile_list(search_settings *settings, grep_pattern *list)
{
    for (grep_pattern *p = list; p; p = p->next) {
        if (p->kind <= grep_kind_body)
            compile_pattern(settings, p);
        else
            settings->expression_in_use = 1;
    }
}

// Evaluates the tree for one line. With collect set it also records in hit which alternatives of
// the spine have matched on some line so far; operands below a not or an and, and the left sides
// of an or, are evaluated with collect off, so hits are recorded on spine entries only.
int eval_node(grep_expr_node *node, char *line, char *end, int in_body, int collect)
{
    if (!node)
        fatal_exit("Not a valid pattern expression");
    int result;
    switch (node->kind) {
    case grep_node_pattern: {
        regmatch_t slot;
        result = match_pattern(static_cast<grep_pattern *>(node->first), line, end, in_body,
                               &slot, 0);
        break;
    }
    case grep_node_not:
        result = !eval_node(static_cast<grep_expr_node *>(node->first), line, end, in_body, 0);
        break;
    case grep_node_and:
        result = eval_node(static_cast<grep_expr_node *>(node->first), line, end, in_body, 0) &&
                 eval_node(node->second, line, end, in_body, 0);
        break;
    case grep_node_or:
        if (!collect)
            return eval_node(static_cast<grep_expr_node *>(node->first), line, end, in_body, 0) ||
                   eval_node(node->second, line, end, in_body, 0);
        {
            // Both sides are evaluated without short-circuiting, since a match on the left must
            // not keep the right alternative from recording its own hit on the same line. The left
            // hit is set here because the left side is evaluated with collect off.
            grep_expr_node *first = static_cast<grep_expr_node *>(node->first);
            result = eval_node(first, line, end, in_body, 0);
            first->hit |= result;
            result |= eval_node(node->second, line, end, in_body, 1);
            node->hit |= result;
            return result;
        }
    default:
        fatal_exit("Unexpected node type (internal error) %d", node->kind);
    }
    if (collect)
        node->hit |= result;
    return result;
}

// ---------------------------------------------------------------------------
// Output.

void write_text(search_settings *settings, const char *text, size_t length)
{
    settings->writer(settings, text, length);
}

void write_colored(search_settings *settings, const char *text, size_t length,
                   const char *colour)
{
    // An empty colour string means plain output for that slot, without a reset sequence.
    if (settings->colour > 0 && colour[0]) {
        write_text(settings, colour, strlen(colour));
        write_text(settings, text, length);
        write_text(settings, reset_sequence, sizeof reset_sequence - 1);
    } else {
        write_text(settings, text, length);
    }
}

void write_separator_char(search_settings *settings, char sign)
{
    // With name_terminator set, a NUL byte takes the place of the sign, uncoloured.
    if (settings->name_terminator)
        write_text(settings, "\0", 1);
    else
        write_colored(settings, &sign, 1, settings->colours[grep_colour_separator]);
}

void write_name_line(search_settings *settings, const char *name)
{
    write_colored(settings, name, strlen(name), settings->colours[grep_colour_filename]);
    if (settings->name_terminator)
        write_text(settings, "\0", 1);
    else
        write_text(settings, "\n", 1);
}

// Writes one line with its optional name and number, and records it in last_shown. Lines must
// arrive in ascending order, as the gap test and the backward walks depend on that. The sign also
// picks the colour: ':' for a selected line, '-' for context, '=' for a function header.
void show_line(search_settings *settings, char *line, char *end, const char *name, int number,
               char sign)
{
    if (settings->leading_context || settings->trailing_context) {
        if ((settings->last_shown && settings->last_shown < number - 1) ||
            (!settings->last_shown && settings->separator_before_first)) {
            write_colored(settings, group_separator, 2, settings->colours[grep_colour_separator]);
            write_text(settings, "\n", 1);
        }
    }
    settings->last_shown = number;
    if (settings->with_file_name) {
        write_colored(settings, name, strlen(name), settings->colours[grep_colour_filename]);
        write_separator_char(settings, sign);
    }
    if (settings->line_numbers) {
        char digits[32];
        int n = snprintf(digits, sizeof digits, "%d", number);
        write_colored(settings, digits, static_cast<size_t>(n),
                      settings->colours[grep_colour_linenumber]);
        write_separator_char(settings, sign);
    }
    if (settings->colour > 0) {
        const char *line_colour = sign == ':'   ? settings->colours[grep_colour_selected]
                                  : sign == '-' ? settings->colours[grep_colour_context]
                                  : sign == '=' ? settings->colours[grep_colour_function]
                                                : "";
        char saved = *end;
        *end = 0;
        // Colours the matches from left to right. In each round the pattern with the earliest
        // match wins, and on a tie the longest: with "ab" and "abc" on "xabc" both start at 1, and
        // the end 4 beats 3. The text before the match is written in the line's colour, then the
        // search goes on behind the match.
        int extra = 0;
        char *at = line;
        while (at < end) {
            regoff_t best_start = -1, best_end = -1;
            for (grep_pattern *p = settings->patterns; p; p = p->next) {
                if (p->kind > grep_kind_body)
                    continue;
                regmatch_t slot;
                // in_body is passed as 1, so header patterns are not highlighted.
                if (!match_pattern(p, at, end, 1, &slot, extra))
                    continue;
                if (best_start < 0 || slot.rm_so < best_start ||
                    (slot.rm_so == best_start && slot.rm_eo > best_end)) {
                    best_start = slot.rm_so;
                    best_end = slot.rm_eo;
                }
            }
            // An empty match would not move at forward, so it ends the loop as a missing match
            // does; the rest of the line is written below.
            if (best_start < 0 || best_end == best_start)
                break;
            write_colored(settings, at, static_cast<size_t>(best_start), line_colour);
            write_colored(settings, at + best_start, static_cast<size_t>(best_end - best_start),
                          settings->colours[grep_colour_match]);
            at += best_end;
            extra = REG_NOTBOL;
        }
        write_colored(settings, at, static_cast<size_t>(end - at), line_colour);
        *end = saved;
    } else {
        write_text(settings, line, static_cast<size_t>(end - line));
    }
    write_text(settings, "\n", 1);
}

bool is_function_header(search_settings *settings, const char *line, const char *end)
{
    if (settings->function_matcher) {
        // Only the sign of the result matters here, so a one-byte buffer is enough for the name.
        char scratch[1];
        ldiff_emit_config *config = settings->function_matcher;
        return config->find_function(line, static_cast<size_t>(end - line), scratch, 1,
                                     config->find_function_data) >= 0;
    }
    // Without a matcher, a line counts as a function header when it starts in column one with a
    // letter, '_' or '$'.
    if (line == end)
        return false;
    unsigned char c = static_cast<unsigned char>(*line);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

// The start of the line before the one that begins at line_start.
char *previous_line(char *buffer, char *line_start)
{
    // Needs line_start > buffer. The scan tests at[-1], so the newline at line_start - 1 itself
    // does not stop it; an empty previous line is returned at once, as its start is that newline.
    char *at = line_start - 1; // the '\n' ending the previous line
    while (at > buffer && at[-1] != '\n')
        at--;
    return at;
}

// Walks back from the given line and shows the nearest function header above it. It stops at the
// last line already shown, so no line is printed twice and a header shown earlier is not repeated.
void show_function_header(search_settings *settings, const char *name, char *buffer,
                          char *line_start, int number)
{
    while (number > settings->last_shown + 1 && line_start > buffer) {
        char *start = previous_line(buffer, line_start);
        number--;
        if (number <= settings->last_shown)
            break;
        if (is_function_header(settings, start, line_start - 1)) {
            show_line(settings, start, line_start - 1, name, number, '=');
            return;
        }
        line_start = start;
    }
}

// Shows what belongs above a selected line: leading context and, if asked for, the function
// header. It first walks back to find the start, then prints forwards, so that numbers ascend as
// show_line needs.
void show_leading(search_settings *settings, const char *name, char *buffer, char *line_start,
                  int number)
{
    if (settings->leading_context <= 0) {
        if (settings->function_headers)
            show_function_header(settings, name, buffer, line_start, number);
        return;
    }
    int first = number <= settings->leading_context ? 1 : number - settings->leading_context;
    if (first <= settings->last_shown)
        first = settings->last_shown + 1;
    char *at = line_start;
    int at_number = number;
    char *header = nullptr;
    while (at_number > first && at > buffer) {
        char *start = previous_line(buffer, at);
        at_number--;
        // The walk goes upwards, so the first header met is the one nearest to the selected line.
        // It is printed in its place with '='.
        if (settings->function_headers && !header && is_function_header(settings, start, at - 1))
            header = start;
        at = start;
    }
    // No header lies within the context, so the search continues above it. This must come before
    // the context is printed, because the header has the lower number and show_function_header
    // stops at last_shown.
    if (settings->function_headers && !header)
        show_function_header(settings, name, buffer, at, at_number);
    while (at < line_start) {
        // A newline is always found, since line_start is the beginning of a line and so directly
        // follows one.
        char *end = static_cast<char *>(memchr(at, '\n', static_cast<size_t>(line_start - at)));
        show_line(settings, at, end, name, at_number, at == header ? '=' : '-');
        at = end + 1;
        at_number++;
    }
}

// Earliest raw match of any pattern in [from, end); null when none. The
// next match of each pattern is remembered in known (one slot a pattern,
// null before the first search; end when it has none), so that a rare
// pattern beside a common one is not searched again over the same bytes.
const char *earliest_match(search_settings *settings, const char *from, const char *end,
                           std::vector<const char *> &known)
{
    const char *best = nullptr;
    size_t index = 0;
    for (grep_pattern *p = settings->patterns; p; p = p->next, index++) {
        if (index == known.size())
            known.push_back(nullptr);
        const char *at = known[index];
        // A remembered position stays valid until from passes it, provided that from only grows
        // and end stays the same during one scan. If a rare pattern is next found at offset 5000,
        // it is not searched again until from is beyond 5000.
        if (!at || (at < from && at != end)) {
            regmatch_t slot;
            // The raw search ignores the word rule, so this is only a candidate; scan_buffer tests
            // the line again with match_pattern.
            at = match_raw(p, from, end, &slot, 0) ? end : from + slot.rm_so;
            known[index] = at;
        }
        if (at != end && (!best || at < best))
            best = at;
    }
    return best;
}

// Scans one buffer. With collect set it writes nothing and returns 0, leaving its findings in the
// hit fields of the tree; otherwise it selects lines, writes them as the mode demands and returns
// the result of grep_search_buffer.
int scan_buffer(search_settings *settings, const char *name, char *buffer, size_t size,
                int collect)
{
    if (!settings->writer)
        settings->writer = grep_write_stdout;
    // A last_shown left over from the previous buffer means that lines were shown there, so with
    // context the first group here needs a separator too. This must be read before the reset
    // below, which is due because line numbers start again at 1.
    if (settings->last_shown && (settings->leading_context || settings->trailing_context) &&
        settings->writer == grep_write_stdout)
        settings->separator_before_first = 1;
    settings->last_shown = 0;

    bool binary = false;
    switch (settings->binary_mode) {
    case grep_binary_skip:
        if (ldiff_is_binary(buffer, size))
            return 0;
        break;
    case grep_binary_text:
        break;
    case grep_binary_detect:
        binary = ldiff_is_binary(buffer, size) != 0;
        break;
    default:
        fatal_exit("BUG: unknown binary handling mode %d", settings->binary_mode);
    }

    // Lives on the stack while settings->function_matcher points to it, so the pointer must be
    // cleared before this function returns. The loop below therefore leaves by break and result,
    // not by return.
    ldiff_emit_config matcher;
    if (settings->function_headers && !settings->names_without_match && !settings->status_only &&
        !settings->names_only && !binary && !collect && name) {
        diff_driver *driver = diff_driver_for_path(name);
        if (driver && driver->funcname_pattern) {
            ldiff_set_function_patterns(&matcher, driver->funcname_pattern,
                                        driver->funcname_flags ? REG_EXTENDED : 0);
            settings->function_matcher = &matcher;
        }
    }

    // Skipping ahead is possible only if a line without a raw match cannot matter: inverted
    // searches, operator expressions and patterns tied to header or body need every line looked
    // at.
    bool fast = !settings->expression_in_use && !settings->invert;
    for (grep_pattern *p = settings->patterns; fast && p; p = p->next)
        if (p->kind != grep_kind_pattern)
            fast = false;

    std::vector<const char *> known;
    int number = 1;
    int in_body = 0;
    int count = 0;
    int last_selected = 0;
    char *at = buffer;
    char *end = buffer + size;
    int result = -1; // -1: go on after the loop
    while (at < end) {
        if (fast && (!last_selected || number > last_selected + settings->trailing_context)) {
            const char *hit_at = earliest_match(settings, at, end, known);
            if (!hit_at)
                break;
            const char *line_start = hit_at;
            while (line_start > at && line_start[-1] != '\n')
                line_start--;
            // Counts the newlines jumped over, so that number stays right for the line at
            // line_start. Empty lines passed here do not set in_body, which has no effect because
            // plain patterns ignore it.
            for (const char *p = at; p < line_start;) {
                const char *nl =
                    static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(line_start - p)));
                if (!nl)
                    break;
                number++;
                p = nl + 1;
            }
            at = const_cast<char *>(line_start);
        }
        char *line_end = static_cast<char *>(memchr(at, '\n', static_cast<size_t>(end - at)));
        if (!line_end)
            line_end = end;
        // For a last line without a newline this is the byte behind the buffer, which is why the
        // caller must provide a writable one there.
        char saved = *line_end;
        *line_end = 0;
        // Set before the line is matched, so the first empty line already counts as body. It is
        // not reset within a buffer.
        if (at == line_end)
            in_body = 1;
        int hit = 0;
        if (settings->expression_in_use) {
            hit = eval_node(settings->root, at, line_end, in_body, collect);
        } else {
            for (grep_pattern *p = settings->patterns; p && !hit; p = p->next) {
                regmatch_t slot;
                hit = match_pattern(p, at, line_end, in_body, &slot, 0);
            }
        }
        *line_end = saved;
        if (!collect) {
            int selected = settings->invert ? !hit : hit;
            // One selected line settles this mode: the name must not be written.
            if (selected && settings->names_without_match) {
                result = 0;
                break;
            }
            if (selected) {
                count++;
                if (settings->status_only) {
                    result = 1;
                    break;
                }
                if (settings->names_only) {
                    write_name_line(settings, name);
                    result = 1;
                    break;
                }
                if (!settings->count_only) {
                    // A binary buffer gets one message at its first selected line instead of its
                    // contents, and the scan ends.
                    if (binary) {
                        write_text(settings, binary_lead, sizeof binary_lead - 1);
                        write_colored(settings, name, strlen(name),
                                      settings->colours[grep_colour_filename]);
                        write_text(settings, binary_tail, sizeof binary_tail - 1);
                        result = 1;
                        break;
                    }
                    show_leading(settings, name, buffer, at, number);
                    show_line(settings, at, line_end, name, number, ':');
                }
                last_selected = number;
            } else if (last_selected && number <= last_selected + settings->trailing_context &&
                       !settings->count_only) {
                show_line(settings, at, line_end, name, number, '-');
            }
        }
        // The last line had no newline. If the buffer ends with one, at becomes end instead and
        // the loop condition stops the scan, so no empty extra line is seen.
        if (line_end == end)
            break;
        at = line_end + 1;
        number++;
    }

    if (settings->function_matcher) {
        ldiff_free_function_patterns(settings->function_matcher);
        settings->function_matcher = nullptr;
    }
    if (result >= 0)
        return result;
    if (collect || settings->status_only)
        return 0;
    if (settings->names_without_match) {
        write_name_line(settings, name);
        return 1;
    }
    // A count of zero writes nothing. Otherwise the name is written whatever with_file_name says,
    // as in "a:3", with a NUL for the ':' if name_terminator is set.
    if (settings->count_only) {
        if (!count)
            return 0;
        write_colored(settings, name, strlen(name), settings->colours[grep_colour_filename]);
        write_separator_char(settings, ':');
        char digits[32];
        int n = snprintf(digits, sizeof digits, "%d\n", count);
        write_text(settings, digits, static_cast<size_t>(n));
        return 1;
    }
    return count > 0;
}

// Clears only the spine, which is enough because eval_node records hits nowhere else.
void clear_spine_hits(grep_expr_node *node)
{
    node->hit = 0;
    while (node && node->kind == grep_node_or) {
        static_cast<grep_expr_node *>(node->first)->hit = 0;
        node->second->hit = 0;
        node = node->second;
    }
}

// For or(a, or(b, c)) this asks for the hits of a, b and c, which may come from different lines.
// The or nodes' own hits are not consulted, since one alternative is enough to set them.
bool spine_all_hit(grep_expr_node *node)
{
    while (node && node->kind == grep_node_or) {
        if (!static_cast<grep_expr_node *>(node->first)->hit)
            return false;
        node = node->second;
    }
    return node && node->hit;
}

void free_list(grep_pattern *list)
{
    while (list) {
        grep_pattern *next = list->next;
        if (list->is_compiled)
            regfree(&list->compiled);
        free(list);
        list = next;
    }
}

} // namespace

void grep_init_settings(search_settings *settings)
{
    memset(settings, 0, sizeof *settings);
    // An empty list's tail points into the record itself, so a record copied by plain assignment
    // needs its tails set again, as grep_copy_settings does.
    settings->patterns_tail = &settings->patterns;
    settings->headers_tail = &settings->headers;
    settings->max_depth = -1;
}

grep_pattern *grep_append_pattern(search_settings *settings, const char *text, size_t length,
                                  const char *origin, int line, int kind)
{
    grep_pattern *p = static_cast<grep_pattern *>(mem_alloc_zeroed(1, sizeof *p));
    p->origin = origin;
    p->line = line;
    p->kind = kind;
    p->text = text;
    p->length = length;
    *settings->patterns_tail = p;
    settings->patterns_tail = &p->next;
    return p;
}

void grep_push_pattern(search_settings *settings, const char *text, const char *origin, int line,
                       int kind)
{
    grep_append_pattern(settings, text, strlen(text), origin, line, kind);
}

// Header patterns are shared by the worker copies of the settings: they
// live as long as the run, held here.
std::vector<grep_pattern *> &header_patterns()
{
    // (Never destroyed, so that the patterns stay reachable until the end.)
    static auto *patterns = new std::vector<grep_pattern *>;
    return *patterns;
}

void grep_push_header_field(search_settings *settings, int field, const char *text)
{
    grep_pattern *p = static_cast<grep_pattern *>(mem_alloc_zeroed(1, sizeof *p));
    header_patterns().push_back(p);
    p->origin = header_origin;
    p->kind = grep_kind_header;
    p->text = text;
    p->length = strlen(text);
    p->field = field;
    *settings->headers_tail = p;
    settings->headers_tail = &p->next;
}

void grep_build_expression(search_settings *settings)
{
    grep_expr_node *header_expression = nullptr;
    if (settings->headers)
        header_expression = parse_whole(settings->headers);
    // Must come before the test of expression_in_use below, because compile_list sets it when it
    // meets an operator.
    compile_list(settings, settings->headers);
    compile_list(settings, settings->patterns);
    if (settings->all_match || header_expression)
        settings->expression_in_use = 1;
    // Plain patterns need no tree: root stays null and scan_buffer tries them one after the other.
    if (!settings->expression_in_use)
        return;
    if (settings->patterns)
        settings->root = parse_whole(settings->patterns);
    // The pattern expression becomes a single entry at the top of the spine, followed by the
    // header patterns. With an author pattern a and the patterns foo and bar the tree is
    // or(or(foo, bar), a): under all_match the buffer needs foo or bar somewhere, and a as well.
    if (header_expression) {
        settings->root = settings->root
                             ? new_node(grep_node_or, settings->root, header_expression)
                             : header_expression;
        settings->all_match = 1;
    }
}

int grep_search_buffer(search_settings *settings, const char *name, char *buffer, size_t size)
{
    if (!settings->all_match)
        return scan_buffer(settings, name, buffer, size, 0);
    // The first pass looks for hits across the whole buffer, the second prints. A buffer that
    // lacks one of the alternatives returns 0 with nothing written, whatever the output mode. Hits
    // of the previous buffer must be cleared first, or they would count for this one.
    clear_spine_hits(settings->root);
    scan_buffer(settings, name, buffer, size, 1);
    if (!spine_all_hit(settings->root))
        return 0;
    return scan_buffer(settings, name, buffer, size, 0);
}

// Header patterns are left alone, as other copies of the settings may still use them. The tails
// are reset so that the emptied pattern list can be filled again.
void grep_release_settings(search_settings *settings)
{
    free_list(settings->patterns);
    settings->patterns = nullptr;
    settings->patterns_tail = &settings->patterns;
    if (settings->expression_in_use)
        free_expression(settings->root);
    settings->root = nullptr;
}

search_settings *grep_copy_settings(const search_settings *settings)
{
    search_settings *copy = static_cast<search_settings *>(mem_alloc(sizeof *copy));
    *copy = *settings;
    copy->patterns = nullptr;
    copy->patterns_tail = &copy->patterns;
    copy->root = nullptr;
    // Rebuilds the list in order with new records, so each copy compiles and frees its own. The
    // texts and origins are shared pointers and must outlive every copy.
    for (const grep_pattern *p = settings->patterns; p; p = p->next) {
        if (p->kind == grep_kind_header)
            grep_push_header_field(copy, p->field, p->text);
        else
            grep_append_pattern(copy, p->text, p->length, p->origin, p->line, p->kind);
    }
    // With no headers the copied tail still points into the source record, and a header pushed to
    // the copy would land there. With headers present it points into the last shared record and
    // can stay.
    if (settings->headers_tail == &settings->headers)
        copy->headers_tail = &copy->headers;
    return copy;
}

int grep_threads_allowed(const search_settings *settings)
{
    // The whole chain of || is the condition of the ?: operator. The three output modes listed are
    // ones in which scan_buffer sets up no matcher even when function headers are asked for.
    return !settings->function_headers || settings->names_only ||
                   settings->names_without_match || settings->status_only
               ? 1
               : 0;
}

void grep_write_stdout(search_settings *, const char *text, size_t length)
{
    out_write(text, length);
}
