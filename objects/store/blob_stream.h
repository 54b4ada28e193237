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
// the platform's threads; the program's output for writing a stream out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"

struct odb_piece_reader;
struct pack_handle;
struct odb_stream;

// A blob of at least this many bytes is large: the commands that can read
// it in pieces do, and new packs store it whole, never as a delta nor as
// the base of one, so that nothing holds it in memory whole.
constexpr unsigned long odb_large_blob_size = 16ul << 20;
// The pieces large content is read and written in.
constexpr size_t odb_stream_piece_size = size_t{256} << 10;

// 1 with *size set when the object to read for id (replacements
// followed) is a large blob that can be read in pieces: a loose file, or a
// pack entry stored whole (a delta is resolved whole anyway). Else 0,
// quietly, missing objects too; the header of a damaged loose file may
// have been reported.
int odb_is_large_blob(const content_id &id, unsigned long *size);

// Opens the object (replacements followed): the stream with *type and *size
// set, or null when it is missing or cannot be read (after a message for a
// damaged copy).
odb_stream *odb_stream_open(const content_id &id, int *type, unsigned long *size);
// Up to size bytes of content into buffer: the count, 0 at the end of a
// sound object, or -1 after an error was reported.
long odb_stream_read(odb_stream *stream, char *buffer, size_t size);
// Reads until size bytes are in buffer or the content ends: the count, or
// -1 after an error was reported. Reading the last byte checks the id.
int64_t odb_stream_read_full(odb_stream *stream, char *buffer, size_t size);
// The next piece of content, in buffers the stream owns: its length with
// *piece pointing at it (valid until the next call), 0 at the end of a
// sound object, or -1 after an error was reported. Every piece but the last
// holds piece_size bytes (the size given on the first call holds for the
// stream). A large object is hashed on a second thread one piece behind
// the reader; the last piece comes only once the whole content matched
// its id. Do not mix with odb_stream_read on one stream.
long odb_stream_next_piece(odb_stream *stream, size_t piece_size, const char **piece);
void odb_stream_close(odb_stream *stream);
// Reads what is left of the stream, so that its size and id are checked,
// and closes it: 0, or -1 after a message naming the damage.
int odb_stream_check_rest(odb_stream *stream);
// Writes what is left of the stream to the program's output
// (base/output/output.h), a piece at a time as each is checked, and
// closes it: 0, or -1 after a message naming the damage (what came before
// it has been written).
int odb_stream_write_out(odb_stream *stream);

// Opens the loose file at path as the object id, without replacement and
// without looking elsewhere, when it holds a large blob: the stream with
// *size set, or null (after a message when its header is damaged).
odb_stream *odb_stream_open_large_loose(const content_id &id, const char *path,
                                        unsigned long *size);

// The same for the entry at offset in pack when it is a large blob stored
// whole (not as a delta).
odb_stream *odb_stream_open_large_packed(const content_id &id, pack_handle *pack,
                                         uint64_t offset, unsigned long *size);

// Sets *reader up to give the object's content (replacements followed) in
// pieces as odb_stream_next_piece does, again from the first byte after a
// restart, with *type set: 0, or -1 after an error naming the object was
// reported (missing or damaged).
int odb_stream_reader_open(const content_id &id, int *type, odb_piece_reader *reader);
