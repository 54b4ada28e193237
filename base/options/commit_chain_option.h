// The option callback that collects commits.
//
// opt_cb_commit_chain takes its argument, or without one the text that the
// option's default value points at (the tables give "HEAD"), as the name of
// a commit and adds that commit to the commit_chain that the option's value
// points at (a commit_chain *, null at first); a repeated option adds one
// commit each time. Naming commits needs the revision names and the object
// store, which sit above the option parser, so the program installs the
// service that does it at start-up (opt_set_commit_namer); until then the
// callback reports that no commit can be named. Requires the option parser
// and base/report/report.h.
#pragma once

struct opt_desc;

// Resolves name to a commit and pushes it onto the chain (a commit_chain **):
// 0, or -1 after reporting why not.
using opt_commit_namer_fn = int (*)(const char *name, void *chain);

void opt_set_commit_namer(opt_commit_namer_fn namer);

// The callback: -1 for the negated form and for no name at all (with no
// default); otherwise the namer's result.
int opt_cb_commit_chain(const opt_desc *option, const char *argument, int unset);
