// Loose object files: their paths, reading both file forms, parsing the
// header, and writing a new file through a temporary file.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

#include "base/config/settings.h"
#include "base/files/io.h"
#include "base/files/path.h"
#include "base/files/temp_file.h"
#include "base/files/zstream.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/hash/content_id.h"
#include "objects/hash/sha1.h"
#include "objects/pack/pack_read.h"
#include "objects/store/loose_listing.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

constexpr size_t path_capacity = path_max_length + 1;
constexpr size_t longest_object_dir = path_max_length - 42;
constexpr size_t hex_length = 40;
// The template of temporary object files, in the fan-out directory.
const char temp_template[] = "tmp_obj_XXXXXX";
constexpr size_t temp_room = 20;
// Header buffers for whole reads and for type queries.
constexpr size_t whole_header_buffer = 8192;
constexpr size_t type_header_buffer = 32;
// Bytes of a loose file read to inflate its header from: more than the
// zlib header, a block header and the symbols of 32 bytes can take.
constexpr size_t type_head_read = 4096;
constexpr size_t write_buffer = 4096;
// Longest type word in a header.
constexpr size_t longest_type_word = 9;
// No zlib stream inflates to more than about 1032 times its own size; a
// header claiming more than that is corrupt and must not size an allocation.
constexpr unsigned long inflate_ratio_limit = 1032;
// Bytes handed to zlib per step, in and out (its counts are 32-bit).
constexpr size_t deflate_chunk = size_t(1) << 30;
constexpr size_t inflate_chunk = size_t(1) << 30;
// Types the older packed-header form may carry, by type number 0-7.
constexpr bool older_form_allowed[8] = {false, true, true, true, true, false, false, false};
constexpr size_t older_header_longest = 5;

char path_buffer[path_capacity];

const char *type_words[] = {nullptr, "commit", "tree", "blob", "tag"};

// The current form starts with a zlib header: 0x78 and a 16-bit check
// multiple of 31.
bool is_current_form(const unsigned char *file, size_t size)
{
    if (size < 2 || file[0] != 0x78)
        return false;
    unsigned word = (unsigned(file[0]) << 8) | file[1];
    return word % 31 == 0;
}

// Starts inflating a loose file into buffer: the text header and whatever
// content follows it. The inflation status, or -1 for an unusable file.
int inflate_start(z_stream *stream, const unsigned char *file, size_t file_size, char *buffer,
                  size_t buffer_size)
{
    memset(stream, 0, sizeof *stream);
    if (file_size > UINT32_MAX)
        return -1;
    if (is_current_form(file, file_size)) {
        stream->next_in = const_cast<unsigned char *>(file);
        stream->avail_in = uInt(file_size);
        stream->next_out = reinterpret_cast<unsigned char *>(buffer);
        stream->avail_out = uInt(buffer_size);
        zstream_inflate_begin(stream);
        return zstream_inflate(stream, Z_NO_FLUSH);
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
        snprintf(buffer, buffer_size, "%s %lu", type_words[type], (unsigned long)size) + 1;
    stream->next_in = const_cast<unsigned char *>(file + used);
    stream->avail_in = uInt(file_size - used);
    stream->next_out = reinterpret_cast<unsigned char *>(buffer + header_length);
    stream->avail_out = uInt(buffer_size - size_t(header_length));
    zstream_inflate_begin(stream);
    return zstream_inflate(stream, Z_NO_FLUSH);
}

// Bytes of header text (and content) that the inflation produced so far.
size_t produced(const z_stream *stream, const char *buffer)
{
    return size_t(reinterpret_cast<const char *>(stream->next_out) - buffer);
}

} // namespace

const char *odb_type_word(int type)
{
    return type >= obj_type_commit && type <= obj_type_tag ? type_words[type] : nullptr;
}

int odb_type_number(const char *word)
{
    for (int type = obj_type_commit; type <= obj_type_tag; type++)
        if (!strcmp(word, type_words[type]))
            return type;
    fatal_exit("invalid object type \"%s\"", word);
}

