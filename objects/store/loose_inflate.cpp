#include "objects/store/loose_inflate.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files/io.h"
#include "base/files/zstream.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"

namespace {

// Header buffer of a whole read: the header and the first content bytes.
constexpr size_t header_buffer = 8192;
// Longest type word in a header.
constexpr size_t longest_type_word = 9;
// No zlib stream inflates to more than about 1032 times its own size; a
// header claiming more than that is corrupt and must not size an allocation.
constexpr unsigned long inflate_ratio_limit = 1032;
// Output room handed to zlib per step (its counts are 32-bit).
constexpr size_t inflate_chunk = size_t(1) << 30;
// Types the older packed-header form may carry, by type number 0-7.
constexpr bool older_form_allowed[8] = {false, true, true, true, true, false, false, false};
constexpr size_t older_header_longest = 5;
// The smallest piece: the older form's header always comes in the first.
constexpr size_t smallest_piece = 16;

// The current form starts with a zlib header: 0x78 and a 16-bit check
// multiple of 31.
bool is_current_form(const unsigned char *file, size_t size)
{
    if (size < 2 || file[0] != 0x78)
        return false;
    unsigned word = (unsigned(file[0]) << 8) | file[1];
    return word % 31 == 0;
}

// Bytes of header text (and content) that the inflation produced so far.
size_t produced(const z_stream *stream, const char *buffer)
{
    return size_t(reinterpret_cast<const char *>(stream->next_out) - buffer);
}

// The zlib calls, quiet or with the store's messages and fatal ends.
bool begin(z_stream *stream, bool quiet)
{
    if (quiet)
        return inflateInit(stream) == Z_OK;
    zstream_inflate_begin(stream);
    return true;
}

int step(z_stream *stream, int flush, bool quiet)
{
    return quiet ? inflate(stream, flush) : zstream_inflate(stream, flush);
}

void finish(z_stream *stream, bool quiet)
{
    if (quiet)
        inflateEnd(stream);
    else
        zstream_inflate_end(stream);
}

void *allocate(size_t size, bool quiet)
{
    return quiet ? malloc(size) : mem_alloc(size);
}

// Where the file's bytes come from: memory, handed over at once, or an
// open file read a piece at a time.
struct file_input {
    const unsigned char *memory; // or null: read from fd
    int fd;
    const char *path;
    uint64_t total;   // the file's size
    uint64_t taken;   // bytes handed over so far
    unsigned char *piece;
    size_t piece_size;
    bool failed;      // a read failed or ended early (reported unless quiet)
};

bool input_left(const file_input &input)
{
    return input.taken < input.total;
}

// The next bytes of the file in *bytes: their count, or 0 at the end of
// the file or after a failed read.
size_t next_bytes(file_input *input, const unsigned char **bytes, bool quiet)
{
    uint64_t left = input->total - input->taken;
    if (!left || input->failed)
        return 0;
    if (input->memory) {
        *bytes = input->memory + input->taken;
        input->taken = input->total;
        return size_t(left);
    }
    size_t want = left < input->piece_size ? size_t(left) : input->piece_size;
    long got = io_read_full(input->fd, input->piece, want);
    if (got < 0 || size_t(got) != want) {
        if (!quiet)
            report_error("cannot read %s: %s", input->path,
                         got < 0 ? strerror(errno) : "short read");
        input->failed = true;
        return 0;
    }
    *bytes = input->piece;
    input->taken += want;
    return want;
}

// Hands zlib the next bytes of the file when it has taken all it had:
// whether it got any.
bool refill(z_stream *stream, file_input *input, bool quiet)
{
    if (stream->avail_in || !input_left(*input))
        return false;
    const unsigned char *bytes = nullptr;
    size_t count = next_bytes(input, &bytes, quiet);
    if (!count)
        return false;
    stream->next_in = const_cast<unsigned char *>(bytes);
    stream->avail_in = uInt(count);
    return true;
}

void report_corrupt(const loose_reading &reading, const char *what)
{
    if (reading.reported)
        report_error("%s '%s'", what, hex_from_content_id(*reading.reported));
}

// The decoder: the header from the first bytes (and as many more as fill
// the header buffer), then the content inflated straight into its buffer.
void *inflate_input(file_input *input, const loose_reading &reading, int *type,
                    unsigned long *size)
{
    bool quiet = !reading.reported;
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    char header[header_buffer];
    const unsigned char *first = nullptr;
    size_t first_size = next_bytes(input, &first, quiet);
    if (input->failed)
        return nullptr;
    int status = loose_inflate_start(&stream, first, first_size, header, sizeof header, quiet);
    while ((status == Z_OK || status == Z_BUF_ERROR) && stream.avail_out &&
           refill(&stream, input, quiet))
        status = step(&stream, Z_NO_FLUSH, quiet);
    size_t have = produced(&stream, header);
    unsigned long object_size = 0;
    size_t header_length = 0;
    int object_type = status < Z_OK || input->failed
                          ? -1
                          : loose_header_parse(header, have, &object_size, &header_length, quiet);
    if (object_type < 0 || object_size / inflate_ratio_limit > input->total ||
        object_size >= SIZE_MAX || object_size > reading.largest ||
        have - header_length > object_size) {
        if (stream.state)
            finish(&stream, quiet);
        if (!input->failed)
            report_corrupt(reading, "corrupt loose object");
        return nullptr;
    }
    char *data = static_cast<char *>(allocate(size_t(object_size) + 1, quiet));
    if (!data) {
        finish(&stream, quiet);
        return nullptr;
    }
    size_t copied = have - header_length;
    memcpy(data, header + header_length, copied);
    data[object_size] = '\0';
    // The output room goes to zlib a chunk at a time: an object may be
    // larger than its 32-bit counts.
    size_t unoffered = size_t(object_size) - copied;
    auto offer_room = [&]() {
        size_t room = unoffered < inflate_chunk ? unoffered : inflate_chunk;
        stream.avail_out = uInt(room);
        unoffered -= room;
    };
    stream.next_out = reinterpret_cast<unsigned char *>(data + copied);
    offer_room();
    while (status == Z_OK || status == Z_BUF_ERROR) {
        bool fed = false;
        if (!stream.avail_out && unoffered) {
            offer_room();
            fed = true;
        }
        if (refill(&stream, input, quiet))
            fed = true;
        if (input->failed || (status == Z_BUF_ERROR && !fed))
            break;
        status = step(&stream, input_left(*input) ? Z_NO_FLUSH : Z_FINISH, quiet);
    }
    size_t filled = size_t(reinterpret_cast<char *>(stream.next_out) - data);
    bool left_over = stream.avail_in != 0 || input_left(*input);
    finish(&stream, quiet);
    if (status == Z_STREAM_END && !left_over && filled == object_size) {
        *type = object_type;
        *size = object_size;
        return data;
    }
    if (!input->failed && left_over)
        report_corrupt(reading, "garbage at end of loose object");
    else if (!input->failed && (status < 0 || status == Z_STREAM_END))
        report_corrupt(reading, "corrupt loose object");
    free(data);
    return nullptr;
}

} // namespace

