// Combining two notes for one object.
//
// Overwriting takes the new note, ignoring keeps the current one, and
// concatenating writes a new blob of the current text (less one trailing
// newline), a newline and the new text. A note that cannot be read, is
// empty or is no blob counts as absent for the concatenation. The rewrite
// policy words name them. Requires the object store.
#pragma once

#include "history/notes/note_trie.h"

int notes_combine_overwrite(content_id *current, const content_id &new_note);
int notes_combine_ignore(content_id *current, const content_id &new_note);
int notes_combine_concatenate(content_id *current, const content_id &new_note);

// The function a policy word names ("overwrite", "ignore", "concatenate",
// any case), or null.
note_combine_fn notes_combine_by_name(const char *word);
