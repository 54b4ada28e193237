// The resolve strategy as a command: merges a head and one other commit
// over the given bases by the three-way read of the trees and the merge of
// each path left unmerged, without looking for renames
// (diff/merge/merge_resolve.h). Conflicts stay in the index as stages 1-3
// and in the working tree as the recursive merge writes them. Exit 0 clean,
// 1 conflicts, 2 when it cannot handle the merge (more than one other
// commit, an unmerged index, local changes or untracked files in the way:
// nothing is changed then), 128 on errors.
#pragma once

int resolve_strategy_command(int argc, const char **argv, const char *prefix);
