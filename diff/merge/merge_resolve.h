// The merge of two trees by the three-way read alone.
//
// The trees are read into the default staging index over all their bases
// at once with the three-way rule, which settles the removals it can, and
// every path left unmerged is decided by the per-path merge that the
// recursive merge uses (content merges through the file merge drivers,
// delete/modify, add/add, directory/file clashes), with no renames looked
// for and no virtual ancestor made. The working tree follows unless the
// settings ask for the index alone (merge_opt_index_only). Requires the
// building blocks of diff/merge/merge_recursive.h and the staging index.
#pragma once

struct merge_settings;
struct tree_rec;

// Merges head and merge over the bases (none: the empty tree stands in;
// at most six). 1 clean, 0 conflicts (left as stages 1-3 in the index and,
// with the working tree, as the recursive merge writes them), -1 when the
// three-way read refused, nothing changed (reported: local changes or
// untracked files in the way, too many bases).
int merge_resolve_trees(merge_settings *settings, int base_count, tree_rec *const *bases,
                        tree_rec *head, tree_rec *merge);
