// The depth part of the integrity check: which trees hold a directory
// deeper than tree readers go (tree_directory_too_deep, objects/tree/tree.h).
//
// The check notes the directory entries of every tree it checks; once all
// are checked, the deepest level and the longest directory path inside
// each noted tree are worked out, every tree once and without recursion,
// so that a hostile nesting costs neither stack nor repeated work. A tree
// holding a directory too deep is an object problem, reported unless a
// tree that is too deep as well holds it: the reports name the trees at
// the top of too-deep nesting, the ones that commits and other roots name. Single-threaded
// program-wide state. Requires the object table, the tree reader and the
// reports of the integrity check (objects/check/integrity.h).
#pragma once

#include "objects/check/integrity.h"

// Notes the directory entries of the tree, whose content must be loaded;
// a tree whose content does not decode is passed over.
void integ_note_tree_dirs(tree_rec *tree);
// Reports each noted tree that nests too deeply and that no such tree
// holds ("error in tree <id>: nests too deeply", error bit 1), in the
// order of their ids, and forgets what was noted.
void integ_report_deep_trees(integ_state *state);
