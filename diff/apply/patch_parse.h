// Reading patch texts into file_patch records.
//
// Two header forms are read: the extended header that vok's own diff
// writes (a comparison line, then mode, rename, copy, similarity and index
// lines) and the plain unified header of an old-side and a new-side name
// line. Names are unquoted, stripped of leading components, put under the
// root prefix and squeezed of doubled '/'. Hunk headers and bodies are
// checked and counted; binary data is handed to diff/apply/binary_hunk.h.
// Structural faults of the text are fatal with the input line number.
// Nothing is written here. Requires base/text/quote.h, base/report and
// diff/whitespace/ws_check.h.
#pragma once

#include <cstddef>
#include <string>

#include "diff/apply/patch_record.h"

// Bytes of the buffer taken by the next file's patch (from the buffer's
// start through its last hunk), or -1 when no further header is found. The
// buffer is followed by at least 16 zero bytes.
long patch_parse_next(apply_run *run, const char *buffer, size_t size, file_patch *patch);

// Turns a parsed patch around, for applying it in reverse: names, modes,
// creation and deletion, line counts, ids and the ranges of text hunks.
void patch_swap_sides(file_patch *patch);

// The offset just past a hunk header's closing text, or -1. The counts of
// a range without one are 1.
long patch_parse_hunk_header(const char *line, size_t length, patch_hunk *hunk);

// 1 when the text is the null-device name followed by white space.
int patch_is_null_device(const char *text);

// The name on a line: quoted or plain, with strip components removed and
// the root prefix in front; an empty text when there is none. terminator
// bits: 1 a blank ends a plain name, 2 a tab does.
std::string patch_take_name(const apply_run *run, const char *line, const std::string &fallback,
                            int strip, int terminator);

// 1 when the time stamp after a name (the text after the line's last tab)
// is the epoch's first instant in its zone, which marks a side that does
// not exist.
int patch_time_is_zero(const char *text, size_t length);
