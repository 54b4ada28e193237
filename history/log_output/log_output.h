// Log output: one commit of a history walk as its log entry and diffs.
//
// The history commands hand every commit the walk returns to
// logout_show_commit. It decides which diffs belong to the commit (none,
// against the empty tree for a root, against each parent, a combined diff
// for a merge), prints the entry (an id line, or the whole entry in the
// walk's format, with mail headers when writing patches) right before the
// first diff output, or alone when the walk always shows entries, and
// writes the diffs. The entry is drawn beside the commit graph when the
// walk has one. Also the file names of patches and the mail header lines
// that precede a commit written as mail.
//
// Requires the walk (history/walk/walk.h), the commit formats, the
// decorations, the graph (history/graph/graph.h), the tree diff and the
// diff queue and output (diff/), the reference-log walk and the notes
// display.
#pragma once

#include "base/text/text_buf.h"

struct walk_state;
struct commit_rec;

// Shows one commit: 1 when anything was printed, else 0. Flushes standard
// output (a closed pipe ends the program quietly).
int logout_show_commit(walk_state *walk, commit_rec *commit);
// Post-processes and writes the queued diff of the pending entry: 1 when
// it was written, 0 when it held nothing to show.
int logout_emit_commit_diff(walk_state *walk);
// Prints the pending log entry and clears it.
void logout_show_entry(walk_state *walk);
// Each parent's shortest unique abbreviation, each after a blank.
void logout_print_parents(const commit_rec *commit, int abbrev);
// Appends the file name of a patch: without a commit the number alone;
// with one the number, the subject in file-name form and the suffix, the
// part added at most 64 characters long with the suffix.
void logout_patch_file_name(const commit_rec *commit, int number, const char *suffix,
                            text_buf *buffer);
// Prints the mail header lines that precede a commit rendered as mail and
// hands back the subject lead, the text after the subject and whether the
// mail needs 8-bit headers (the texts stay valid until the next call).
void logout_write_mail_headers(walk_state *walk, const commit_rec *commit, const char **subject,
                               const char **after_subject, int *need_8bit);

// The combined diff of a merge against all its parents, the entry owed
// for it printed before the first output.
void cdiff_merge_commit(const commit_rec *commit, int dense, walk_state *walk);

// The fixed texts of an entry.
extern const char logout_commit_label[];
extern const char logout_signoff_label[];
