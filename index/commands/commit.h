// The commit command: records the staging index (after staging the changes
// of tracked files with -a, or the named paths alone) as a new commit on
// the current branch, with a message from -m, -F, a reused commit (-C, -c),
// a template or the editor, tidied by the clean-up mode; the hooks before
// the commit, for the message and after it; merges take the parents left
// by the merge machinery, --amend rewrites the previous commit. The
// objects are written before the head moves, under its lock with its log
// line. A dry run (or a status-format option) shows the status instead.
#pragma once

int commit_command(int argc, const char **argv, const char *prefix);
