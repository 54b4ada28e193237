// What the files of the notes trie share among themselves, and nothing else
// uses: reading an unread directory in the place of its slot.
#pragma once

#include "history/notes/note_trie.h"

// Empties the subtree slot of node (at level) and reads the directory it
// stood for into node.
void notes_load_subtree_in_slot(note_trie *trie, note_slot *slot, note_node *node, int level);
