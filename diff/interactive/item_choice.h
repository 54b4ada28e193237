// Choosing items of a numbered list with a line of text, as the menu of the
// interactive staging program asks for them. Items are numbered from 1.
// A line holds words separated by commas or blanks: "3" one item, "2-4" a
// range, "5-" an item and all after it, "*" every item; a word that starts
// with '-' un-chooses what follows ("-2", "-3-5"). Requires nothing but the
// standard library.
#pragma once

#include <string>
#include <vector>

// Applies the line to the marks, one per item: true; or false with the word
// that is not understood or names no item, the marks left as they were.
bool item_choice_apply(const std::string &line, std::vector<bool> *marks, std::string *bad_word);