const char *loose_path_for_id(const content_id &id)
{
    const char *dir = repo_object_dir_path();
    size_t length = strlen(dir);
    if (length > longest_object_dir)
        fatal_exit("object directory %s too long", dir);
    const char *hex = hex_from_content_id(id);
    memcpy(path_buffer, dir, length);
    path_buffer[length] = '/';
    memcpy(path_buffer + length + 1, hex, 2);
    path_buffer[length + 3] = '/';
    memcpy(path_buffer + length + 4, hex + 2, hex_length - 2 + 1);
    return path_buffer;
}

int loose_exists(const content_id &id)
{
    file_status st;
    if (!win_stat_follow(loose_path_for_id(id), &st))
        return 1;
    return loose_exists_in_alternates(id);
}

namespace {

// Writes the loose name of id into the alternate's own buffer.
void alternate_name(alt_object_dir *alternate, const content_id &id)
{
    const char *hex = hex_from_content_id(id);
    memcpy(alternate->name, hex, 2);
    alternate->name[2] = '/';
    memcpy(alternate->name + 3, hex + 2, hex_length - 2 + 1);
}

// Reads the whole open file; null (with a message) on failure. Closes fd.
void *read_whole_file(int fd, const char *path, size_t *size)
{
    file_status st;
    if (win_stat_descriptor(fd, &st)) {
        report_error("cannot stat %s: %s", path, strerror(errno));
        close(fd);
        return nullptr;
    }
    if (st.size < 0 || uint64_t(st.size) >= (uint64_t(1) << 32))
        fatal_exit("object file %s is too large", path);
    size_t length = size_t(st.size);
    char *data = static_cast<char *>(mem_alloc(length ? length : 1));
    long got = io_read_full(fd, data, length);
    close(fd);
    if (got < 0 || size_t(got) != length) {
        report_error("cannot read %s: %s", path, got < 0 ? strerror(errno) : "short read");
        free(data);
        return nullptr;
    }
    *size = length;
    return data;
}

} // namespace

int loose_exists_in_alternates(const content_id &id)
{
    odb_load_alternates();
    for (alt_object_dir *alternate = alt_dir_list_head; alternate; alternate = alternate->next) {
        alternate_name(alternate, id);
        file_status st;
        if (!win_stat_follow(alternate->base, &st))
            return 1;
    }
    return 0;
}

namespace {

// Opens the loose file of the id (own directory, then alternates): the
// descriptor with *path naming it, or -1.
int open_loose(const content_id &id, const char **path)
{
    *path = loose_path_for_id(id);
    int fd = win_open_path(*path, O_RDONLY, 0);
    if (fd < 0) {
        odb_load_alternates();
        for (alt_object_dir *alternate = alt_dir_list_head; alternate && fd < 0;
             alternate = alternate->next) {
            alternate_name(alternate, id);
            *path = alternate->base;
            fd = win_open_path(*path, O_RDONLY, 0);
        }
    }
    return fd;
}

} // namespace

void *loose_map_object(const content_id &id, size_t *size)
{
    const char *path;
    int fd = open_loose(id, &path);
    if (fd < 0)
        return nullptr;
    return read_whole_file(fd, path, size);
}

int loose_parse_header(const char *header, size_t length, unsigned long *size, size_t *used)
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
    int type = odb_type_number(word);
    *size = value;
    *used = at + 1;
    return type;
}

