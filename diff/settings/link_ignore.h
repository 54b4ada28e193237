// The ignore modes of nested-repository links.
//
// A mode word sets which changes of a nested link a comparison ignores:
// "all" the link entirely, "untracked" untracked files in its work tree,
// "dirty" any change of its work tree, "none" nothing. Requires
// diff/settings/diff_settings.h.
#pragma once

// Clears the three ignore bits in flags and sets the one the word names;
// an unknown word (from the configuration) is warned about and leaves them
// clear.
void diff_link_ignore_parse(unsigned *flags, const char *word);
// The same for a mode the user or a link's settings give: an unknown word
// is fatal, naming it.
void sublink_parse_ignore_mode(unsigned *flags, const char *word);
// Whether the word is one of the four mode words.
bool sublink_ignore_word_known(const char *word);
