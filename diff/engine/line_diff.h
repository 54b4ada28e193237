// The line-diff engine.
//
// Compares two in-memory texts line by line and finds a short edit script:
// the lines of the old text to remove and the lines of the new text to add.
// Lines end at '\n'; a last line may lack it, and then it differs from the
// same line with one. The white-space flags decide which lines compare
// equal. The method: every line is hashed and put in an equivalence class;
// the common prefix and suffix are set aside; lines whose class never
// occurs in the other text are changes and are taken out before the search;
// the rest is compared with the O((N+M)D) middle-snake search in linear
// space, which gives up on a region after a cost limit and splits it at the
// best point reached (the script stays correct, only longer). The changes
// are then slid to natural boundaries: a change inside a run of repeated
// lines is shown at the end of the run, aligned with a change of the other
// text when it can be, and otherwise placed so that blank lines stay
// outside it. With ldiff_patience, lines that occur once in both texts are
// matched first and the gaps between them searched as above.
//
// The unified-diff text of a script is made by diff/engine/line_emit.h.
// Requires base/report/memory.h only.
#pragma once

#include <cstddef>
#include <cstdint>

// An in-memory text; the holder owns the bytes.
struct mem_file {
    const char *data;
    size_t size;
};

// Engine flags (the line_diff_flags of the diff settings).
constexpr unsigned ldiff_ignore_ws = 0x04;        // white space never counts
constexpr unsigned ldiff_ignore_ws_change = 0x08; // runs of white space count as one blank; none at the end
constexpr unsigned ldiff_ignore_ws_at_eol = 0x10; // white space before the line end does not count
constexpr unsigned ldiff_patience = 0x20;         // anchor the search on lines unique to both texts
constexpr unsigned ldiff_ws_flags = ldiff_ignore_ws | ldiff_ignore_ws_change | ldiff_ignore_ws_at_eol;

struct ldiff_params {
    unsigned flags;
};

// One change of a script: old_count lines removed at old_start and
// new_count lines added at new_start (0-based line numbers). Both starts
// are the position of the change in its text, so for a pure insertion
// old_start is the old line before which the lines go.
struct ldiff_change {
    ldiff_change *next;
    long old_start;
    long new_start;
    long old_count;
    long new_count;
};

// One line of a text as the engine sees it.
struct ldiff_line {
    const char *start;
    size_t length; // the newline included when there is one
};

// A text cut into lines.
struct ldiff_lines {
    ldiff_line *lines;
    long count;
};

// Cuts a text into lines (a new array; free with ldiff_lines_free).
void ldiff_lines_split(const mem_file *text, ldiff_lines *out);
void ldiff_lines_free(ldiff_lines *lines);

// Whether two lines compare equal under the white-space flags.
bool ldiff_lines_equal(const ldiff_line &a, const ldiff_line &b, unsigned flags);

// Computes the edit script of two texts already cut into lines: a new list
// in text order (null when the texts are equal). Never fails.
ldiff_change *ldiff_compute(const ldiff_lines *old_lines, const ldiff_lines *new_lines,
                            const ldiff_params *params);

void ldiff_free_script(ldiff_change *script);

// The regions bigger than this many edit steps are split at the best point
// found instead of the middle of an optimal path; exposed for tests.
long ldiff_cost_limit(long old_count, long new_count);
