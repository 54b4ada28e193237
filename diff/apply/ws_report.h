// White-space errors of patch lines: counting and reporting.
//
// Every added line (removed line, when the patch is applied in reverse) is
// checked with the rules of its path; each error is counted in the run,
// and the first errors up to the report limit (0: no limit) are shown with
// the input's name and line number. Requires diff/whitespace/ws_check.h.
#pragma once

#include <cstddef>

#include "diff/apply/patch_record.h"

// Checks one line (its marker byte left out, its newline kept or not).
void ws_check_line(apply_run *run, const file_patch *patch, const char *line, size_t length);
