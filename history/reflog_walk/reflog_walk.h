// The reference-log walk: the successive values of references, newest
// first, shown as if they formed a line of history.
//
// Each start is a commit named by 'NAME@{N}' (N values back, 0 the newest),
// 'NAME@{DATE}' (the newest value not younger than DATE) or 'NAME' alone
// (as '@{0}'); an empty NAME stands for the branch the head refers to. The
// commit walk hands every start to rlwalk_add_start and, for each commit it
// takes, calls rlwalk_fake_parent, which replaces the commit's parents by
// the one value the reference had before the entry that set it, so the walk
// follows the log backwards one entry per commit shown. A commit set by
// several entries is shown several times; a creation entry (old value all
// zeros) ends its line. The entry that belongs to the commit being shown
// gives the selector text and message for formats and headers. Logs are
// read once each and kept for the walk. Requires the reference store and
// logs (refs/), revision names (refs/revision/revision.h), dates and the
// object table.
#pragma once

#include <cstdint>

#include "base/text/text_buf.h"
#include "objects/records/object_table.h"

struct rlwalk_state;

// A new empty state.
void rlwalk_init(rlwalk_state **state);
void rlwalk_release(rlwalk_state *state);
// Adds a start: 0, or -1 when no log can be found for the name (also for a
// date selector on an empty log or a date older than the whole log).
// Fatal for a commit marked excluded, and for an empty reference part
// when the head refers to no reference.
int rlwalk_add_start(rlwalk_state *state, commit_rec *commit, const char *name);
// Replaces the commit's parents from the log of the start it stands at
// and makes that start's entry the current one.
void rlwalk_fake_parent(rlwalk_state *state, commit_rec *commit);
// Appends 'NAME@{N}' (or the entry's date in date_mode, when the start was
// given by date or date_mode is not 0) for the current entry; nothing
// without one. abbreviate shortens the reference name.
void rlwalk_append_selector(text_buf *buffer, const rlwalk_state *state, int date_mode,
                            bool abbreviate);
// Appends the current entry's message without its newline.
void rlwalk_append_message(text_buf *buffer, const rlwalk_state *state);
// Prints the current entry's header on standard output: the selector and
// message on one line, or a selector line, an identity line and a message
// line. Nothing for a null state or without a current entry.
void rlwalk_show_entry_header(const rlwalk_state *state, bool one_line, int date_mode);
