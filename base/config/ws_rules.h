// White-space rule names.
//
// The white-space rules say which kinds of white space in added lines count
// as errors; the same bits name a rule and the error it finds. A rule text
// lists rule names separated by commas (white space before a name is
// skipped); each name may be abbreviated to any beginning of it and may be
// preceded by '-' to remove the rule. The text is applied to the default
// rules; a name that matches no rule is ignored, and an empty name ends the
// text. Requires base/report/report.h.
#pragma once

// Rule and error bits.
constexpr unsigned ws_blank_at_eol = 0x01;        // white space at the end of a line
constexpr unsigned ws_space_before_tab = 0x02;    // a space before a tab in the indentation
constexpr unsigned ws_indent_with_non_tab = 0x04; // 8 or more spaces in a row in the indentation
constexpr unsigned ws_cr_at_eol = 0x08;           // a carriage return before the newline ends the line
constexpr unsigned ws_blank_at_eof = 0x10;        // blank lines added at the end of the file
constexpr unsigned ws_tab_in_indent = 0x20;       // a tab in the indentation
constexpr unsigned ws_default_rules = ws_blank_at_eol | ws_space_before_tab | ws_blank_at_eof;

// The rule bits of a rule text; null gives the default rules. A text that
// asks for both ws_indent_with_non_tab and ws_tab_in_indent is fatal.
unsigned ws_rules_from_text(const char *text);

// The rules that a white-space attribute simply set selects: every rule
// that neither loosens the checks nor is kept out of the default.
unsigned ws_rules_for_set_attribute();
