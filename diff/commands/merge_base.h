// The common-ancestors command: the merge bases of a commit against others,
// the joint merge bases of several heads, or the heads that no other head
// reaches. Also the lookup of a commit named on a merge command line.
// Requires objects/commit/commit.h and refs/revision/revision.h.
#pragma once

struct commit_rec;

// The commit a command-line name gives; fatal when the name is not a valid
// object or does not name a commit (tags are peeled).
commit_rec *merge_commit_from_arg(const char *name);
int common_ancestors_command(int argc, const char **argv, const char *prefix);
