// The corrector: a guess at the command meant by a word that names none.
//
// Candidates are the built-in commands, the commands found on disk and the
// configured aliases; the nearest by a weighted edit distance win. With
// "help.autocorrect" set and a single nearest candidate close enough, that
// candidate is run (at once when the setting is negative, after the setting
// times 100 ms when positive); otherwise the nearest candidates are listed
// and the program exits 1. Requires the command table, the command-name
// lists, the configuration reader and the platform's sleep.
#pragma once

// The word to run in place of word; exits when there is none.
const char *cli_correct_command(const char *word);

// Weighted edit distance from text to candidate: each adjacent
// transposition costs swap_cost, each substitution substitute_cost, each
// character that candidate has and text lacks insert_cost, each character
// of text that candidate lacks delete_cost. 0 for equal texts.
int text_edit_distance(const char *text, const char *candidate, int swap_cost,
                       int substitute_cost, int insert_cost, int delete_cost);