int loose_inflate_start(z_stream *stream, const unsigned char *file, size_t file_size,
                        char *buffer, size_t buffer_size, bool quiet)
{
    memset(stream, 0, sizeof *stream);
    if (file_size > UINT32_MAX)
        return -1;
    if (is_current_form(file, file_size)) {
        stream->next_in = const_cast<unsigned char *>(file);
        stream->avail_in = uInt(file_size);
        stream->next_out = reinterpret_cast<unsigned char *>(buffer);
        stream->avail_out = uInt(buffer_size);
        if (!begin(stream, quiet))
            return -1;
        return step(stream, Z_NO_FLUSH, quiet);
    }
    // Older form: a pack entry header, then the content's zlib stream.
    size_t used = 0;
    if (!file_size)
        return -1;
    unsigned c = file[used++];
    int type = (c >> 4) & 7;
    uint64_t size = c & 15;
    unsigned shift = 4;
    while (c & 0x80) {
        if (used >= file_size || used >= older_header_longest)
            return -1;
        c = file[used++];
        size += uint64_t(c & 0x7f) << shift;
        shift += 7;
    }
    if (!older_form_allowed[type] || size > ULONG_MAX)
        return -1;
    int header_length =
        snprintf(buffer, buffer_size, "%s %lu", odb_type_word(type), (unsigned long)size) + 1;
    stream->next_in = const_cast<unsigned char *>(file + used);
    stream->avail_in = uInt(file_size - used);
    stream->next_out = reinterpret_cast<unsigned char *>(buffer + header_length);
    stream->avail_out = uInt(buffer_size - size_t(header_length));
    if (!begin(stream, quiet))
        return -1;
    return step(stream, Z_NO_FLUSH, quiet);
}

