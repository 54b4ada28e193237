// Pruning unreachable objects: removes the loose objects of the own object
// directory that nothing reaches (from the references, their logs, the
// staging index and the objects named) and that are older than the expiry,
// then loose copies of packed objects and stale temporary object files. A
// dry run prints what it would remove and removes nothing. Requires the
// reachability marking (history/reach/reach_roots.h), the loose scan and
// prune-packed's scan.
#pragma once

int prune_command(int argc, const char **argv, const char *prefix);
