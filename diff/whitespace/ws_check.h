// Checking, showing and fixing white-space errors in lines.
//
// The rule bits of base/config/ws_rules.h name the errors too. A line
// is checked for the errors its rules ask about; the checker can also write
// the line with its errors in an error colour (for patches), and the fixer
// appends a corrected line (for patch application). The rules of a path
// come from its "whitespace" attribute, else from the configured default.
// Requires index/attributes, base/config/settings.h and base/text.
#pragma once

#include <cstddef>
#include <cstdio>

#include "base/text/text_buf.h"

unsigned ws_rules_for_path(const char *path);
// 1 when every character is white space (also for no characters).
int ws_is_blank(const char *text, size_t length);
// The error bits of a line (its newline included or not).
unsigned ws_line_errors(const char *line, size_t length, unsigned rules);
// The same, writing the line: the text in set (then reset), the errors in
// error_colour, the line end as it was.
unsigned ws_line_errors_write(const char *line, size_t length, unsigned rules, FILE *stream,
                              const char *set, const char *reset, const char *error_colour);
// Appends the line with the errors the rules name corrected; counts a
// changed line in *fixed_count when given.
void ws_fix(text_buf *out, const char *line, size_t length, unsigned rules, int *fixed_count);
// A new text describing the error bits.
char *ws_error_text(unsigned errors);
