// Walking a listing format for one reference; the sort of the references.
#include "refs/format/ref_format.h"

#include <algorithm>
#include <cstring>

#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/quote.h"
#include "platform/platform.h"
#include "refs/format/ref_atoms.h"
#include "refs/format/ref_values.h"

namespace {

// Expands a format string for one reference and sorts references by an atom. reflist_check_format
// runs first and registers the atoms; reflist_show then walks the format with the same scanning
// steps, sending the text between atoms to reflist_emit_literal and the values to write_quoted.
// Both walks must agree on what counts as an atom. Sorting fetches values through the same atom
// indexes as the output.
void write_quoted(FILE *stream, const char *text, int style)
{
    switch (style) {
    case reflist_quote_shell:
        quote_shell_to_stream(stream, text);
        break;
    case reflist_quote_perl:
        quote_single_escaped_to_stream(stream, text);
        break;
    case reflist_quote_python:
        quote_single_newline_escaped_to_stream(stream, text);
        break;
    case reflist_quote_tcl:
        quote_double_escaped_to_stream(stream, text);
        break;
    default:
        out_fputs(text, stream);
    }
}

} // namespace

int reflist_check_format(const char *format)
{
    for (const char *at = format; (at = strchr(at, '%'));) {
        // Both signs are skipped together, so the second one cannot begin an atom: %%(refname) is
        // literal text.
        if (at[1] == '%') {
            at += 2;
            continue;
        }
        if (at[1] != '(') {
            at++;
            continue;
        }
        const char *close = strchr(at, ')');
        if (!close)
            return report_error("malformed format string %s", at);
        reflist_parse_atom(at + 2, close);
        at = close + 1;
    }
    return 0;
}

void reflist_emit_literal(FILE *stream, const char *start, const char *end)
{
    for (const char *at = start; at < end; at++) {
        if (*at != '%') {
            out_fputc(*at, stream);
            continue;
        }
        if (at + 1 < end && at[1] == '%') {
            out_fputc('%', stream);
            at++;
            continue;
        }
        // Two digits must lie before end, or the text of a following atom could be read as part of
        // the escape. %41 gives 4 << 4 | 1, which is 65, the letter A; %zz fails the digit test
        // and is written unchanged.
        if (end - at >= 3) {
            int high = hex_digit_value[static_cast<unsigned char>(at[1])];
            int low = hex_digit_value[static_cast<unsigned char>(at[2])];
            if (high >= 0 && low >= 0) {
                out_fputc(high << 4 | low, stream);
                at += 2;
                continue;
            }
        }
        out_fputc('%', stream);
    }
}

// The format must have passed reflist_check_format, because the closing parenthesis is taken for
// granted here. In 100%%%(refname) the literal part 100%% is written as 100% before the value.
void reflist_show(FILE *stream, reflist_entry *entry, const char *format, int quote_style)
{
    const char *literal = format;
    for (const char *at = format; (at = strchr(at, '%'));) {
        if (at[1] == '%') {
            at += 2;
            continue;
        }
        if (at[1] != '(') {
            at++;
            continue;
        }
        const char *close = strchr(at, ')');
        reflist_emit_literal(stream, literal, at);
        int atom = reflist_parse_atom(at + 2, close);
        write_quoted(stream, reflist_value_of(entry, atom)->text, quote_style);
        // Both move past the atom, so the next literal stretch starts right behind it.
        literal = at = close + 1;
    }
    reflist_emit_literal(stream, literal, literal + strlen(literal));
    out_fputc('\n', stream);
}

int reflist_compare(reflist_entry *a, reflist_entry *b, const reflist_sort_key &key)
{
    const reflist_value *va = reflist_value_of(a, key.atom);
    const reflist_value *vb = reflist_value_of(b, key.atom);
    int order;
    if (reflist_atom_at(size_t(key.atom))->numeric)
        order = va->number < vb->number ? -1 : va->number > vb->number ? 1 : 0;
    else {
        order = strcmp(va->text, vb->text);
        // strcmp promises only a sign, so its result is reduced to -1, 0 or 1.
        order = order < 0 ? -1 : order > 0 ? 1 : 0;
    }
    // Equal entries stay at 0 when reversed, so the stable sort keeps their incoming order in both
    // directions.
    return key.reverse ? -order : order;
}

// Only the pointers in the array change places; the entries stay where they are.
void reflist_sort(reflist_entry **entries, size_t count, const reflist_sort_key &key)
{
    std::stable_sort(entries, entries + count, [&key](reflist_entry *a, reflist_entry *b) {
        return reflist_compare(a, b, key) < 0;
    });
}
