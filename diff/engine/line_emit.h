// Unified-diff text of an edit script.
//
// Runs the line-diff engine (diff/engine/line_diff.h) over two texts and
// hands out the result one line at a time: for each hunk a header with the
// two ranges (and, when asked, the nearest function line at or before the
// hunk in the old text; without a finder, the nearest line that begins
// with a letter, '_' or '$'), context lines (' ', taken from the old text),
// removed lines ('-') and added lines ('+'). A last line without a newline
// is handed out without one and followed by the no-newline marker line.
// Changes closer than 2 x context + inter-hunk lines share a hunk. A caller
// that wants the script itself installs a hunk function, which gets the
// script instead of text. Requires diff/engine/line_diff.h and
// diff/output/patch_words.h.
#pragma once

#include <cstddef>

#include "diff/engine/line_diff.h"

// One piece of an output line.
struct ldiff_chunk {
    const char *data;
    size_t size;
};

// Receives one line per call, as the chunks that make it up. 0, or
// negative to stop.
struct ldiff_emit_callback {
    void *data;
    int (*output)(void *data, const ldiff_chunk *chunks, int count);
};

// Finds the function name of a line: its length in out (at most capacity
// bytes), or -1 when the line is no function line.
using ldiff_find_function_fn = long (*)(const char *line, size_t length, char *out,
                                        size_t capacity, void *data);

struct ldiff_emit_config;

// Gets the whole script in place of text.
using ldiff_hunk_fn = int (*)(ldiff_change *script, ldiff_emit_callback *callback,
                              const ldiff_emit_config *config);

constexpr unsigned ldiff_emit_function_names = 0x1;

struct ldiff_emit_config {
    long context = 3;
    long inter_hunk = 0;
    unsigned emit_flags = 0;
    ldiff_find_function_fn find_function = nullptr;
    void *find_function_data = nullptr;
    ldiff_hunk_fn hunk_function = nullptr;
};

// Compares the texts and emits the result. 0, or the first negative
// result of the callback.
int ldiff_engine_run(const mem_file *old_text, const mem_file *new_text,
                     const ldiff_params *params, const ldiff_emit_config *config,
                     ldiff_emit_callback *callback);

// The last change of the hunk that begins with first.
ldiff_change *ldiff_next_group(ldiff_change *first, const ldiff_emit_config *config);

// The unified text of a script over texts already cut into lines.
int ldiff_emit_script(const ldiff_lines *old_lines, const ldiff_lines *new_lines,
                      ldiff_change *script, const ldiff_emit_config *config,
                      ldiff_emit_callback *callback);
