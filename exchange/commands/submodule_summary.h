// vok submodule summary: the commits the changed links moved by.
//
// Two sides of the links are compared: a commit (HEAD unless another is
// named) and the index with --cached, the index and the work tree with
// --files, the commit and the work tree otherwise. On the work tree's side
// a link stands for the head of the nested repository checked out at its
// path; a link with none there is left out. Each link that differs gets
// the summary of index/sublink (its header and the commits of both sides,
// newest first, at most --summary-limit of them; -1 is no limit). With
// --for-status the lines are comment lines under a title, as the long
// status shows them. Requires the staging index, index/sublink and the
// revision parser.
#pragma once

// argv[0] is the sub-command word. 0; bad arguments exit with 129.
int nested_summary_command(int argc, const char **argv, const char *prefix);
