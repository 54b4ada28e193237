// The merge rules of tree unpacking.
//
// Each rule gets a path's source index entry in slot 0 and one entry per
// tree in the following slots (null where a tree has no entry), and records
// through index/unpack/unpack.h what the new index holds for the path and
// what the working tree must do. One tree: read a tree over the index,
// keeping the stat data of what is unchanged. Bind: read one tree below a
// prefix, refusing paths the index has. Two trees: move from an old tree to
// a new one, carrying local changes that do not collide. Three-way: merge
// a head and a remote over bases, leaving conflicts as stages 1-3.
// Requires the unpacking engine and the entry checks.
#pragma once

#include "index/unpack/unpack.h"

int unpack_merge_one_tree(staged_entry *const *slots, unpack_settings *settings);
int unpack_merge_bind(staged_entry *const *slots, unpack_settings *settings);
int unpack_merge_two_trees(staged_entry *const *slots, unpack_settings *settings);
int unpack_merge_three_way(staged_entry *const *slots, unpack_settings *settings);
