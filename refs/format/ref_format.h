// Writing references through a listing format, and ordering them.
//
// A format is literal text with atoms written as '%(' atom ')'. In the
// literal text "%%" stands for '%' and '%' with two hexadecimal digits for
// that byte; any other '%' is itself. Atom values are written in one of
// four quoting styles, each an exact string literal of a language, so that
// a script can evaluate the output: shell single quotes, single quotes with
// backslash escapes (perl), the same with newlines escaped too (python),
// and double quotes with backslash escapes (tcl). References are ordered by
// one sort key, an atom compared as text or (for the sizes, counts and
// dates) as a number, optionally reversed; the order is stable. Requires
// the atom registry and values (refs/format/ref_atoms.h, ref_values.h) and
// base/text/quote.h.
#pragma once

#include <cstddef>
#include <cstdio>

struct reflist_entry;

// Quoting styles; 0 writes values as they are.
constexpr int reflist_quote_shell = 1;
constexpr int reflist_quote_perl = 2;
constexpr int reflist_quote_python = 4;
constexpr int reflist_quote_tcl = 8;

// Registers every atom of the format. 0, or -1 after an error naming the
// rest of the format at a '%(' that is never closed.
int reflist_check_format(const char *format);
// Writes the literal text between start and end, decoding its escapes.
void reflist_emit_literal(FILE *stream, const char *start, const char *end);
// Writes one line for the entry.
void reflist_show(FILE *stream, reflist_entry *entry, const char *format, int quote_style);

struct reflist_sort_key {
    int atom;       // registered atom index
    int reverse;
};

// Sorts the entries by the key (stable).
void reflist_sort(reflist_entry **entries, size_t count, const reflist_sort_key &key);
// -1, 0 or 1 by the key.
int reflist_compare(reflist_entry *a, reflist_entry *b, const reflist_sort_key &key);
