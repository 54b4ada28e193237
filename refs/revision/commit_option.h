// Naming commits for the options that collect them: the namer that the
// program installs at start-up for opt_cb_commit_chain
// (base/options/commit_chain_option.h). It resolves a revision name, peels
// tags down to the commit and pushes the commit onto the chain; a name that
// does not resolve, or an object that is no commit, is reported. Requires
// revision names and commits.
#pragma once

// name: a revision name; chain: a commit_chain **. 0, or -1 after an error.
int revname_push_named_commit(const char *name, void *chain);
