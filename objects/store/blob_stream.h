// Reading an object's content in pieces, so that a large blob never sits in
// memory whole.
//
// A loose file is read and inflated a piece at a time, and so is a packed
// object stored whole; a packed delta (and an object held in memory) is
// resolved whole, as the store does, and then handed out in pieces. The
// content is checked against its id as it passes: a stream that ends early
// or late, a size other than the header's, or content of another id ends the
// read with an error, never with silently wrong bytes. Requires zlib, the
// object store (objects/store/object_store.h), the pack reader, SHA-1 and
// the platform's threads.
#pragma once

#include <cstddef>

#include "base/text/hex.h"

struct odb_stream;

// Opens the object (replacements followed): the stream with *type and *size
// set, or null when it is missing or cannot be read (after a message for a
// damaged copy).
odb_stream *odb_stream_open(const content_id &id, int *type, unsigned long *size);
// Up to size bytes of content into buffer: the count, 0 at the end of a
// sound object, or -1 after an error was reported.
long odb_stream_read(odb_stream *stream, char *buffer, size_t size);
// The next piece of content, in buffers the stream owns: its length with
// *piece pointing at it (valid until the next call), 0 at the end of a
// sound object, or -1 after an error was reported. Every piece but the last
// holds piece_size bytes (the size given on the first call holds for the
// stream). A large object is hashed on a second thread one piece behind
// the reader; the last piece comes only once the whole content matched
// its id. Do not mix with odb_stream_read on one stream.
long odb_stream_next_piece(odb_stream *stream, size_t piece_size, const char **piece);
void odb_stream_close(odb_stream *stream);
