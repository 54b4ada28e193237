// Reporting the command-line path patterns that matched nothing.
//
// Commands that list or change paths by pattern collect, per pattern, the
// best kind of match it reached (the seen bytes of ign_pathlist_best_match,
// index/worktree/dir_scan.h); afterwards every pattern that reached none is
// an error, unless the same text was given again and that copy matched.
// Requires base/report/report.h.
#pragma once

#include <cstddef>

// Reports each unmatched pattern (shown after its first prefix_length
// bytes): the number reported.
int idx_report_unmatched_patterns(const unsigned char *seen, const char *const *patterns,
                                  size_t prefix_length);
