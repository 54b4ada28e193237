// The branch comparison: the commits of a branch that are not in its
// upstream, each marked '-' when an equivalent change (the same patch
// identity) is already upstream and '+' when it is not; -v adds the
// subject. The upstream defaults to the current branch's configured one.
#pragma once

struct walk_state;
struct patchid_table;

int branchcmp_command(int argc, const char **argv, const char *prefix);
// Fills the table with the patch identities of the upstream side of a walk
// holding exactly two pending ends, one of them excluded.
void patchid_collect_upstream(walk_state *walk, patchid_table *table, const char *prefix);
// Queues the commit a revision names with the marks: 0, or -1 when the text
// names no commit.
int walk_add_commit_named(const char *text, walk_state *walk, unsigned marks);
