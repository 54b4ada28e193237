// The octopus strategy as a command: merges several commits into the head
// one after another, each onto the result of the ones before it, every
// step by the three-way read and per-path merge of the resolve strategy
// over the merge bases of that commit and the commits merged so far (the
// bases given are not used; a commit already contained is skipped; while only fast-forwards were
// needed, a commit that contains the result is taken whole). The steps
// work in the index alone; only when every one of them is clean do the
// index and the working tree move from the head to the result, local
// changes that do not collide staying. A step with conflicts refuses the
// whole merge, changing nothing: the user merges fewer heads at a time. One
// other commit alone is merged as the resolve strategy does. Exit 0 clean,
// 2 when it cannot handle the merge (a conflicting step, an index that does
// not match the head, local changes in the way), 128 on errors.
#pragma once

int octopus_strategy_command(int argc, const char **argv, const char *prefix);
