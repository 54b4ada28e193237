// Reading a regular file once from its start in pieces that are read-only
// views of the file itself.
//
// One window of at most file_view_span bytes is mapped at a time and
// unmapped before the next is made, so that the bytes are never copied and
// neither resident memory nor the address space (scarce in a 32-bit
// process) holds more than one window of a large file. A window is mapped
// only while the file still holds all of its bytes; when the file has
// shrunk, or where it cannot be mapped at all, the rest is read by position
// into a buffer instead, and a file that ends early shows as a piece of
// 0 bytes before the length was reached. Requires the platform's mappings
// and positioned reads.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t file_view_span = size_t(8) << 20;

struct file_view_reader {
    int fd;
    uint64_t length; // bytes to hand out, from offset 0
    uint64_t offset; // of the next piece
    size_t span;     // of a window: file_view_span, rounded to the mapping granularity
    void *view;      // the window handed out last, or null
    size_t view_length;
    char *buffer;    // the pieces read instead of mapped, once needed
    char *buffer_block;
};

// Starts reading length bytes of the open regular file fd (which stays
// open, and owned by the caller).
void fview_start(file_view_reader *reader, int fd, uint64_t length);
// The next piece in *piece, valid until the next call or fview_end: its
// length; 0 when all length bytes were handed out, or when the file ended
// before; -1 after a read error (errno set).
long fview_next(file_view_reader *reader, const char **piece);
// Unmaps the last window and frees the buffer.
void fview_end(file_view_reader *reader);
