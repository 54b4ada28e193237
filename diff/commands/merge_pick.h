// Reverting and re-applying commits: one engine behind the revert and
// cherry-pick commands. Each named commit (a range is walked, oldest first
// for re-applying) is merged three ways into the head: for re-applying the
// base is the commit's parent and the merged side the commit, for
// reverting the other way round. The result is left in the index and the
// working tree with a prepared message, then recorded by the commit
// command unless told otherwise; conflicts stop the run with advice.
// Merge commits need the parent to compare with (the mainline). Requires
// the recursive tree merge, the commit walk, the index and child commands.
#pragma once

#include "base/text/text_buf.h"

struct tree_rec;

constexpr int merge_pick_revert = 0;
constexpr int merge_pick_reapply = 1;

// Parses the options and revisions of the command and picks every commit:
// 0, or the first non-zero result of a pick.
int merge_pick_run(int action, int argc, const char **argv, const char *prefix);

// Writes the text whole under the path's lock (failures fatal) and frees
// it.
void merge_write_message_file(text_buf *text, const char *path);

// The empty tree, registered in memory (nothing is written).
tree_rec *merge_empty_tree_make();
