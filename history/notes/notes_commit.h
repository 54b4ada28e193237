// Recording a changed notes trie as a new commit of its notes reference,
// and copying notes from rewritten commits to their rewrites.
//
// A commit of a trie writes its tree, makes a commit of it on top of the
// reference's current commit (none for a new reference) with the default
// identities, and moves the reference there with a log entry, expecting the
// value it had. A rewrite copy (for commands that replace commits by new
// ones, such as amending) is switched on per command by
// notes.rewrite.<command> (default on) and copies into the references of
// VOK_NOTES_REWRITE_REF or notes.rewriteRef, combining by
// VOK_NOTES_REWRITE_MODE or notes.rewriteMode (default concatenate).
// Requires the notes trie and combinations, commits, the reference store
// and updates, and the configuration.
#pragma once

#include "base/text/hex.h"

struct note_trie;

extern const char notes_rewrite_mode_variable[];
extern const char notes_rewrite_ref_variable[];

// Commits the trie (null: the default one) with message, when it changed.
// Fatal when that fails.
void notes_commit(note_trie *trie, const char *message);

struct notes_remap_state;

// The state of a rewrite copy for the command, or null when copying is
// off or no reference is named.
notes_remap_state *notes_remap_begin(const char *command);
// Copies the notes of old_id to new_id in every reference: non-zero when
// a copy was refused.
int notes_remap_one(notes_remap_state *state, const content_id &old_id, const content_id &new_id);
// Commits every reference and frees the state.
void notes_remap_end(notes_remap_state *state);
