// The archive output: where the format writers put their bytes.
//
// One program-wide buffered stream onto a descriptor (standard output until
// another is chosen), so that an archive goes out as it is made and is
// never held whole. Large pieces bypass the buffer. A reader that went
// away ends the program quietly; any other failed write is fatal. Main
// thread only. Requires base/files/io.h and base/report/report.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Sends the output to fd from now on (after flushing what is buffered).
void archive_output_set_fd(int fd);
void archive_output_write(const void *data, size_t count);
// count zero bytes.
void archive_output_zeros(size_t count);
// Bytes written so far, buffered ones included.
uint64_t archive_output_offset();
// Writes out what is buffered.
void archive_output_flush();
