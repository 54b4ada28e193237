// Overlaying a tree on the staging index for listings.
//
// The tree's entries below a directory become stage-1 entries beside the
// index's own, so that a listing shows what the index would hold on top of
// the tree; entries the index already holds at stage 0 with the same path
// hide the tree's (they get the update mark, idx_flag_update). Conflict
// stages of the index move to stage 3 first, out of the tree's way. The
// result is for reading only: it is never written back. Tree names that
// would make unusable paths are refused. Requires the staging index,
// revision names, the tree visit (objects/tree/tree.h) and
// base/report/report.h.
#pragma once

// Overlays the tree that tree_name names on default_staging_index, below
// prefix (null or empty: everything). A name that does not resolve to a
// tree, and a tree that cannot be read, are fatal.
void idx_overlay_tree(const char *tree_name, const char *prefix);
