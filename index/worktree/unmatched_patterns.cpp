// Reporting unmatched path patterns.
#include "index/worktree/unmatched_patterns.h"

#include <cstring>

#include "base/report/report.h"

int idx_report_unmatched_patterns(const unsigned char *seen, const char *const *patterns,
                                  size_t prefix_length)
{
    if (!patterns || !seen)
        return 0;
    int reported = 0;
    for (size_t i = 0; patterns[i]; i++) {
        if (seen[i])
            continue;
        bool matched_elsewhere = false;
        // With "a" given twice and seen bytes 0 and 1, the first copy is excused by the second. If
        // both are 0, each is reported and counted.
        for (size_t j = 0; patterns[j] && !matched_elsewhere; j++)
            matched_elsewhere = j != i && seen[j] && !strcmp(patterns[i], patterns[j]);
        if (matched_elsewhere)
            continue;
        const char *shown = patterns[i];
        // A pattern shorter than the prefix is shown whole, since skipping would pass its end;
        // "sub/f" with 4 shows "f".
        if (strlen(shown) >= prefix_length)
            shown += prefix_length;
        report_error("pathspec '%s' did not match any file(s) known to vok", shown);
        reported++;
    }
    return reported;
}
