// The recursive merge strategy as a command: merges a head and one other
// commit against the given bases (or their merge bases) into the index and
// the working tree. Invoked as merge-subtree, the trees are first shifted
// to line up with the head by matching. Exit 0 clean, 1 conflicts, 128 on
// errors.
#pragma once

int recursive_strategy_command(int argc, const char **argv, const char *prefix);