int loose_header_parse(const char *header, size_t length, unsigned long *size, size_t *used,
                       bool quiet)
{
    size_t at = 0;
    char word[longest_type_word + 1];
    while (at < length && header[at] != ' ') {
        if (at >= longest_type_word || !header[at])
            return -1;
        word[at] = header[at];
        at++;
    }
    if (at >= length || at == 0)
        return -1;
    word[at++] = '\0';
    if (at >= length || header[at] < '0' || header[at] > '9')
        return -1;
    unsigned long value = 0;
    bool leading_zero = header[at] == '0';
    size_t digits_start = at;
    while (at < length && header[at] >= '0' && header[at] <= '9') {
        unsigned digit = unsigned(header[at] - '0');
        if (value > (ULONG_MAX - digit) / 10)
            return -1;
        value = value * 10 + digit;
        at++;
    }
    if (leading_zero && at - digits_start > 1)
        return -1;
    if (at >= length || header[at] != '\0')
        return -1;
    int type = -1;
    if (!quiet)
        type = odb_type_number(word);
    for (int candidate = obj_type_commit; quiet && candidate <= obj_type_tag; candidate++)
        if (!strcmp(word, odb_type_word(candidate)))
            type = candidate;
    if (type < 0)
        return -1;
    *size = value;
    *used = at + 1;
    return type;
}

void *loose_inflate_memory(const void *file, size_t file_size, const loose_reading &reading,
                           int *type, unsigned long *size)
{
    file_input input{static_cast<const unsigned char *>(file), -1, nullptr, file_size, 0,
                     nullptr, 0, false};
    return inflate_input(&input, reading, type, size);
}

void *loose_inflate_file(int fd, const char *path, uint64_t file_size,
                         const loose_reading &reading, int *type, unsigned long *size)
{
    bool quiet = !reading.reported;
    if (file_size < reading.whole_below) {
        // Small files: one read, then the inflation from memory.
        size_t length = size_t(file_size);
        unsigned char *file = static_cast<unsigned char *>(allocate(length ? length : 1, quiet));
        if (!file)
            return nullptr;
        long got = io_read_full(fd, file, length);
        void *data = nullptr;
        if (got < 0 || size_t(got) != length) {
            if (!quiet)
                report_error("cannot read %s: %s", path, got < 0 ? strerror(errno) : "short read");
        } else {
            data = loose_inflate_memory(file, length, reading, type, size);
        }
        free(file);
        return data;
    }
    size_t piece_size = reading.piece < smallest_piece ? smallest_piece : reading.piece;
    unsigned char *piece = static_cast<unsigned char *>(allocate(piece_size, quiet));
    if (!piece)
        return nullptr;
    file_input input{nullptr, fd, path, file_size, 0, piece, piece_size, false};
    void *data = inflate_input(&input, reading, type, size);
    free(piece);
    return data;
}
