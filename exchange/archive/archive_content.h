// The content of one archive entry as the walk hands it to a format writer.
//
// Content is either held whole in memory (symbolic-link targets, and files
// that a working-tree conversion or placeholder expansion produced), read
// from the object store in pieces through a buffer the walk owns, or read
// the same way from a file the walk wrote (a large file converted to
// working-tree form, its placeholders expanded), so that a large file
// never sits in memory whole. A writer takes the pieces in order
// with archive_content_next and may start over once with
// archive_content_restart (the zip writer does, to learn a stored entry's
// CRC before its header). Streamed content is checked against its id as it
// passes: damage ends the read with an error after a message. Main thread
// only. Requires the piece reader (objects/store/blob_stream.h) and the
// archive output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"

struct odb_stream;

struct archive_content {
    const char *data;    // the whole content, or null when it streams
    unsigned long size;  // its length in bytes
    unsigned long given; // bytes handed out since the (re)start
    // Streaming: the blob, its open reader and the piece buffer.
    content_id id;
    odb_stream *stream;
    char *buffer;
    size_t buffer_size;
    int file = -1; // or the open file that holds the content, read by position
};

// Content held in memory by the caller (not copied; it must outlive the
// entry).
void archive_content_from_memory(archive_content *content, const char *data, unsigned long size);
// Opens the blob to be read in pieces into buffer: 0 with content->size
// set, or -1 after an error was reported (missing, damaged, or not a blob).
int archive_content_open_blob(archive_content *content, const content_id &id, char *buffer,
                              size_t buffer_size);
// The first size bytes of the file open at fd, read by position in pieces
// into buffer (the file stays the caller's).
void archive_content_from_file(archive_content *content, int fd, unsigned long size,
                               char *buffer, size_t buffer_size);
// The next piece: its length with *piece pointing at it (valid until the
// next call), 0 at the end of the content, -1 after an error was reported.
// Streamed pieces fill the buffer but for the last one, so content no
// larger than the buffer comes in one piece.
long archive_content_next(archive_content *content, const char **piece);
// 1 with the whole content at *data (valid until the next call) when it
// fits in one piece (the content is then used up), 0 when it is larger
// (nothing is read), -1 after an error was reported.
int archive_content_in_one_piece(archive_content *content, const char **data);
// Writes the rest of the content to the archive output
// (exchange/archive/archive_output.h): the bytes written, or -1 after an
// error was reported.
int64_t archive_content_write_out(archive_content *content);
// Back to the first byte: 0, or -1 after an error was reported.
int archive_content_restart(archive_content *content);
// Closes the reader (the buffer stays the caller's).
void archive_content_release(archive_content *content);
