#include "exchange/pkt_line.h"

#include <cstdio>

#include "base/files/io.h"
#include "base/report/report.h"

namespace {

constexpr size_t pkt_length_size = 4;
// Length field, payload and the NUL that vsnprintf stores behind it.
char pkt_shared_buffer[pkt_length_size + pkt_format_max_payload + 1];

const char pkt_flush_text[] = "0000";
const char pkt_hex_digits[] = "0123456789abcdef";

} // namespace

size_t pkt_format(const char *format, va_list args)
{
    int payload = vsnprintf(pkt_shared_buffer + pkt_length_size,
                            sizeof(pkt_shared_buffer) - pkt_length_size, format, args);
    if (payload < 0 || static_cast<size_t>(payload) > pkt_format_max_payload)
        fatal_exit("protocol line too long to send");
    size_t total = static_cast<size_t>(payload) + pkt_length_size;
    pkt_shared_buffer[0] = '0';
    pkt_shared_buffer[1] = pkt_hex_digits[(total >> 8) & 15];
    pkt_shared_buffer[2] = pkt_hex_digits[(total >> 4) & 15];
    pkt_shared_buffer[3] = pkt_hex_digits[total & 15];
    return total;
}

const char *pkt_format_data()
{
    return pkt_shared_buffer;
}

void pkt_append_fmt(text_buf *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    size_t total = pkt_format(format, args);
    va_end(args);
    tbuf_append(buffer, pkt_shared_buffer, total);
}

void pkt_append_flush(text_buf *buffer)
{
    tbuf_append(buffer, pkt_flush_text, pkt_length_size);
}

void pkt_write_fmt(int fd, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    size_t total = pkt_format(format, args);
    va_end(args);
    pkt_write_full(fd, pkt_shared_buffer, total);
}

void pkt_write_flush(int fd)
{
    pkt_write_full(fd, pkt_flush_text, pkt_length_size);
}

size_t pkt_write_full(int fd, const void *data, size_t count)
{
    const char *cursor = static_cast<const char *>(data);
    size_t remaining = count;
    while (remaining > 0) {
        long written = io_write_retry(fd, cursor, remaining);
        if (written < 0)
            fatal_errno_exit("write error");
        if (written == 0)
            fatal_exit("write error: the write came back with nothing written");
        cursor += written;
        remaining -= static_cast<size_t>(written);
    }
    return count;
}
