// The tree-merge display: shows how three trees (base, ours, theirs) would
// merge, path by path, without touching the index or the working tree.
// Each path that does not merge trivially gets an explanation line, one
// line per version (stage word, mode, id, path), and the line diff from
// our version to the merged text. Requires the tree reader's parallel walk
// (objects/tree/tree.h), the blob merge (diff/merge/blob_merge.h) and the
// line-diff glue.
#pragma once

int tree_merge_show_command(int argc, const char **argv, const char *prefix);
