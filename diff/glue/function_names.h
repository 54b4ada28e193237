// Function names for hunk headers.
//
// A pattern text holds one regular expression per line; one that begins
// with '!' is negative: a line it matches is no function line. The first
// pattern that matches a line decides; a positive one gives the text of its
// first group (the whole match when the group took no part), without
// trailing white space. The last pattern must be positive. Requires the
// platform's regular expressions and base/report.
#pragma once

#include <cstddef>

#include "diff/engine/line_emit.h"

struct ldiff_function_patterns;

// Compiles the patterns (fatal for a bad one, naming it) and installs the
// finder in the configuration.
void ldiff_set_function_patterns(ldiff_emit_config *config, const char *text, int regex_flags);
// Frees the patterns and clears the configuration's finder.
void ldiff_free_function_patterns(ldiff_emit_config *config);
// The finder: the name's length in out, or -1 when the line is no function
// line.
long ldiff_find_function(const char *line, size_t length, char *out, size_t capacity,
                         void *patterns);
