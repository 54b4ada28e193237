// Loose object files: their paths, reading them (the inflation lives in
// loose_inflate), their type from the header, and writing a new file
// through a temporary file.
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
#include "objects/store/loose_inflate.h"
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
// Header buffer for type queries.
constexpr size_t type_header_buffer = 32;
// Bytes of a loose file read to inflate its header from: more than the
// zlib header, a block header and the symbols of 32 bytes can take.
constexpr size_t type_head_read = 4096;
constexpr size_t write_buffer = 4096;
// Bytes handed to zlib per step when deflating (its counts are 32-bit).
constexpr size_t deflate_chunk = size_t(1) << 30;

char path_buffer[path_capacity];

const char *type_words[] = {nullptr, "commit", "tree", "blob", "tag"};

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

void *loose_read_object(const content_id &id, int *type, unsigned long *size)
{
    const char *path;
    int fd = open_loose(id, &path);
    if (fd < 0)
        return nullptr;
    file_status st;
    if (win_stat_descriptor(fd, &st)) {
        report_error("cannot stat %s: %s", path, strerror(errno));
        close(fd);
        return nullptr;
    }
    if (st.size < 0 || uint64_t(st.size) >= (uint64_t(1) << 32))
        fatal_exit("object file %s is too large", path);
    loose_reading reading{&id, ULONG_MAX, loose_whole_read_below, loose_read_piece};
    void *data = loose_inflate_file(fd, path, uint64_t(st.size), reading, type, size);
    close(fd);
    return data;
}

int loose_parse_header(const char *header, size_t length, unsigned long *size, size_t *used)
{
    return loose_header_parse(header, length, size, used, false);
}

void *loose_unpack_whole(const content_id &id, const void *file, size_t file_size, int *type,
                         unsigned long *size)
{
    loose_reading reading{&id, ULONG_MAX, loose_whole_read_below, loose_read_piece};
    return loose_inflate_memory(file, file_size, reading, type, size);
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
    int status = loose_inflate_start(&stream, file, file_size, header, sizeof header, false);
    if (status < Z_OK) {
        result = report_error("unable to unpack %s header", hex_from_content_id(id));
    } else {
        unsigned long object_size;
        size_t used;
        size_t have = size_t(reinterpret_cast<char *>(stream.next_out) - header);
        result = loose_parse_header(header, have, &object_size, &used);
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
