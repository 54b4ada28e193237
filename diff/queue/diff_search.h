// Keeping the pairs that add or remove a text.
//
// A pair changes a text when the text occurs a different number of times
// in its two sides (a missing side holds it no times): such a pair adds or
// removes an occurrence, while a pair that only moves it around does not.
// Occurrences are counted without overlap, over the whole content, binary
// files included.
//
// Modes: 0 the text is literal and only the pairs that change it stay;
// 1 the text is a POSIX extended regular expression (newlines end lines
// for '^' and '$'), the same rule; 2 literal, and the whole queue stays
// when any pair changes the text, else it is emptied (the other changes of
// a commit that touches the text). Works on pending_diff_queue; a regular
// expression that does not compile is fatal, naming it. Requires
// diff/queue and the platform's regular expressions.
#pragma once

#include <cstddef>

#include "diff/queue/diff_queue.h"

constexpr int diff_search_literal = 0;
constexpr int diff_search_regex = 1;
constexpr int diff_search_whole_queue = 2;

void diff_search_pairs(const char *text, int mode);
// Non-overlapping occurrences of the literal text in the data (0 for an
// empty text).
size_t diff_search_count_literal(const char *data, size_t size, const char *text, size_t length);
