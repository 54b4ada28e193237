/*
 * Gathers the archive's bytes in a 1 MiB buffer and writes them to one descriptor, standard output
 * unless another is set. The state is a single static record, so a process has one archive output.
 * A final archive_output_flush is needed, or the buffered tail is never written.
 */
#include "exchange/archive/archive_output.h"

#include <cstring>

#include "base/files/io.h"

namespace {

constexpr size_t output_buffer_size = 1024 * 1024;

struct output_state {
    int fd = 1;
    size_t used = 0;
    uint64_t offset = 0;
    unsigned char buffer[output_buffer_size];
};

output_state output;

void write_out(const void *data, size_t count)
{
    if (count)
        io_write_all_or_quit(output.fd, data, count);
}

} // namespace

void archive_output_flush()
{
    write_out(output.buffer, output.used);
    output.used = 0;
}

void archive_output_set_fd(int fd)
{
    archive_output_flush();
    output.fd = fd;
}

void archive_output_write(const void *data, size_t count)
{
    // Counts bytes accepted, whether or not they have left the buffer.
    output.offset += count;
    if (output.used + count <= output_buffer_size) {
        memcpy(output.buffer + output.used, data, count);
        output.used += count;
        return;
    }
    archive_output_flush();
    // Pieces of 512 KiB or more skip the copy; the flush before keeps the bytes in order.
    if (count >= output_buffer_size / 2) {
        write_out(data, count);
        return;
    }
    memcpy(output.buffer, data, count);
    output.used = count;
}

void archive_output_zeros(size_t count)
{
    static const unsigned char zeros[512] = {};
    while (count) {
        size_t piece = count < sizeof zeros ? count : sizeof zeros;
        archive_output_write(zeros, piece);
        count -= piece;
    }
}

uint64_t archive_output_offset()
{
    return output.offset;
}