void *loose_unpack_whole(const content_id &id, const void *file, size_t file_size, int *type,
                         unsigned long *size)
{
    z_stream stream;
    char header[whole_header_buffer];
    const unsigned char *bytes = static_cast<const unsigned char *>(file);
    int status = inflate_start(&stream, bytes, file_size, header, sizeof header);
    if (status < Z_OK) {
        if (stream.state)
            zstream_inflate_end(&stream);
        report_error("corrupt loose object '%s'", hex_from_content_id(id));
        return nullptr;
    }
    size_t have = produced(&stream, header);
    unsigned long object_size;
    size_t header_length;
    int object_type = loose_parse_header(header, have, &object_size, &header_length);
    if (object_type < 0 ||
        object_size / inflate_ratio_limit > file_size ||
        object_size >= SIZE_MAX || have - header_length > object_size) {
        zstream_inflate_end(&stream);
        report_error("corrupt loose object '%s'", hex_from_content_id(id));
        return nullptr;
    }
    char *data = static_cast<char *>(mem_alloc(size_t(object_size) + 1));
    size_t copied = have - header_length;
    memcpy(data, header + header_length, copied);
    data[object_size] = '\0';
    // The output room goes to zlib a chunk at a time: an object may be
    // larger than its 32-bit counts.
    size_t unoffered = size_t(object_size) - copied;
    auto offer_room = [&]() {
        size_t step = unoffered < inflate_chunk ? unoffered : inflate_chunk;
        stream.avail_out = uInt(step);
        unoffered -= step;
    };
    stream.next_out = reinterpret_cast<unsigned char *>(data + copied);
    offer_room();
    while (status == Z_OK || (status == Z_BUF_ERROR && !stream.avail_out && unoffered)) {
        if (!stream.avail_out && unoffered)
            offer_room();
        status = zstream_inflate(&stream, Z_FINISH);
    }
    size_t filled = size_t(reinterpret_cast<char *>(stream.next_out) - data);
    bool left_over = stream.avail_in != 0;
    zstream_inflate_end(&stream);
    if (status == Z_STREAM_END && !left_over && filled == object_size) {
        *type = object_type;
        *size = object_size;
        return data;
    }
    if (left_over)
        report_error("garbage at end of loose object '%s'", hex_from_content_id(id));
    else if (status < 0 || status == Z_STREAM_END)
        report_error("corrupt loose object '%s'", hex_from_content_id(id));
    free(data);
    return nullptr;
}

// Type and size from the header alone (used by odb_object_type).
int loose_object_type(const content_id &id, unsigned long *size)
{
    // The header comes out of the first bytes of the file: a large object
    // is never read whole for it.
    const char *path;
    int fd = open_loose(id, &path);
    if (fd < 0)
        return report_error("unable to find %s", hex_from_content_id(id));
    unsigned char file[type_head_read];
    long got = io_read_full(fd, file, sizeof file);
    close(fd);
    if (got < 0)
        return report_error("cannot read %s: %s", path, strerror(errno));
    size_t file_size = size_t(got);
    z_stream stream;
    char header[type_header_buffer];
    int result;
    int status = inflate_start(&stream, static_cast<unsigned char *>(file), file_size, header,
                               sizeof header);
    if (status < Z_OK) {
        result = report_error("unable to unpack %s header", hex_from_content_id(id));
    } else {
        unsigned long object_size;
        size_t used;
        result = loose_parse_header(header, produced(&stream, header), &object_size, &used);
        if (result < 0)
            report_error("unable to parse %s header", hex_from_content_id(id));
        else if (size)
            *size = object_size;
    }
    if (stream.state)
        zstream_inflate_end(&stream);
    return result;
}

namespace {

// Times a writer makes the fan-out directory again when it vanished (a
// concurrent prune removes empty ones) between its making and the
// creation of the temporary file in it.
constexpr int fanout_attempts = 3;

// Creates the temporary file beside the final path into buffer (which
// receives its name): the descriptor or -1 with errno set. A missing
// fan-out directory is made.
int create_temp_file(char *buffer, const char *final_path)
{
    const char *slash = strrchr(final_path, '/');
    size_t dir_length = slash ? size_t(slash - final_path) + 1 : 0;
    if (dir_length + temp_room > path_capacity) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int attempt = 0;; attempt++) {
        memcpy(buffer, final_path, dir_length);
        memcpy(buffer + dir_length, temp_template, sizeof temp_template);
        int fd = temp_make_file_mode(buffer, 0444);
        if (fd >= 0)
            return fd;
        int error = errno;
        // A failed creation empties the name; the message shows the pattern.
        memcpy(buffer, final_path, dir_length);
        memcpy(buffer + dir_length, temp_template, sizeof temp_template);
        if (error != ENOENT || !dir_length || attempt == fanout_attempts) {
            errno = error;
            return -1;
        }
        buffer[dir_length - 1] = '\0';
        if (win_make_dir(buffer, 0777) && errno != EEXIST)
            return -1;
        if (path_apply_shared_mode(buffer, 0)) {
            errno = EPERM;
            return -1;
        }
    }
}

