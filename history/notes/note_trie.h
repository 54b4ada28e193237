// Notes trees: texts attached to objects without changing them.
//
// The notes of one notes reference are a tree whose file names are the 40
// hex digits of the annotated objects, possibly spread over fan-out
// directories of two digits each ("ab/cdef..."); other entries of the tree
// are kept and written back as they are. In memory a tree becomes a
// note_trie: a 16-way trie indexed by the nibbles of the object id, whose
// directories stay unread (as subtree slots) until a lookup, an insertion
// or a full traversal needs them, so a lookup reads only the directories on
// its way. Writing a trie back makes one level of fan-out directories per
// level at which every slot is taken, and writes directories nobody read
// by their existing ids. Two notes for one object are combined by a
// note_combine_fn (history/notes/note_combine.h); a combination whose
// result is the zero id removes the note. Single-threaded. Requires the
// object store, trees and commits (objects/), the reference store and
// base/config/settings.h (the configured notes reference).
#pragma once

#include <cstddef>

#include "base/text/hex.h"

// The combination of two notes for one object: current (in and out) and
// the new note. 0, or non-zero for a failure (fatal to the caller).
using note_combine_fn = int (*)(content_id *current, const content_id &new_note);

// What a slot of a trie node holds.
enum note_slot_kind : unsigned char {
    note_slot_empty,
    note_slot_node,    // an inner node one level down
    note_slot_note,    // a note: key = object id, value = note blob
    note_slot_subtree, // an unread directory: key = the id prefix it covers
                       // (key byte 19 = the prefix length), value = its tree
};

struct note_node;

struct note_leaf {
    content_id key;
    content_id value;
};

struct note_slot {
    note_slot_kind kind;
    union {
        note_node *node;   // for note_slot_node
        note_leaf *leaf;   // for notes and subtrees
    };
};

struct note_node {
    note_slot slots[16];
};

// A tree entry that is no note, written back unchanged.
struct note_extra_entry {
    note_extra_entry *next;
    char *path;        // with its fan-out directories
    unsigned mode;
    content_id id;
};

struct note_trie {
    note_node *root;
    note_extra_entry *first_extra;     // sorted by path
    note_extra_entry *last_added_extra;
    char *ref_name;                    // owned, or null
    note_combine_fn combine;
    int initialised;
    int changed;                       // something to commit
};

// The variable naming the notes reference, and the default reference.
extern const char notes_ref_variable[];
extern const char notes_default_ref[];
// The prefix every notes reference name has.
extern const char notes_ref_prefix[];

// The trie used when a function is given null.
extern note_trie default_note_trie;

// Flag of notes_init: start empty instead of reading the reference.
constexpr int notes_init_empty = 1;
// Flags of notes_visit.
constexpr int notes_visit_keep_fanout = 1;  // leave unread directories that fit the fan-out
constexpr int notes_visit_report_dirs = 2;  // hand those to the visitor, path ending in '/'
// Flags of notes_prune.
constexpr int notes_prune_verbose = 1;
constexpr int notes_prune_dry_run = 2;

// The notes reference to use: the variable, the configured one or the
// default.
const char *notes_default_ref_name();

// Sets the trie up from ref_name (null: notes_default_ref_name) with
// combine (null: concatenation). Fatal when the reference names a commit
// whose tree cannot be read.
void notes_init(note_trie *trie, const char *ref_name, note_combine_fn combine, int flags);
// Frees everything; the trie may be set up again.
void notes_free(note_trie *trie);

// The note of the object, or null.
const content_id *notes_get(note_trie *trie, const content_id &object);
// Adds (or, with an existing note, combines) the note of the object.
void notes_add(note_trie *trie, const content_id &object, const content_id &note,
               note_combine_fn combine);
// 0 when a note was removed, 1 when there was none.
int notes_remove(note_trie *trie, const content_id &object);
// Gives to the note of from (or, when from has none and to has one, the
// zero id, which the combination decides about). 1 when to has a note and
// force is not set, else 0.
int notes_copy(note_trie *trie, const content_id &from, const content_id &to, int force,
               note_combine_fn combine);

// Visitor: (object id or directory prefix, note or tree id, path, data) ->
// 0 to go on.
using note_visit_fn = int (*)(const content_id &key, const content_id &value, const char *path,
                              void *data);
// Visits the notes in id order: 0, or the first non-zero visitor result.
int notes_visit(note_trie *trie, int flags, note_visit_fn visitor, void *data);
// The path of a note for key at fan-out depth fanout ("ab/cd/ef01...").
// A static buffer, valid until the next call.
const char *notes_fanout_path(const content_id &key, int fanout);

// Writes the trie as tree objects: 0 with *out set, or non-zero.
int notes_write_tree(note_trie *trie, content_id *out);
// Removes the notes of objects that are not in the store (flags above).
void notes_prune(note_trie *trie, int flags);

// One trie for each reference of the list (a null-terminated array of
// names), combining with notes_combine_ignore; a null-terminated array.
note_trie **notes_load_tries(const char *const *ref_names);
// Frees the tries of notes_load_tries and the array.
void notes_free_tries(note_trie **tries);
