// Nested-repository links: reading the nested repository's objects, the
// summary of a link's history for diffs (the first-parent lines of both
// sides down to their merge bases, newest first), and merging a link that
// changed on both sides when one side contains the other.
//
// The nested repository's object directory is added as an alternate object
// store of the running process, so that its commits can be loaded and
// walked. A link merge takes the side that contains the other; otherwise
// it keeps ours and warns with the reason. Requires the object store's
// alternates, commits and their ancestry, and the repository set-up (the
// link file of a nested repository).
#pragma once

#include <cstdio>

#include "base/text/hex.h"

struct commit_rec;
struct object_vector;

// Adds the object store of the nested repository at path: 0 / -1.
int sublink_add_object_store(const char *path);
// How a summary is laid out: the text that starts every line, the prefix
// of the commits only the old side holds and of those of the new side, the
// text after each commit, and the number of commit lines at most (-1: all).
struct sublink_summary_layout {
    const char *line_start;
    const char *left_prefix;
    const char *right_prefix;
    const char *line_end;
    int limit;
};
// Prints the header line of the change and one line per commit, newest
// first. worktree_state 1: untracked content, 2: modified content.
void sublink_print_summary(FILE *stream, const char *path, const content_id &old_id,
                           const content_id &new_id, unsigned worktree_state,
                           const sublink_summary_layout &layout);
// 1 merged (*result set), 0 not merged (*result = ours). When neither side
// contains the other, merges of the nested repository that contain both are
// named as a hint.
int sublink_try_merge(content_id *result, const char *path, const content_id &base,
                      const content_id &ours, const content_id &theirs);
// The merges reachable from the nested repository's references that
// descend from ours and contain theirs, less those that contain another
// such merge, newest first: their number, appended to result.
int sublink_find_merge_candidates(object_vector *result, const char *path, commit_rec *ours,
                                  commit_rec *theirs);
// One line naming the commit on the error stream.
void sublink_print_candidate(commit_rec *commit);
