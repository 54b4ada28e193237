// Breaking rewrites apart, and joining the halves again.
//
// A modified file whose old content is mostly gone is a rewrite. The break
// stage measures, for each modified pair of regular files, the share of
// the old side's bytes that the new side no longer has (its dissimilarity,
// from the two content signatures) and splits every pair at or above the
// break score into a removal pair and an addition pair, so that rename
// detection can use the old content as a source and the new path as a
// destination. The re-join stage puts the halves that no rename used back
// into one modified pair; its score keeps the dissimilarity when that is
// at least the merge-back score (a complete rewrite, shown as such), and
// is 0 otherwise. A pair whose old content went to another path but whose
// new half was not claimed is joined too, and the moves of its old content
// count as copies, since the path still exists.
//
// The packed scores are those of the -B option: the break score in the
// low 16 bits, the merge-back score in the high 16 bits, 0 meaning the
// defaults below. Both stages work on pending_diff_queue and must run in
// the same post-processing. Requires diff/queue and
// diff/queue/content_signature.h.
#pragma once

#include "diff/queue/diff_queue.h"

constexpr unsigned diff_break_default_score = diff_max_score / 2;         // 50 %
constexpr unsigned diff_merge_back_default_score = diff_max_score * 3 / 5; // 60 %

// The share of one's bytes missing from two, 0-60000; -1 when the pair is
// no candidate (not two regular files with content, or
// the same content).
int diff_break_dissimilarity(diff_pair *pair);
void diff_break_pairs(int packed_scores);
// The old side that the break stage split from this new side, or null.
const diff_side *diff_break_partner(const diff_side *new_side);
void diff_rejoin_pairs();
