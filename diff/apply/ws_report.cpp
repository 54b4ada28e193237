// Counting and showing white-space errors of patch lines.
#include "diff/apply/ws_report.h"

#include <cstdlib>

#include "base/report/report.h"
#include "diff/whitespace/ws_check.h"

void ws_check_line(apply_run *run, const file_patch *patch, const char *line, size_t length)
{
    unsigned errors = ws_line_errors(line, length, patch->ws_rules);
    if (!errors)
        return;
    // Counted once per line, however many error bits it has, and before either return below, so
    // hidden errors count too: with a limit of 5 the sixth line makes this 6 and is not shown.
    run->ws_errors++;
    if (run->ws_action == ws_act_nowarn)
        return;
    if (run->ws_report_limit && run->ws_errors > run->ws_report_limit)
        return;
    // The message format adds no newline of its own, so the line's is dropped.
    size_t shown = length;
    if (shown && line[shown - 1] == '\n')
        shown--;
    char *what = ws_error_text(errors);
    report_warning("%s:%d: %s.\n%.*s", run->display_name.c_str(), run->line_no, what,
                   static_cast<int>(shown), line);
    free(what);
}
