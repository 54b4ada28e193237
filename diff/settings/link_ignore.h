// The ignore modes of nested-repository links.
//
// A mode word sets which changes of a nested link a comparison ignores:
// "all" the link entirely, "untracked" untracked files in its work tree,
// "dirty" any change of its work tree, "none" nothing. Requires
// diff/settings/diff_settings.h.
#pragma once

// Clears the three ignore bits in flags and sets the one the word names;
// an unknown word is warned about and leaves them clear.
void diff_link_ignore_parse(unsigned *flags, const char *word);
