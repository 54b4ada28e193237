// The side band: three streams over one packet-line connection.
//
// Band 1 carries the data (a pack or an archive), band 2 progress text for
// the user and band 3 a fatal error message of the other side. The sender
// cuts data into packets of at most the caller's maximum packet size; the
// receiver copies band 1 to a descriptor as it arrives and shows bands 2
// and 3 on standard error behind a "remote: " lead. Text from the other
// repository never reaches the terminal raw: control bytes other than TAB,
// CR and LF are shown as '?'. The receiving job of a fetch keeps the text
// that comes once the pack flows, so that the pack indexer's progress lines
// and the other side's keep lines of their own; the fetch shows it when the
// indexer is done. Requires exchange/pkt_line.h, base/text/text_buf.h and
// the platform's console output.
#pragma once

#include <cstddef>

#include "base/text/text_buf.h"

// The packet size of the pack and archive streams.
constexpr size_t band_max_packet = 65520;

// Sends size bytes on band (1 to 3, or -1 for no band byte) in packets of at
// most max_packet bytes; size. Sends nothing for size 0 and writes no flush.
size_t band_send(int fd, int band, const void *data, size_t size, size_t max_packet);

// Copies band 1 from in to out and shows bands 2 and 3 until a flush
// packet: 0 at the flush, -1 after a band-3 message, -2 on an unknown band
// (reported with label).
int band_receive(const char *label, int in, int out);

// What band_receive_job reads from, and the progress text of the other side
// that it keeps instead of showing: what comes once the data has begun,
// while the receiver of the data may show progress lines of its own.
struct band_job {
    int in;
    text_buf held;
};

// A background job (job_fn) running band_receive from the band_job that
// data points to into out, which it closes; band-2 text that comes after
// the first data goes to the job's held text (shown before a band-3
// message).
int band_receive_job(int in, int out, void *data);

// Shows held band-2 text as band_receive shows it, and empties it.
void band_show_held(text_buf *held);

// Replaces in place the control bytes of text other than TAB, CR and LF
// (and DEL) with '?'.
void band_sanitize_text(char *text, size_t length);
