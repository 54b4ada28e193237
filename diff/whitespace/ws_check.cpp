/*
 * Finds, shows and repairs white space errors in single lines, under a set of rule bits chosen for
 * each path. The rules come from the path's whitespace attribute or, failing that, from the
 * defaults. One scan serves both for testing a line and for writing it in colour; it returns the
 * bits of the rules that were broken, which ws_error_text turns into words. The repair goes
 * through the line on its own and appends the result to a buffer.
 */
#include "diff/whitespace/ws_check.h"

#include <cstring>
#include <string>

#include "base/config/settings.h"
#include "base/config/ws_rules.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "diff/drivers/diff_driver.h"
#include "index/attributes/attributes.h"

namespace {

const char ws_attribute[] = "whitespace";
// Kept between calls, so the attribute's name is interned just once.
attr_check ws_check_record = {nullptr, nullptr};

inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

struct line_writer {
    FILE *stream;
    const char *set, *reset, *error;
    void plain(const char *text, size_t n)
    {
        if (stream && n)
            out_fwrite(text, 1, n, stream);
    }
    // Writes nothing for an empty piece, so no stray colour codes appear, and leaves out the reset
    // when there was no colour to end.
    void coloured(const char *colour, const char *text, size_t n)
    {
        if (!stream || !n)
            return;
        out_fputs(colour, stream);
        out_fwrite(text, 1, n, stream);
        if (*colour)
            out_fputs(reset, stream);
    }
};

// Splits the line at trailing, where the white space at its end starts, and at end, where the line
// ending starts. Pieces are written from left to right, and written marks how far that has got.
unsigned check(const char *line, size_t length, unsigned rules, line_writer out)
{
    unsigned result = 0;
    size_t end = length;
    if (end && line[end - 1] == '\n')
        end--;
    // Under this rule a carriage return belongs to the line ending and is not an error.
    if ((rules & ws_cr_at_eol) && end && line[end - 1] == '\r')
        end--;
    size_t trailing = end;
    if (rules & ws_blank_at_eol) {
        while (trailing && is_space(line[trailing - 1]))
            trailing--;
        if (trailing < end)
            result |= ws_blank_at_eol;
    }
    size_t written = 0, i = 0;
    for (; i < trailing; i++) {
        if (line[i] == ' ')
            continue;
        if (line[i] != '\t')
            break;
        // written is just past the previous tab, so written < i means there are spaces in between.
        // For a space and then a tab, written is 0 and i is 1. Such a tab is not also reported
        // under ws_tab_in_indent.
        if ((rules & ws_space_before_tab) && written < i) {
            result |= ws_space_before_tab;
            out.coloured(out.error, line + written, i - written);
            out.plain(line + i, 1);
        } else if (rules & ws_tab_in_indent) {
            result |= ws_tab_in_indent;
            out.plain(line + written, i - written);
            out.coloured(out.error, line + i, 1);
        } else {
            out.plain(line + written, i + 1 - written);
        }
        written = i + 1;
    }
    // Counts the spaces after the last tab of the indent: eight are an error, seven are not.
    if ((rules & ws_indent_with_non_tab) && i - written > 7) {
        result |= ws_indent_with_non_tab;
        out.coloured(out.error, line + written, i - written);
        written = i;
    }
    if (written < trailing)
        out.coloured(out.set, line + written, trailing - written);
    if (trailing < end)
        out.coloured(out.error, line + trailing, end - trailing);
    out.plain(line + end, length - end);
    return result;
}

} // namespace

unsigned ws_rules_for_path(const char *path)
{
    if (!path || !diff_attributes_enabled)
        return ws_rules_default;
    if (!ws_check_record.attr)
        ws_check_record.attr = attr_intern(ws_attribute);
    if (attr_lookup_path(path, 1, &ws_check_record))
        return ws_rules_default;
    const char *value = ws_check_record.value;
    // The set and unset values are markers compared by address, so both tests must come before the
    // value is read as text.
    if (value == attr_value_set)
        return ws_rules_for_set_attribute();
    if (value == attr_value_unset)
        return 0;
    if (value)
        return ws_rules_from_text(value);
    return ws_rules_default;
}

// An empty text counts as blank.
int ws_is_blank(const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (!is_space(text[i]))
            return 0;
    return 1;
}

unsigned ws_line_errors(const char *line, size_t length, unsigned rules)
{
    return check(line, length, rules, line_writer{nullptr, "", "", ""});
}

