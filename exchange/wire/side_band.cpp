/*
 * Splits outgoing bytes into length-prefixed packets and sorts incoming ones by their band byte.
 * Both receiving entry points run one loop, receive, which writes band 1 straight to a descriptor
 * and masks the text of bands 2 and 3 before it is shown or held. Progress text goes through
 * show_text, whose band_display remembers from packet to packet whether a line is still open. Held
 * text is already masked when band_show_held replays it through the same routine.
 */
#include "exchange/wire/side_band.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/report/report.h"
#include "exchange/pkt_line.h"
#include "platform/platform.h"

namespace {

const char band_lead[] = "remote:"; // seven characters, then the band byte
constexpr size_t band_lead_length = sizeof(band_lead) - 1;
const char band_filler_blanks[] = "        ";
const char band_clear_to_end[] = "\033[K";
const char band_fetch_label[] = "fetch-pack";

// Eight blanks cover the tail of a longer line that a carriage return left on screen. The escape
// sequence erases the tail whatever its length but needs a terminal that understands it, so an
// unset or dumb TERM gets the blanks.
const char *band_filler()
{
    const char *terminal = win_env_get("TERM");
    if (!terminal || !strcmp(terminal, "dumb"))
        return band_filler_blanks;
    return band_clear_to_end;
}

// The precision bounds the print because the text has no terminator. A NUL would end it early, but
// masking has already turned those into '?'.
void band_print(const char *text, size_t length)
{
    con_print_stream(stderr, "%.*s", static_cast<int>(length), text);
}

} // namespace

void band_sanitize_text(char *text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        // Without the unsigned cast, bytes from 0x80 up could count as negative, fall below 0x20
        // and turn UTF-8 text into question marks.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f)
            text[i] = '?';
    }
}

size_t band_send(int fd, int band, const void *data, size_t size, size_t max_packet)
{
    const char *cursor = static_cast<const char *>(data);
    // Five header bytes are set aside even when no band byte is sent, so max_packet must exceed 5.
    // With 20, a chunk holds at most 15 bytes; the length field counts the header too, giving 0014
    // with a band byte and 0013 without.
    size_t limit = max_packet - 5;
    size_t remaining = size;
    while (remaining > 0) {
        size_t chunk = remaining < limit ? remaining : limit;
        char header[8];
        size_t header_length;
        if (band < 0) {
            snprintf(header, sizeof(header), "%04zx", chunk + 4);
            header_length = 4;
        } else {
            snprintf(header, sizeof(header), "%04zx", chunk + 5);
            // Overwrites the terminator that snprintf put behind the four digits.
            header[4] = static_cast<char>(band);
            header_length = 5;
        }
        pkt_write_full(fd, header, header_length);
        pkt_write_full(fd, cursor, chunk);
        cursor += chunk;
        remaining -= chunk;
    }
    return size;
}

namespace {

// How band-2 text is shown: the filler before each line end, and whether the
// last text shown ended inside a line.
struct band_display {
    const char *filler;
    size_t filler_length;
    bool mid_line;
};

band_display display_start()
{
    const char *filler = band_filler();
    return {filler, strlen(filler), false};
}

// Shows length bytes of band-2 text that sit in buffer behind the lead and
// its blank; the text is moved about in place.
void show_text(band_display *display, char *buffer, size_t length)
{
    char *area = buffer + band_lead_length + 1;
    // Segments end at CR or LF; text holds the unprinted rest.
    char *text = area;
    size_t left = length;
    // Empty text at a line start still opens a line: the lead goes out now, and the next text
    // follows it without a second one.
    if (left == 0 && !display->mid_line) {
        band_print(buffer, band_lead_length + 1);
        display->mid_line = true;
        return;
    }
    while (left > 0) {
        size_t end = 0;
        while (end < left && text[end] != '\r' && text[end] != '\n')
            end++;
        const char *start = display->mid_line ? text : buffer;
        size_t before = display->mid_line ? end : band_lead_length + 1 + end;
        if (end == left) {
            band_print(start, before);
            display->mid_line = true;
            return;
        }
        // An open line needs the filler even if this segment is empty, since its text was printed
        // by an earlier call.
        if (end > 0 || display->mid_line) {
            band_print(start, before);
            band_print(display->filler, display->filler_length);
            band_print(text + end, 1);
        } else {
            band_print(start, before + 1);
        }
        display->mid_line = false;
        left -= end + 1;
        // Brings the rest back right behind the lead, so that both go out in one print. For
        // "a\rb\r", "b\r" moves to where "a" stood.
        memmove(area, text + end + 1, left);
        text = area;
    }
}

// band_receive, keeping the band-2 text that comes once data has begun in
// held when it is given.
int receive(const char *label, int in, int out, text_buf *held)
{
    // The lead sits right before the band byte, which becomes its blank.
    char buffer[band_lead_length + band_max_packet + 1];
    char *packet = buffer + band_lead_length;
    memcpy(buffer, band_lead, band_lead_length);
    band_display display = display_start();
    bool data_seen = false;
    for (;;) {
        size_t length = pkt_read_one(in, packet, band_max_packet);
        if (length == 0)
            return 0;
        int band = static_cast<unsigned char>(packet[0]);
        switch (band) {
        case 1:
            pkt_write_full(out, packet + 1, length - 1);
            data_seen = true;
            break;
        case 3:
            // The held text must go out first, or the error would appear ahead of progress that
            // arrived before it.
            if (held)
                band_show_held(held);
            packet[0] = ' ';
            band_sanitize_text(packet + 1, length - 1);
            con_print_stream(stderr, "%.*s\n", static_cast<int>(band_lead_length + length),
                             buffer);
            return -1;
        case 2:
            packet[0] = ' ';
            band_sanitize_text(packet + 1, length - 1);
            if (held && data_seen)
                tbuf_append(held, packet + 1, length - 1);
            else
                show_text(&display, buffer, length - 1);
            break;
        default:
            con_print_stream(stderr, "%s: protocol error: bad band #%d\n", label, band);
            return -2;
        }
    }
}

} // namespace

int band_receive(const char *label, int in, int out)
{
    return receive(label, in, out, nullptr);
}

void band_show_held(text_buf *held)
{
    char buffer[band_lead_length + band_max_packet + 1];
    memcpy(buffer, band_lead, band_lead_length);
    buffer[band_lead_length] = ' ';
    band_display display = display_start();
    for (size_t at = 0; at < held->length;) {
        // The largest chunk fills the buffer exactly behind the lead and its blank. A line cut
        // between chunks still gets one lead, because display outlives the loop's turns.
        size_t chunk = held->length - at < band_max_packet ? held->length - at : band_max_packet;
        memcpy(buffer + band_lead_length + 1, held->data + at, chunk);
        show_text(&display, buffer, chunk);
        at += chunk;
    }
    tbuf_clear(held);
}

int band_receive_job(int in, int out, void *data)
{
    (void)in;
    band_job *job = static_cast<band_job *>(data);
    int result = receive(band_fetch_label, job->in, out, &job->held);
    // Closed on failure as well, so that a reader of the other end sees the end of the data,
    // provided no other copy is open.
    close(out);
    return result;
}
