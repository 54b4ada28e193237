// Word diff: changes shown word by word inside the lines of a hunk.
//
// The removed and added lines of a hunk are collected; when a context line
// or the next hunk comes, both are cut into words (the matches of a word
// expression, or runs of non-blank characters), the words compared with
// the line-diff engine, and the new text written with the removed and
// added words marked in one of three styles: line-marked (each piece on a
// line of its own, led by '-', '+' or ' ', and "~" for a line end), plain
// ("[-removed-]{+added+}") or colour only. Requires the glue, the
// platform's regular expressions and diff/settings.
#pragma once

#include <cstddef>
#include <cstdio>

#include "base/text/text_buf.h"
#include "diff/settings/diff_settings.h"

struct word_diff_style;
struct word_diff_state;

// A new state for the settings' word_diff_mode, with the word expression
// (null for blank-separated words; a bad one is fatal, naming it).
word_diff_state *diff_word_state_new(diff_settings *settings, const char *word_regex);
void diff_word_state_free(word_diff_state *state);
// Fatal, naming it, when the word expression does not compile: for a check
// before anything is written.
void diff_word_check_regex(const char *word_regex);
// A removed or added line, without its first character.
void diff_word_add_minus(word_diff_state *state, const char *text, size_t length);
void diff_word_add_plus(word_diff_state *state, const char *text, size_t length);
bool diff_word_pending(const word_diff_state *state);
// Writes what was collected and empties both buffers.
void diff_word_flush(word_diff_state *state);
// A context line in the state's style (without its first character).
void diff_word_context_line(word_diff_state *state, const char *text, size_t length);
// The end-of-line marker line of the line-marked mode.
extern const char word_diff_marker_line[];