unsigned ws_line_errors_write(const char *line, size_t length, unsigned rules, FILE *stream,
                              const char *set, const char *reset, const char *error_colour)
{
    return check(line, length, rules, line_writer{stream, set, reset, error_colour});
}

// Appends to out and leaves what it already holds. The indent is first only examined, then
// rewritten up to rest, and the remainder is copied as it is.
void ws_fix(text_buf *out, const char *line, size_t length, unsigned rules, int *fixed_count)
{
    bool changed = false;
    bool add_newline = false, add_cr = false;
    size_t end = length;
    if ((rules & ws_blank_at_eol) || !length) {
        if (end && line[end - 1] == '\n') {
            // The line ending is set aside so that the white space before it can be cut, and is
            // put back at the end. Without ws_cr_at_eol the carriage return is dropped, which
            // counts as a change.
            add_newline = true;
            end--;
            if (end && line[end - 1] == '\r') {
                if (rules & ws_cr_at_eol)
                    add_cr = true;
                else
                    changed = true;
                end--;
            }
        }
        while (end && is_space(line[end - 1])) {
            end--;
            changed = true;
        }
    }
    long last_tab = -1, last_space = -1;
    bool reindent = false;
    size_t i = 0;
    for (; i < end && (line[i] == ' ' || line[i] == '\t'); i++) {
        if (line[i] == ' ') {
            last_space = static_cast<long>(i);
            continue;
        }
        // A space seen since the previous tab stands directly in front of this one.
        if ((rules & ws_space_before_tab) && last_space > last_tab)
            reindent = true;
        last_tab = static_cast<long>(i);
    }
    if ((rules & ws_indent_with_non_tab) && static_cast<long>(i) - (last_tab + 1) > 7)
        reindent = true;

    size_t rest = 0;
    if (reindent) {
        // With ws_indent_with_non_tab the spaces after the last tab are converted too: ten spaces
        // become a tab and two spaces. Otherwise only the part up to the last tab is rewritten.
        size_t region = (rules & ws_indent_with_non_tab) && last_space > last_tab
                            ? static_cast<size_t>(last_space + 1)
                            : static_cast<size_t>(last_tab + 1);
        int spaces = 0;
        for (size_t k = 0; k < region; k++) {
            if (line[k] == '\t') {
                spaces = 0; // spaces before a tab are dropped
                tbuf_append_byte(out, '\t');
            } else if (++spaces == 8) {
                tbuf_append_byte(out, '\t');
                spaces = 0;
            }
        }
        for (; spaces; spaces--)
            tbuf_append_byte(out, ' ');
        rest = region;
        changed = true;
    } else if ((rules & ws_tab_in_indent) && last_tab >= 0) {
        size_t start = out->length;
        for (size_t k = 0; k <= static_cast<size_t>(last_tab); k++) {
            if (line[k] == '\t') {
                // Fills up to the next multiple of eight, counted from this line's start in out.
                // After one space a tab adds seven; at a multiple of eight it adds a full eight.
                do
                    tbuf_append_byte(out, ' ');
                while ((out->length - start) % 8);
            } else {
                tbuf_append_byte(out, line[k]);
            }
        }
        rest = static_cast<size_t>(last_tab + 1);
        changed = true;
    }
    tbuf_append(out, line + rest, end - rest);
    if (add_cr)
        tbuf_append_byte(out, '\r');
    if (add_newline)
        tbuf_append_byte(out, '\n');
    // Counts the line once, however many repairs it had; the counter may be null.
    if (changed && fixed_count)
        ++*fixed_count;
}

char *ws_error_text(unsigned errors)
{
    std::string text;
    auto add = [&text](const char *part) {
        if (!text.empty())
            text += ", ";
        text += part;
    };
    // One text covers trailing white space with or without blank lines.
    if (errors & ws_blank_at_eol)
        add("trailing whitespace");
    else if (errors & ws_blank_at_eof)
        add("new blank line at EOF");
    if (errors & ws_space_before_tab)
        add("space before tab in indent");
    if (errors & ws_indent_with_non_tab)
        add("indent with spaces");
    if (errors & ws_tab_in_indent)
        add("tab in indent");
    // The string ends with this function, so a copy is returned. Without any of these errors it is
    // empty.
    return mem_dup_text(text.c_str());
}
