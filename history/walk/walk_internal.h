// The walk's own helpers shared between its source files; not for callers
// of the walk. Requires history/walk/walk.h.
#pragma once

#include "history/walk/walk.h"

// Inserts the commit before the first older one (after equal dates),
// starting behind *hint when it is older than the hint's commit; the new
// node becomes the hint when it is older than the hint. hint may be null.
commit_chain *walk_insert_dated(commit_rec *commit, commit_chain **list, commit_chain **hint);
// Removes parents named twice, keeping the first (temporary mark).
void walk_drop_duplicate_parents(commit_rec *commit);
// Compares the trees of a parent and a commit within the walk's path
// limits: 0 same, 1 only additions, 2 only removals, 3 changes, -1 when
// the comparison fails. Stops at the first change.
int walk_compare_trees(walk_state *walk, tree_rec *parent_tree, tree_rec *tree);
// Cherry-pick marking over the list a limiting pass kept: commits whose
// change is found on the other side of a symmetric range are marked shown.
void walk_cherry_pick_marks(walk_state *walk, commit_chain *list);
// Frees the path limits when they are the walk's own, and forgets them.
void walk_drop_path_limits(walk_state *walk);
