// The option callback that names commits: each use resolves its argument
// (the head when none is attached) and pushes the commit onto the chain
// the option's value points at (a commit_chain *, null at first), for the
// commands that keep only what contains one of the commits. A name that
// does not resolve, or an object that is no commit after peeling tags, is
// reported and fails the option. Requires the option parser, revision
// names and commits.
#pragma once

struct opt_desc;

int revname_opt_commit_chain(const opt_desc *option, const char *argument, int unset);