// Closes (when still open) and removes the unfinished temporary file
// before a fatal report; errno is kept for the report.
void discard_temp_file(int fd, const char *temp_path)
{
    int saved = errno;
    if (fd >= 0)
        compat_close_descriptor(fd);
    win_remove_file(temp_path);
    errno = saved;
}

} // namespace

int loose_move_into_place(const char *temp_path, const char *final_path)
{
    // A hard link never replaces a file that is there already; a final file
    // that exists is the same object.
    bool placed = false;
    if (object_placing_mode != 1) {
        errno = 0;
        if (!win_make_hard_link(temp_path, final_path) || errno == 0 || errno == EEXIST) {
            io_unlink_reporting(temp_path);
            placed = true;
        }
    }
    if (!placed && win_rename_path(temp_path, final_path)) {
        int error = errno;
        io_unlink_reporting(temp_path);
        if (error && error != EEXIST)
            return report_error("unable to write object file %s: %s", final_path,
                                strerror(error));
    }
    if (path_apply_shared_mode(final_path, 0))
        return report_error("unable to set permission to '%s'", final_path);
    return 0;
}

int odb_write_loose_copy(const content_id &id, int64_t modification_time)
{
    if (loose_exists(id))
        return 0;
    int type = 0;
    size_t size = 0;
    void *data = pack_read_object(id, &type, &size);
    if (!data)
        return report_error("cannot write %s as a loose object: no pack holds it",
                            hex_from_content_id(id));
    char header[odb_header_size];
    size_t header_length;
    content_id check;
    odb_hash_with_header(data, size, odb_type_word(type), &check, header, &header_length);
    int result;
    if (content_id_compare(check, id))
        result = report_error("packed object %s is corrupt", hex_from_content_id(id));
    else
        result = loose_write_object(id, header, header_length, data, size, modification_time);
    free(data);
    return result;
}

