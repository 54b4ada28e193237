// The tree listing command: lists the entries of one tree (or of the tree of
// a commit or tag) one line each: mode, type word, id (abbreviated when
// asked), with the long form the blob's size, then a tab and the path.
// Options recurse into subdirectories, list only directories or also the
// directories passed through, show names only, end lines with NUL instead
// of newline (paths are then never quoted) and limit the listing by path
// patterns. Run from a subdirectory of the work tree, only entries below it
// are listed, with paths relative to it, unless full names or the full tree
// are asked for. Requires the option parser, revision names
// (refs/revision/revision.h), the tree visit (objects/tree/tree.h), the object store,
// C-quoting and the repository set-up (base/repo/setup.h).
#pragma once

int tree_list_command(int argc, const char **argv, const char *prefix);
