// The combined diff: one result against several parents at once.
//
// A merge commit's tree, or a conflicted working-tree file, is compared
// with every parent. Only paths that differ from every parent are shown.
// Each result line is compared with each parent line by line; every output
// line carries one column per parent ('+' where the line was added
// relative to that parent, '-' for a line that parent had and the result
// lost), and lines removed identically from several parents are shown
// once. In dense mode a hunk in which the result simply took one parent's
// side is left out. The raw, name-only and name-status forms list each
// path with every parent's mode, id and status.
//
// The caller hands its diff settings (formats, colour, context, prefixes,
// terminator, abbreviation) and, when a log entry is still owed for the
// commit, a routine that prints it right before the first output.
// Requires the tree diff, the queue and the output driver, the line-diff
// engine, the object store and, for working-tree results, the content
// conversion of index/convert.
#pragma once

#include "base/text/hex.h"

struct diff_settings;

// One parent's side of a combined path.
struct cdiff_parent {
    char status;
    unsigned mode;
    content_id id;
};

// One path that differs from every parent. A result id of all zeros
// stands for the working-tree file.
struct combined_path {
    combined_path *next;
    size_t path_length; // 0 once the path is dropped
    char *path;
    unsigned mode;
    content_id id;
    cdiff_parent parents[1]; // one per parent, allocated behind the record
};

// What the caller lends a combined diff.
struct cdiff_caller {
    diff_settings *settings;
    // Prints the log entry the caller still owes, if any, and says whether
    // it printed one; null when none is owed.
    bool (*show_entry)(void *data);
    void *data;
};

// A new record for a path and n parents, every parent side zeroed.
combined_path *cdiff_path_new(const char *path, int parents);
void cdiff_path_free(combined_path *path);
// Compares the result tree with each parent's tree and shows the paths
// that differ from all of them.
void cdiff_compare_trees(const content_id &result, const content_id *parents, int parent_count,
                         int dense, cdiff_caller *caller);
// Shows one path: the raw forms when any of raw, name-only or name-status
// is asked, else the patch when it is asked; nothing for a dropped path.
void cdiff_show_path(combined_path *path, int parent_count, int dense, cdiff_caller *caller);
