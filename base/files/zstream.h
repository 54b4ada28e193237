// zlib inflate streams with vok's error handling.
//
// Running out of memory or a library mismatch is fatal; corrupt data is
// reported and its status returned for the caller to decide. Requires zlib.
#pragma once

#include <zlib.h>

void zstream_inflate_begin(z_stream *stream);
// The library's status; Z_OK, Z_STREAM_END and Z_BUF_ERROR return quietly.
int zstream_inflate(z_stream *stream, int flush);
void zstream_inflate_end(z_stream *stream);
