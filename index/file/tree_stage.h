// Reading a tree object into the staging index at one stage.
//
// The tree's entries (below path patterns, when given) become staged
// entries of the default staging index; a name that would make an unusable
// path is refused. Requires the tree visit (objects/tree/tree.h), the
// staging index and its cached tree (index/file/staging_index.h,
// index/file/cached_tree.h) and base/report/report.h.
#pragma once

struct tree_rec;

// Reads the tree's entries below the patterns into the default staging
// index at the stage: 0, or -1 when the visit fails or an entry cannot be
// staged.
int tree_stage_into_index(tree_rec *tree, int stage, const char *const *patterns);
