// Commit-text patterns of the walk: which commits a listing keeps by the
// text of their identity lines and messages.
//
// Three kinds of pattern: on the author line, on the committer line (each
// searched only in the identity up to its last '>', not in the date behind
// it) and on the message (the lines after the header's empty line). Every
// identity pattern must match; of the message patterns one must match, or
// every one of them with all_match. Patterns are regular expressions
// (basic, or extended with REG_EXTENDED in regex_flags), or fixed strings,
// optionally ignoring case (REG_ICASE; letters beyond ASCII by their case
// classes, base/text/case_fold.h). Requires the platform's regular
// expressions and base/report/report.h (a pattern that does not compile is
// fatal, naming it).
#pragma once

#include <cstddef>

// Which part of a commit a pattern searches.
constexpr int msgfilter_field_message = -1;
constexpr int msgfilter_field_author = 0;
constexpr int msgfilter_field_committer = 1;

struct msgfilter_patterns;

struct walk_message_filter {
    msgfilter_patterns *patterns; // null until the first pattern
    int regex_flags;              // REG_ flags; REG_NEWLINE to start with
    bool fixed_strings;
    bool all_match;
};

// The initial state: no patterns, REG_NEWLINE.
void msgfilter_init(walk_message_filter *filter);
// Adds a pattern (copied) for a field.
void msgfilter_add(walk_message_filter *filter, int field, const char *pattern);
bool msgfilter_has_patterns(const walk_message_filter *filter);
// Compiles every pattern with the flags now in force; fatal for a pattern
// that does not compile.
void msgfilter_compile(walk_message_filter *filter);
// Whether the commit text (NUL-terminated) passes the patterns; true when
// there are none.
bool msgfilter_matches(const walk_message_filter *filter, const char *text);
void msgfilter_release(walk_message_filter *filter);
