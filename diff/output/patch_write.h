// The patch format.
//
// For each pair: a header block (the comparison line, the mode and
// similarity lines, the index line), then a note that binary files differ,
// a complete-rewrite hunk, or the hunks of a line diff with context,
// function names in hunk headers, colours with white-space errors
// highlighted and, on request, a word diff. The patch texts are those of
// diff/output/patch_words.h; the result is read by the usual patch
// programs. Requires the queue, the glue, the drivers, the white-space
// checker and base/text.
#pragma once

#include <cstddef>

#include "base/text/text_buf.h"
#include "diff/glue/ldiff.h"
#include "diff/queue/diff_queue.h"

struct word_diff_state;

struct patch_emit_state {
    int colour;
    const char *labels[2]; // still to be written when labels_pending
    bool labels_pending;
    unsigned ws_rule;
    long blank_old_from;
    long blank_new_from;
    long old_line;
    long new_line;
    int *found_changes;
    text_buf *pending_header;
    diff_settings *settings;
    word_diff_state *word_diff;
};

void diff_pair_write_patch(diff_pair *pair, diff_settings *settings);
void diff_write_builtin(const char *external, const char *name, const char *other,
                        const char *attr_path, diff_side *one, diff_side *two,
                        text_buf *header, diff_settings *settings, diff_pair *pair);

// The text before every output line ("" without a prefix function).
const char *diff_line_prefix(diff_settings *settings);
void diff_emit_line(diff_settings *settings, const char *set, const char *reset, int first,
                    const char *text, size_t length);
void diff_emit_line_text(diff_settings *settings, const char *set, const char *reset,
                         const char *line, size_t length);
void diff_emit_added_line(const char *reset, patch_emit_state *state, const char *text,
                          size_t length);
void diff_emit_rewrite_lines(patch_emit_state *state, int kind, const char *text,
                             size_t length);
void diff_patch_line(void *state, const char *line, size_t length);
long diff_count_trailing_blank(const mem_file *text);
void diff_check_blank_at_end(const mem_file *old_text, const mem_file *new_text,
                             patch_emit_state *state);
// prefix and path joined, quoted as one when either needs it.
char *diff_join_quoted(const char *prefix, const char *path);
