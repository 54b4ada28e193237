/*
 * Turns a stream of writes into a file and its SHA-1 in one pass. ckw_write gathers bytes in the
 * buffer, ckw_flush hashes and empties it, and both hand the bytes to ckw_write_through, which
 * alone sends them to the descriptor and advances total. The CRC follows bytes as they are
 * accepted, the SHA-1 as they leave. ckw_close frees the writer, so it must be the last call.
 */
#include "objects/hash/checksum_writer.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <zlib.h>

#include "base/files/io.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "platform/platform.h"

namespace {

uint32_t crc_over(uint32_t crc, const unsigned char *data, size_t length)
{
    // zlib takes lengths as unsigned int.
    while (length) {
        // A cast of the full length could lose its high bits, so a turn takes at most 1 GiB: 2.5
        // GiB goes as 1, 1 and 0.5.
        unsigned step = length > 0x40000000u ? 0x40000000u : static_cast<unsigned>(length);
        crc = static_cast<uint32_t>(crc32(crc, data, step));
        data += step;
        length -= step;
    }
    return crc;
}

// The bytes written between two requests for early write-back.
constexpr uint64_t write_back_step = uint64_t{4} << 20;

} // namespace

checksum_writer *ckw_open_with_progress(int descriptor, const char *file_name,
                                        progress_meter *progress)
{
    auto *writer = static_cast<checksum_writer *>(mem_alloc(sizeof(checksum_writer)));
    writer->descriptor = descriptor;
    writer->buffered = 0;
    sha1_start(&writer->sha);
    writer->total = 0;
    writer->progress = progress;
    writer->file_name = file_name;
    writer->crc_on = 0;
    writer->crc = 0;
    writer->write_back_early = 0;
    writer->written_back = 0;
    return writer;
}

checksum_writer *ckw_open(int descriptor, const char *file_name)
{
    return ckw_open_with_progress(descriptor, file_name, nullptr);
}

// Bytes still in the buffer are not sent first, so a caller that mixes this with ckw_write must
// flush before it to keep the file in order.
void ckw_write_through(checksum_writer *writer, const void *data, size_t length)
{
    const auto *at = static_cast<const unsigned char *>(data);
    while (length) {
        long written = io_write_retry(writer->descriptor, at, length);
        if (written < 0)
            fatal_errno_exit("cannot write %s", writer->file_name);
        if (written == 0)
            fatal_exit("cannot write %s: no space left on the disk", writer->file_name);
        at += written;
        length -= static_cast<size_t>(written);
        writer->total += static_cast<uint64_t>(written);
        progress_account_bytes(writer->progress, writer->total);
    }
    // With calls of 64 KiB, the 64th reaches the 4 MiB step and the count starts again from there.
    if (writer->write_back_early && writer->total - writer->written_back >= write_back_step) {
        compat_start_writeback(writer->descriptor, writer->written_back,
                               writer->total - writer->written_back);
        writer->written_back = writer->total;
    }
}

void ckw_write_back_early(checksum_writer *writer)
{
    writer->write_back_early = 1;
}

void ckw_write(checksum_writer *writer, const void *data, size_t length)
{
    const auto *at = static_cast<const unsigned char *>(data);
    while (length) {
        size_t room = ckw_buffer_size - writer->buffered;
        size_t chunk = length < room ? length : room;
        // Taken before the bytes are buffered or sent, so a CRC range may begin and end inside a
        // block without a flush.
        if (writer->crc_on)
            writer->crc = crc_over(writer->crc, at, chunk);
        if (writer->buffered == 0 && chunk == ckw_buffer_size) {
            // A whole block of the caller's bytes goes out in place.
            sha1_feed(&writer->sha, at, chunk);
            ckw_write_through(writer, at, chunk);
        } else {
            memcpy(writer->buffer + writer->buffered, at, chunk);
            writer->buffered += chunk;
            // Flushing as soon as the buffer is full keeps room above 0 on the next turn; with no
            // room the loop would never advance.
            if (writer->buffered == ckw_buffer_size)
                ckw_flush(writer);
        }
        at += chunk;
        length -= chunk;
    }
}

void ckw_flush(checksum_writer *writer)
{
    if (!writer->buffered)
        return;
    sha1_feed(&writer->sha, writer->buffer, writer->buffered);
    ckw_write_through(writer, writer->buffer, writer->buffered);
    writer->buffered = 0;
}

void ckw_crc_begin(checksum_writer *writer)
{
    writer->crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    writer->crc_on = 1;
}

uint32_t ckw_crc_end(checksum_writer *writer)
{
    writer->crc_on = 0;
    return writer->crc;
}

int ckw_close(checksum_writer *writer, unsigned char *out, int flags)
{
    // The buffered tail must reach the SHA-1 before it is finished. The digest then goes out by
    // ckw_write_through, which leaves the finished state alone.
    ckw_flush(writer);
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &writer->sha);
    if (out)
        memcpy(out, digest, sizeof digest);
    int result = 0;
    if (flags & (ckw_close_trailer | ckw_close_sync)) {
        ckw_write_through(writer, digest, sizeof digest);
        if (flags & ckw_close_sync)
            io_sync_or_fail(writer->descriptor, writer->file_name);
        if (compat_close_descriptor(writer->descriptor))
            fatal_errno_exit("cannot close %s", writer->file_name);
    } else {
        result = writer->descriptor;
    }
    free(writer);
    return result;
}
