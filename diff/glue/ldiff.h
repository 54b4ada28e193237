// The line-diff glue: what every textual comparison calls.
//
// Runs the line-diff engine (diff/engine/) over two mem_files and hands the
// result on either as whole lines (the first character of each being its
// kind: ' ' context, '-' removed, '+' added, '@' a hunk header, '\\' the
// no-newline marker) or as the line ranges of each hunk. Without context a
// long identical tail is trimmed first, in 1024-byte steps, so that the
// engine's work follows the changed part of the texts. Also: the binary
// test, reading blobs and files into memory, parsing hunk headers and the
// conflict-marker style setting. Requires the engine, the object store
// and its streams,
// base/config and base/report.
#pragma once

#include <cstddef>

#include "diff/engine/line_diff.h"
#include "diff/engine/line_emit.h"
#include "objects/hash/content_id.h"

// Handed each line of the result (its newline included when it has one).
using ldiff_line_fn = void (*)(void *data, const char *line, size_t length);
// Handed each hunk: the unchanged lines it starts with, and where it ends
// in the old and the new text (0-based, exclusive).
using ldiff_range_fn = void (*)(void *data, long same, long old_end, long new_end);

// Trims the common tail (without context) and runs the engine.
int ldiff_run(const mem_file *old_text, const mem_file *new_text, const ldiff_params *params,
              const ldiff_emit_config *config, ldiff_emit_callback *callback);
int ldiff_run_lines(const mem_file *old_text, const mem_file *new_text, ldiff_line_fn fn,
                    void *data, const ldiff_params *params, const ldiff_emit_config *config);
int ldiff_report_change_ranges(const mem_file *old_text, const mem_file *new_text,
                               ldiff_range_fn fn, void *data, const ldiff_params *params,
                               const ldiff_emit_config *config);

// The first bytes of content that say whether it is binary.
constexpr size_t ldiff_binary_probe = 8000;
// 1 when a NUL byte occurs among the first ldiff_binary_probe bytes.
int ldiff_is_binary(const void *data, size_t size);
// The same test over the first bytes of a stored object, read as a stream
// so that a large blob (objects/store/blob_stream.h) is never loaded whole
// for it. Fatal naming the id when it cannot be read.
int ldiff_stored_is_binary(const content_id &id);

// Reads a blob into a new allocation (the zero id: an empty text); any
// other type, or a missing object, is fatal naming the id.
void ldiff_read_blob_buffer(mem_file *out, const content_id &id);
// Reads a file whole into a new allocation (following links). 0, or -1
// after an error naming the path; 4 GiB or more is fatal.
int ldiff_read_file(mem_file *out, const char *path);
// Frees what the two readers allocated.
void ldiff_free_buffer(mem_file *file);

// Reads "@@ -a,b +c,d @@..." (counts default to 1). 0, or -1: silently
// when the closing marker is missing, with an error for other damage.
int ldiff_parse_hunk_header(const char *line, size_t length, long *old_start, long *old_count,
                            long *new_start, long *new_count);

// The configured conflict-marker style: 0 the two sides, 1 also the base.
extern int conflict_style;
// config_fn for the conflict-style key; other keys go on to the default.
int ldiff_conflict_style_config(const char *key, const char *value, void *data);
