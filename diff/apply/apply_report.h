// What a patch would do, shown without doing it: the change statistics
// with a graph of '+' and '-', the per-file counts (tab-separated, names
// quoted or ended by NUL), and the summary of creations, deletions,
// renames, copies, rewrites and mode changes. Requires base/text/quote.h.
#pragma once

#include "diff/apply/apply_check.h"

void apply_show_stat(const apply_run *run, const patch_list &patches);
void apply_show_counts(const apply_run *run, const patch_list &patches);
void apply_show_summary(const apply_run *run, const patch_list &patches);

// The display width of a name (quoted when it needs quoting).
int apply_name_width(const std::string &name);
