// Binary hunks: file content as compressed base-85 lines.
//
// A hunk turns an old content into a new one. Its first line is a method
// word and the size of the uncompressed data ("literal <size>": the new
// content itself; "delta <size>": a delta of the object store that rebuilds
// the new content from the old). The data follows compressed as one zlib
// stream, in lines of at most 52 bytes: a length character ('A'..'Z' for 1
// to 26 bytes, 'a'..'z' for 27 to 52) and the base-85 text of those bytes
// (base/text/base85.h). An empty line ends the hunk. The delta is chosen
// when it compresses smaller than the literal; a large content (as the
// object store counts it) always goes as a literal, compressed a line at a
// time. Requires zlib, the delta encoder of objects/delta,
// base/text/base85.h and the large-blob size of objects/store/blob_stream.h.
#pragma once

#include <cstddef>
#include <cstdio>

#include "diff/engine/line_diff.h"

// Compressed at the configured level as one finished stream, in a new
// buffer (free() it); its size in *out_size.
unsigned char *diff_deflate_buffer(const void *data, size_t size, size_t *out_size);
// Writes the hunk that turns old_text into new_text, each line after the
// prefix.
void diff_write_binary_hunk(FILE *out, const mem_file *old_text, const mem_file *new_text,
                            const char *prefix);
// The length character of a data line of n bytes (1..52).
char diff_binary_length_char(size_t n);
