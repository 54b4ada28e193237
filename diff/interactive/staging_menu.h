// The menu of the interactive staging program.
//
// It lists the paths within the path limits that have changes, numbered,
// each with its staged change (the head against the index) and its
// unstaged one (the index against the work tree), as "+added/-removed"
// lines, "binary" or "unchanged"; then it reads commands, by number or by
// a beginning of their name:
//   status         list the paths again
//   update         stage the work tree's content of chosen paths (a file
//                  that is gone leaves the index)
//   revert         set chosen paths of the index back to the head's
//                  version (a path the head lacks leaves the index)
//   add untracked  stage chosen untracked files (ignored ones are not
//                  offered)
//   patch          choose hunks of chosen paths to stage, as the patch mode
//                  does (diff/interactive/patch_session.h)
//   diff           show the staged changes of chosen paths
//   quit, help
// Each of those that chooses paths shows a numbered list whose prompt takes
// choices (diff/interactive/item_choice.h) until an empty line, then works
// on the chosen paths. The end of the input ends a list as an empty line
// does, and the menu as quit does. The index is changed under its lock.
// Requires the comparisons, the hunk model, the patch mode, the staging
// index, the entry staging of index/entry, the working-tree scan and the
// tree lookup of objects/tree.
#pragma once

// Runs the menu on the path limits (null-terminated prefixes, or null for
// everything): 0, or 1 when hunks chosen in the patch command did not
// apply.
int staging_menu_run(const char *const *limits, bool colour);
