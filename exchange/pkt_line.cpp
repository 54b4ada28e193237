/*
 * Frames and unframes packet lines for descriptors and for memory. Outgoing text passes through
 * pkt_format, which fills one shared buffer that the append and write functions then copy or send
 * at once. Incoming packets from a descriptor go through read_payload, which ends the program on
 * bad input, while pkt_take_from_buffer reports bad input to its caller by a negative result. Both
 * directions count the length field as part of the packet.
 */
#include "exchange/pkt_line.h"

#include <cerrno>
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

// The payload is formatted first, because its size is needed for the length field in front of it.
// A payload of 12 bytes gives a total of 16, hex 10, so the field reads 0010.
size_t pkt_format(const char *format, va_list args)
{
    int payload = vsnprintf(pkt_shared_buffer + pkt_length_size,
                            sizeof(pkt_shared_buffer) - pkt_length_size, format, args);
    // vsnprintf returns the length the whole text would have had, so a cut-off payload shows up
    // here as more than the maximum.
    if (payload < 0 || static_cast<size_t>(payload) > pkt_format_max_payload)
        fatal_exit("protocol line too long to send");
    size_t total = static_cast<size_t>(payload) + pkt_length_size;
    // The total is at most 999, hex 3e7, so the first digit is constant.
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
    // A write may take only part of the data; the loop goes on from where it stopped.
    while (remaining > 0) {
        long written = io_write_retry(fd, cursor, remaining);
        if (written < 0)
            fatal_errno_exit("write error");
        // Without this exit a write that makes no progress would repeat forever.
        if (written == 0)
            fatal_exit("write error: the write came back with nothing written");
        cursor += written;
        remaining -= static_cast<size_t>(written);
    }
    return count;
}

namespace {

// The value of four hexadecimal digits, or -1.
long pkt_parse_length(const char *digits)
{
    long value = 0;
    for (int i = 0; i < 4; i++) {
        char c = digits[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The rest of a packet whose length field has been read.
size_t read_payload(int fd, const char *digits, char *buffer, size_t size)
{
    long value = pkt_parse_length(digits);
    if (value < 0) {
        char shown[16];
        for (int i = 0; i < 4; i++) {
            unsigned char c = static_cast<unsigned char>(digits[i]);
            // Bytes outside printable ASCII become question marks, so garbage from the other side
            // cannot disturb the terminal.
            shown[i] = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
        }
        shown[4] = 0;
        fatal_exit("protocol error: bad line length character: %s", shown);
    }
    if (value == 0)
        return 0;
    size_t payload = static_cast<size_t>(value) - pkt_length_size; // wraps for 1..3
    // One byte must stay free for the NUL, so a 100-byte buffer takes 99 payload bytes. Lengths 1
    // to 3 also end here: 3 minus 4 wraps to the largest size_t.
    if (payload >= size)
        fatal_exit("protocol error: bad line length %ld", value);
    pkt_read_exact(fd, buffer, payload);
    buffer[payload] = 0;
    return payload;
}

} // namespace

void pkt_read_exact(int fd, void *buffer, size_t count)
{
    long got = io_read_full(fd, buffer, count);
    if (got < 0)
        fatal_errno_exit("read error");
    if (static_cast<size_t>(got) < count)
        fatal_exit("the remote end hung up unexpectedly");
}

size_t pkt_read_one(int fd, char *buffer, size_t size)
{
    char digits[pkt_length_size];
    pkt_read_exact(fd, digits, sizeof(digits));
    return read_payload(fd, digits, buffer, size);
}

long pkt_read_first(int fd, char *buffer, size_t size)
{
    char digits[pkt_length_size];
    // Only one byte is asked for, since an end of input here means the other side was absent. Once
    // a digit has arrived, an end is a broken packet and pkt_read_exact treats it as fatal.
    long got = io_read_full(fd, digits, 1);
    if (got < 0)
        fatal_errno_exit("read error");
    if (!got)
        return -1;
    pkt_read_exact(fd, digits + 1, sizeof(digits) - 1);
    return static_cast<long>(read_payload(fd, digits, buffer, size));
}

// The cursor and the remaining count move together, and only on success. For 0006AB the value is
// 6, two bytes are appended and six are consumed.
long pkt_take_from_buffer(text_buf *out, const char **cursor, size_t *remaining)
{
    if (*remaining < pkt_length_size)
        return -1;
    long value = pkt_parse_length(*cursor);
    // Lengths 1 to 3 are refused here, before the subtraction below could wrap.
    if (value < 0 || (value > 0 && value < 4))
        return -1;
    if (value == 0) {
        *cursor += pkt_length_size;
        *remaining -= pkt_length_size;
        return 0;
    }
    // remaining still includes the length field, as value does, so the two compare directly.
    if (static_cast<size_t>(value) > *remaining)
        return -2;
    size_t payload = static_cast<size_t>(value) - pkt_length_size;
    tbuf_append(out, *cursor + pkt_length_size, payload);
    *cursor += value;
    *remaining -= static_cast<size_t>(value);
    return static_cast<long>(payload);
}
