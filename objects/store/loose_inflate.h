// Inflating a loose object file into its content.
//
// The one decoder of whole loose files: it takes the file's bytes from
// memory, or from an open file read a piece at a time so that a large
// object's compressed bytes are never held beside its content (the peak is
// the content and a piece). It knows both file forms (a zlib stream of a
// text header and the content, and the older form of a packed entry header
// before the content's stream), bounds the header's size against the
// file's, and tells a damaged stream, one that ends early or one followed
// by more bytes. Read quietly it touches no shared state, reports nothing,
// is never fatal and allocates with plain malloc, for worker threads.
// Requires zlib, the platform's file calls and base/report.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zlib.h>

struct content_id;

// How a loose file is read.
struct loose_reading {
    // The object named in messages; null reads quietly.
    const content_id *reported;
    // Content larger than this is refused (quietly: it is for the caller
    // to read another way).
    unsigned long largest;
    // A file of fewer bytes is read whole and then inflated, which is the
    // faster way for small files; a larger one is inflated as it is read.
    size_t whole_below;
    // Bytes read from the file per step of a piecewise read.
    size_t piece;
};

// Whole reads below 1 MiB of compressed bytes, pieces of 256 KiB above.
constexpr size_t loose_whole_read_below = size_t(1) << 20;
constexpr size_t loose_read_piece = size_t(256) << 10;

// The content (NUL-terminated, one byte past *size) of the loose file held
// in memory, with *type and *size; null after a message when it is
// corrupt.
void *loose_inflate_memory(const void *file, size_t file_size, const loose_reading &reading,
                           int *type, unsigned long *size);

// The content of the open loose file fd of file_size bytes, read from its
// current offset (path names it in messages); null after a message when it
// cannot be read or is corrupt, or when it ended before file_size bytes.
// The descriptor stays open.
void *loose_inflate_file(int fd, const char *path, uint64_t file_size,
                         const loose_reading &reading, int *type, unsigned long *size);

// Starts inflating the first file_size bytes of a loose file into buffer:
// the text header and whatever content follows it, as far as buffer and
// the bytes go. The inflation status, or -1 for an unusable file; the
// stream is to be ended when its state is set.
int loose_inflate_start(z_stream *stream, const unsigned char *file, size_t file_size,
                        char *buffer, size_t buffer_size, bool quiet);

// Parses "type size\0" from the first length bytes of header: the type,
// *size and the header's length with its NUL in *used; -1 when it is
// malformed. A word of at most nine letters that names no type is fatal,
// unless quiet, when it is malformed too.
int loose_header_parse(const char *header, size_t length, unsigned long *size, size_t *used,
                       bool quiet);
