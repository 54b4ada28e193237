// Packet lines: reading and writing length-prefixed records.
//
// A packet line is four hexadecimal digits giving the length of the whole
// packet, those four bytes included, followed by the payload; the flush
// packet "0000" ends a group of packets. Formatted packet lines are built in
// one program-wide buffer of 1000 bytes and carry at most 995 payload bytes,
// so their length field is '0' and three digits (at most 999). Formatting
// overwrites the previous packet and is for the main thread only. A line
// that would not fit, and every failed or empty write, is fatal. Readers
// take upper- and lower-case digits; lengths 1 to 3 are invalid and a
// packet of length 4 reads back like a flush packet (payload length 0). A
// short read, a read error, a bad length and a packet longer than the
// reader's buffer are fatal. Requires
// base/text/text_buf.h, base/files/io.h and base/report/report.h.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "base/text/text_buf.h"
#include "platform/platform.h"

// Largest payload of a formatted packet line.
constexpr size_t pkt_format_max_payload = 995;

// Formats the payload into the shared buffer behind its length field; the
// total packet length. The packet is at pkt_format_data() until the next
// formatting call.
size_t pkt_format(const char *format, va_list args) VOK_PRINTF(1, 0);
// The shared buffer holding the last formatted packet.
const char *pkt_format_data();

// Appends one formatted packet line to buffer.
void pkt_append_fmt(text_buf *buffer, const char *format, ...) VOK_PRINTF(2, 3);
// Appends the flush packet to buffer.
void pkt_append_flush(text_buf *buffer);
// Writes one formatted packet line to fd.
void pkt_write_fmt(int fd, const char *format, ...) VOK_PRINTF(2, 3);
// Writes the flush packet to fd.
void pkt_write_flush(int fd);
// Writes all count bytes to fd; count. A write of nothing or a failure is
// fatal. A count of 0 writes nothing.
size_t pkt_write_full(int fd, const void *data, size_t count);

// Reads exactly count bytes from fd; fatal on a read error or when the
// other side hangs up first.
void pkt_read_exact(int fd, void *buffer, size_t count);
// Reads one packet into buffer (size bytes) and stores a NUL behind its
// payload; the payload length, 0 for a flush packet.
size_t pkt_read_one(int fd, char *buffer, size_t size);
// As pkt_read_one for the first packet of an exchange, except that a side
// that ends before sending a byte (it was never there) gives -1.
long pkt_read_first(int fd, char *buffer, size_t size);
// Parses one packet from memory at *cursor (*remaining bytes): appends the
// payload to out and moves past the packet; the payload length, 0 for a
// flush packet, -1 for a bad or short length field, -2 when the packet
// goes beyond the bytes remaining (nothing is consumed).
long pkt_take_from_buffer(text_buf *out, const char **cursor, size_t *remaining);
