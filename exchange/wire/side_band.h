// The side band: three streams over one packet-line connection.
//
// Band 1 carries the data (a pack or an archive), band 2 progress text for
// the user and band 3 a fatal error message of the other side. The sender
// cuts data into packets of at most the caller's maximum packet size; the
// receiver copies band 1 to a descriptor as it arrives and shows bands 2
// and 3 on standard error behind a "remote: " lead. Text from the other
// repository never reaches the terminal raw: control bytes other than TAB,
// CR and LF are shown as '?'. Requires exchange/pkt_line.h and the
// platform's console output.
#pragma once

#include <cstddef>

// The packet size of the pack and archive streams.
constexpr size_t band_max_packet = 65520;

// Sends size bytes on band (1 to 3, or -1 for no band byte) in packets of at
// most max_packet bytes; size. Sends nothing for size 0 and writes no flush.
size_t band_send(int fd, int band, const void *data, size_t size, size_t max_packet);

// Copies band 1 from in to out and shows bands 2 and 3 until a flush
// packet: 0 at the flush, -1 after a band-3 message, -2 on an unknown band
// (reported with label).
int band_receive(const char *label, int in, int out);

// A background job (job_fn) running band_receive from the descriptor that
// data points to into out, which it closes.
int band_receive_job(int in, int out, void *data);

// Replaces in place the control bytes of text other than TAB, CR and LF
// (and DEL) with '?'.
void band_sanitize_text(char *text, size_t length);