namespace {

// Where the content of an object being written comes from: memory, or an
// open file read from its start in pieces.
struct write_source {
    const unsigned char *memory; // or null: read from fd, or from reader
    int fd;
    size_t length;
    size_t offset;
    unsigned char *buffer;
    size_t buffer_size;
    odb_piece_reader *reader;
};

constexpr size_t file_piece = size_t(1) << 17;

// The next piece of content in *piece: its length, 0 at the end, or -1
// after an error (a file that ended early or could not be read).
long next_piece(write_source *source, const unsigned char **piece)
{
    size_t left = source->length - source->offset;
    if (!left)
        return 0;
    if (source->memory) {
        size_t step = left < deflate_chunk ? left : deflate_chunk;
        *piece = source->memory + source->offset;
        source->offset += step;
        return static_cast<long>(step);
    }
    size_t step = left < source->buffer_size ? left : source->buffer_size;
    if (source->reader) {
        long got = source->reader->read(source->reader->data,
                                        reinterpret_cast<char *>(source->buffer), step);
        if (got < 0)
            return -1;
        if (!got)
            return report_error("the content ended while being written as an object");
        *piece = source->buffer;
        source->offset += size_t(got);
        return got;
    }
    size_t got = 0;
    while (got < step) {
        long part = win_read_at_offset(source->fd, source->buffer + got, step - got,
                                       source->offset + got);
        if (part < 0)
            return report_error("read error while writing an object: %s", strerror(errno));
        if (!part)
            return report_error("the file ended while being written as an object");
        got += static_cast<size_t>(part);
    }
    *piece = source->buffer;
    source->offset += step;
    return static_cast<long>(step);
}

int write_from_source(const content_id &id, const char *header, size_t header_length,
                      write_source *source, int64_t modification_time)
{
    char final_path[path_capacity];
    char temp_path[path_capacity];
    snprintf(final_path, sizeof final_path, "%s", loose_path_for_id(id));
    int fd = create_temp_file(temp_path, final_path);
    if (fd < 0) {
        if (errno == EACCES)
            return report_error("insufficient permission for adding an object to repository "
                                "database %s", repo_object_dir_path());
        return report_error("unable to create temporary file %s: %s", temp_path,
                            strerror(errno));
    }

    unsigned char out[write_buffer];
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (deflateInit(&stream, loose_zlib_level) != Z_OK) {
        discard_temp_file(fd, temp_path);
        fatal_exit("unable to start compressing object %s", hex_from_content_id(id));
    }
    sha1_state sha;
    sha1_start(&sha);

    stream.next_out = out;
    stream.avail_out = sizeof out;
    stream.next_in = reinterpret_cast<unsigned char *>(const_cast<char *>(header));
    stream.avail_in = uInt(header_length);
    int status = Z_OK;
    while (status == Z_OK && stream.avail_in)
        status = deflate(&stream, Z_NO_FLUSH);
    sha1_feed(&sha, header, header_length);

    bool failed = false;
    stream.avail_in = 0;
    do {
        if (!stream.avail_in && source->offset < source->length) {
            const unsigned char *piece = nullptr;
            long step = next_piece(source, &piece);
            if (step <= 0) {
                failed = true;
                break;
            }
            stream.next_in = const_cast<unsigned char *>(piece);
            stream.avail_in = uInt(step);
        }
        const unsigned char *before = stream.next_in;
        status = deflate(&stream, source->offset < source->length || stream.avail_in
                                      ? Z_NO_FLUSH
                                      : Z_FINISH);
        sha1_feed(&sha, before, size_t(stream.next_in - before));
        if (io_write_full(fd, out, size_t(stream.next_out - out)) < 0) {
            discard_temp_file(fd, temp_path);
            fatal_errno_exit("unable to write object file %s", temp_path);
        }
        stream.next_out = out;
        stream.avail_out = sizeof out;
    } while (status == Z_OK);
    if (failed) {
        deflateEnd(&stream);
        discard_temp_file(fd, temp_path);
        return -1;
    }
    if (status != Z_STREAM_END) {
        discard_temp_file(fd, temp_path);
        fatal_exit("unable to deflate new object %s (%d)", hex_from_content_id(id), status);
    }
    status = deflateEnd(&stream);
    if (status != Z_OK) {
        discard_temp_file(fd, temp_path);
        fatal_exit("deflateEnd on object %s failed (%d)", hex_from_content_id(id), status);
    }

    content_id check;
    sha1_finish(check.hash, &sha);
    if (memcmp(check.hash, id.hash, sizeof check.hash)) {
        discard_temp_file(fd, temp_path);
        if (source->memory)
            fatal_exit("confused by unstable object source data for %s",
                       hex_from_content_id(id));
        return report_error("the file changed while being written as object %s",
                            hex_from_content_id(id));
    }

    if (object_fsync_on && compat_sync_descriptor(fd) < 0) {
        discard_temp_file(fd, temp_path);
        fatal_errno_exit("fsync error on '%s'", "object file");
    }
    if (compat_close_descriptor(fd)) {
        discard_temp_file(-1, temp_path);
        fatal_errno_exit("error when closing object file");
    }
    if (modification_time &&
        win_set_file_times(temp_path, modification_time, modification_time))
        report_warning("failed to set the times of '%s': %s", temp_path, strerror(errno));
    int placed = loose_move_into_place(temp_path, final_path);
    // A listing of the fan-out directory made before lacks the new file.
    loose_listing_forget(repo_object_dir_path(), id);
    return placed;
}

} // namespace

int loose_write_object(const content_id &id, const char *header, size_t header_length,
                       const void *data, size_t length, int64_t modification_time)
{
    write_source source{static_cast<const unsigned char *>(data), -1, length, 0, nullptr, 0,
                        nullptr};
    return write_from_source(id, header, header_length, &source, modification_time);
}

int loose_write_from_fd(const content_id &id, const char *header, size_t header_length, int fd,
                        size_t length)
{
    std::vector<unsigned char> buffer(file_piece);
    write_source source{nullptr, fd, length, 0, buffer.data(), file_piece, nullptr};
    return write_from_source(id, header, header_length, &source, 0);
}

int loose_write_from_reader(const content_id &id, const char *header, size_t header_length,
                            odb_piece_reader *reader)
{
    if (reader->restart(reader->data))
        return -1;
    std::vector<unsigned char> buffer(file_piece);
    write_source source{nullptr, -1, reader->length, 0, buffer.data(), file_piece, reader};
    return write_from_source(id, header, header_length, &source, 0);
}
