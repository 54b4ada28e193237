// Showing notes with history: which notes references are shown, and one
// object's notes as text.
//
// The display list holds the default notes reference (unless the caller
// leaves it out), the references of VOK_NOTES_DISPLAY_REF (a ':'-separated
// list) or else of the notes.displayRef settings, and the caller's own
// names; a name holding a shell-pattern character stands for every
// reference it matches. One trie is read per listed reference, once per
// process. Formatting a note appends its text, optionally after a header
// line ("Notes:" for the default reference, "Notes (NAME):" for another)
// and with every line indented. The history display calls
// notes_init_display once and notes_format_display for every commit it
// shows. Requires the notes trie, the configuration, the reference store
// and base/text/utf8.h.
#pragma once

#include "base/text/hex.h"
#include "base/text/text_buf.h"

struct name_list;
struct note_trie;

// The variable listing further references to show.
extern const char notes_display_variable[];

// Flags of the formatters.
constexpr int notes_show_header = 1;
constexpr int notes_show_indent = 2;
// Bit of notes_init_display's flags: leave out the default and the
// configured references.
constexpr unsigned notes_display_no_default = 1;

// Builds the display tries. A second call is an internal error.
void notes_init_display(unsigned flags, const name_list *extra_refs);
// Appends the notes of every display trie for the object.
void notes_format_display(const content_id &object, text_buf *out, const char *encoding,
                          int flags);
// Appends the note of one trie (null: the default trie, set up when it is
// not) for the object; nothing when it has none or it cannot be read.
void notes_format_note(note_trie *trie, const content_id &object, text_buf *out,
                       const char *encoding, int flags);
// Adds a name, or every reference a pattern matches, unless listed.
void notes_add_display_refs(name_list *list, const char *name_or_pattern);
// The same for each part of a ':'-separated text.
void notes_add_display_refs_list(name_list *list, const char *text);
// Forgets the display tries (for tests).
void notes_display_reset();
