// The branch graph command: up to 25 branches, tags, remote-tracking
// references or reference-log entries side by side, one header line per
// revision and then one line per commit with a column per revision that
// marks whether the revision reaches it ('*' the current branch, '+'
// another, '-' a merge). It runs its own walk by commit date with one mark
// bit per revision, names each commit after the nearest revision
// (name~n, name^k), and can instead print only the best common ancestors
// or only the revisions that no other one reaches. Requires the object
// records and commit lists, revision names, the reference store and logs,
// the one-line commit format and colours.
#pragma once

int branch_graph_command(int argc, const char **argv, const char *prefix);
