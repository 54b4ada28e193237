// The tree diff: two tree objects compared entry by entry, in tree order.
//
// Every path that differs goes to the producer callbacks of the settings
// (change_fn for a path on both sides, add_remove_fn with '+' or '-' for a
// path on one side; by default they fill the diff queue). The settings'
// path limits (relative to the top of the tree; one ending in '/' stands
// for everything below it) leave out the entries outside them and end the
// walk of a tree once no later entry can match. With diff_flag_recursive
// subtrees are descended into and whole subtrees reported entry by entry;
// diff_flag_tree_in_recursive reports the directories too. A file that
// becomes a directory is a removal and an addition, never a change. With
// diff_flag_quiet the comparison stops at the first difference. With
// diff_flag_follow, a comparison whose only difference is the creation of
// the followed path looks for the path it was renamed or copied from and
// aims the first path limit at it. Ids of commits and tags are peeled to
// their trees; a tree that cannot be read is fatal (status 128). Requires
// the tree reader (objects/tree/tree.h), the diff settings and the queue.
#pragma once

#include <cstddef>

#include "base/text/hex.h"
#include "diff/settings/diff_settings.h"

struct tree_reader;

// Installs the null-terminated path limits (kept, not copied) with their
// lengths; null or an empty list clears them.
void tdiff_set_path_limits(const char **paths, diff_settings *settings);
// Frees the lengths; the paths stay the caller's.
void tdiff_free_path_limits(diff_settings *settings);

// Results of tdiff_match_entry.
constexpr int tdiff_match_rest = 2;    // this entry and every later one are wanted
constexpr int tdiff_match_entry_wanted = 1;
constexpr int tdiff_match_skip = 0;    // not this one; a later one may be
constexpr int tdiff_match_done = -1;   // no later entry can be wanted

// Whether the reader's current entry, below base (base_length bytes,
// ending in '/' unless empty), lies within the limits.
int tdiff_match_entry(const tree_reader *reader, const char *base, size_t base_length,
                      const diff_settings *settings);
// Moves the reader to its next wanted entry, or to its end.
void tdiff_skip_unwanted(tree_reader *reader, const char *base, size_t base_length,
                         const diff_settings *settings);
// Compares what is left of two readers below base: 0.
int tdiff_compare_readers(tree_reader *old_reader, tree_reader *new_reader, const char *base,
                          diff_settings *settings);
// Reports the reader's current entry as added ('+') or removed ('-'), a
// directory entry by entry when recursive.
void tdiff_report_entry(diff_settings *settings, int add_remove, const tree_reader *reader,
                        const char *base, size_t base_length);
// Compares the trees of two ids below base: 0.
int tdiff_trees(const content_id &old_id, const content_id &new_id, const char *base,
                diff_settings *settings);
// Reports every entry of the tree as added: 0.
int tdiff_against_empty_tree(const content_id &id, const char *base, diff_settings *settings);
