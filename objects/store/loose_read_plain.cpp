#include "objects/store/loose_read_plain.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/files/io.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

// Room for "type <digits>\0" and the first content bytes behind it.
constexpr size_t header_room = 32;
// Deflate adds a few bytes per block to content that does not shrink: a
// file larger than this over its content is not a plain object.
constexpr uint64_t slack_over_content = 64;

// "type size\0" in the first length bytes of header: the type, the size and
// the header's length with its NUL in *used; -1 when it is not plain.
int parse_header(const unsigned char *header, size_t length, unsigned long *size, size_t *used)
{
    const unsigned char *space =
        static_cast<const unsigned char *>(memchr(header, ' ', length < 8 ? length : 8));
    if (!space)
        return -1;
    size_t word_length = static_cast<size_t>(space - header);
    int type = -1;
    for (int candidate = obj_type_commit; candidate <= obj_type_tag; candidate++) {
        const char *word = odb_type_word(candidate);
        if (strlen(word) == word_length && !memcmp(word, header, word_length))
            type = candidate;
    }
    size_t at = word_length + 1;
    size_t digits = at;
    unsigned long value = 0;
    for (; at < length && header[at] >= '0' && header[at] <= '9'; at++) {
        unsigned digit = static_cast<unsigned>(header[at] - '0');
        if (value > (ULONG_MAX - digit) / 10)
            return -1;
        value = value * 10 + digit;
    }
    if (type < 0 || at == digits || at >= length || header[at] ||
        (header[digits] == '0' && at > digits + 1))
        return -1;
    *size = value;
    *used = at + 1;
    return type;
}

// The content of a whole loose file, or null.
char *inflate_whole(const unsigned char *file, size_t file_size, unsigned long largest,
                    int *type, unsigned long *size)
{
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return nullptr;
    unsigned char header[header_room];
    stream.next_in = const_cast<unsigned char *>(file);
    stream.avail_in = static_cast<uInt>(file_size);
    stream.next_out = header;
    stream.avail_out = sizeof header;
    int status = inflate(&stream, Z_NO_FLUSH);
    unsigned long content_size = 0;
    size_t used = 0;
    size_t produced = sizeof header - stream.avail_out;
    int found = -1;
    char *data = nullptr;
    if (status == Z_OK || status == Z_STREAM_END)
        found = parse_header(header, produced, &content_size, &used);
    if (found > 0 && content_size <= largest && produced - used <= content_size &&
        content_size < SIZE_MAX && content_size <= UINT_MAX)
        data = static_cast<char *>(malloc(content_size + 1));
    if (data) {
        size_t early = produced - used;
        memcpy(data, header + used, early);
        // One spare byte of output catches content longer than its header
        // says.
        unsigned char spare;
        stream.next_out = reinterpret_cast<unsigned char *>(data) + early;
        stream.avail_out = static_cast<uInt>(content_size - early);
        if (status != Z_STREAM_END)
            status = inflate(&stream, Z_FINISH);
        if (status != Z_STREAM_END && !stream.avail_out) {
            stream.next_out = &spare;
            stream.avail_out = 1;
            status = inflate(&stream, Z_FINISH);
        }
        if (status != Z_STREAM_END || stream.avail_in || stream.total_out != used + content_size) {
            free(data);
            data = nullptr;
        }
    }
    inflateEnd(&stream);
    if (!data)
        return nullptr;
    data[content_size] = '\0';
    *type = found;
    *size = content_size;
    return data;
}

} // namespace

void *loose_read_plain(const char *path, unsigned long largest, int *type, unsigned long *size)
{
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        return nullptr;
    uint64_t most = static_cast<uint64_t>(largest) + largest / 8 + slack_over_content;
    if (most < largest || most > UINT_MAX)
        most = UINT_MAX;
    file_status st;
    unsigned char *file = nullptr;
    size_t length = 0;
    if (!win_stat_descriptor(fd, &st) && st.size > 0 && static_cast<uint64_t>(st.size) <= most) {
        length = static_cast<size_t>(st.size);
        file = static_cast<unsigned char *>(malloc(length));
        if (file && io_read_retry(fd, file, length) != static_cast<long>(length)) {
            free(file);
            file = nullptr;
        }
    }
    compat_close_descriptor(fd);
    if (!file)
        return nullptr;
    char *data = inflate_whole(file, length, largest, type, size);
    free(file);
    return data;
}
