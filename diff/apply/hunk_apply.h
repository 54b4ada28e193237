// Applying the text hunks of one file patch to the file's old content.
//
// The content is held as a table of lines (pointer, length, a 24-bit hash
// of the bytes that are not white space, a flag byte) kept in a gap buffer,
// so that a hunk replaces its lines where the gap stands and moving on to
// the next hunk costs only the lines between them: applying many hunks to
// a large file does not copy the file per hunk. Each hunk becomes a
// preimage and a postimage; the preimage is looked for near the place the
// hunk names, walking outwards (forwards first), comparing hashes before
// bytes, optionally ignoring white space or comparing the fixed forms of
// lines, and with its context cut step by step down to the minimum the run
// allows. A hunk that fits nowhere fails the patch, or is marked rejected
// when rejects are kept. Requires diff/whitespace/ws_check.h and
// base/report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "diff/apply/patch_record.h"

// The hash of a line: hash * 3 + byte over the bytes that are not white
// space, low 24 bits kept.
uint32_t hunk_line_hash(const char *line, size_t length);

// Applies the hunks of a text patch to the old content (size bytes, kept
// by the caller until the call returns): 0 with the result in the patch,
// or -1 (reported).
int hunks_apply(apply_run *run, file_patch *patch, const char *old, size_t size);
