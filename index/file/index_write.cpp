// Writing the staging index file.
//
// Everything goes through one process-wide buffer whose contents are fed to
// SHA-1 as each full buffer is written, so the trailer needs no second pass
// over the file. Only one index is written at a time. The writing that may
// find the file unchanged compares each full buffer with the file's bytes at
// the same place and holds the writes back while they agree; at the first
// difference the agreeing part is copied over from the file and the writing
// goes on as usual.
#include <cstring>
#include <string>

#include "base/files/io.h"
#include "base/text/text_buf.h"
#include "index/file/cached_tree.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"
#include "objects/hash/sha1.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"

namespace {

constexpr size_t write_buffer_size = idx_write_chunk_size;

unsigned char write_buffer[write_buffer_size];
size_t write_buffer_used;
sha1_state write_sha;

// The file compared against while its bytes agree with what is written
// (-1: none), and how many bytes agreed so far.
int compared_fd = -1;
uint64_t compared_length;
unsigned char compared_buffer[write_buffer_size];

// Copies the first length bytes of the compared file to fd: 0 or -1.
int copy_agreed_part(int fd, uint64_t length)
{
    for (uint64_t done = 0; done < length;) {
        size_t part = length - done < write_buffer_size ? static_cast<size_t>(length - done)
                                                        : write_buffer_size;
        long got = win_read_at_offset(compared_fd, compared_buffer, part, done);
        if (got != static_cast<long>(part))
            return -1;
        long written = io_write_full(fd, compared_buffer, part);
        if (written != static_cast<long>(part))
            return -1;
        done += part;
    }
    return 0;
}

// Stops comparing: the agreeing part goes to fd first. 0 or -1.
int stop_comparing(int fd)
{
    int result = copy_agreed_part(fd, compared_length);
    compat_close_descriptor(compared_fd);
    compared_fd = -1;
    return result;
}

int write_out(int fd, const void *data, size_t length)
{
    if (compared_fd >= 0) {
        long got = win_read_at_offset(compared_fd, compared_buffer, length, compared_length);
        if (got == static_cast<long>(length) && !memcmp(compared_buffer, data, length)) {
            compared_length += length;
            return 0;
        }
        if (stop_comparing(fd))
            return -1;
    }
    long written = io_write_full(fd, data, length);
    return written < 0 || static_cast<size_t>(written) != length ? -1 : 0;
}

int flush_buffer(int fd)
{
    sha1_feed(&write_sha, write_buffer, write_buffer_used);
    if (write_out(fd, write_buffer, write_buffer_used))
        return -1;
    write_buffer_used = 0;
    return 0;
}

// Appends bytes, writing out each buffer that fills: 0 or -1.
int idx_wbuf_write(int fd, const void *data, size_t length)
{
    const auto *at = static_cast<const unsigned char *>(data);
    while (length) {
        size_t room = write_buffer_size - write_buffer_used;
        size_t part = length < room ? length : room;
        memcpy(write_buffer + write_buffer_used, at, part);
        write_buffer_used += part;
        at += part;
        length -= part;
        if (write_buffer_used == write_buffer_size && flush_buffer(fd))
            return -1;
    }
    return 0;
}

void put_be32(unsigned char *p, uint32_t value)
{
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

int idx_wbuf_write_ext_header(int fd, const char *signature, uint32_t size)
{
    unsigned char header[8];
    memcpy(header, signature, 4);
    put_be32(header + 4, size);
    return idx_wbuf_write(fd, header, sizeof header);
}

// The buffer's rest and the trailer: 0 or -1.
int write_trailer(int fd)
{
    sha1_feed(&write_sha, write_buffer, write_buffer_used);
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &write_sha);
    if (write_buffer_used + sha1_digest_size <= write_buffer_size) {
        memcpy(write_buffer + write_buffer_used, digest, sha1_digest_size);
        write_buffer_used += sha1_digest_size;
    } else {
        if (write_out(fd, write_buffer, write_buffer_used))
            return -1;
        memcpy(write_buffer, digest, sha1_digest_size);
        write_buffer_used = sha1_digest_size;
    }
    return write_out(fd, write_buffer, write_buffer_used);
}

// An entry whose file may have changed within the same second as the index
// was written gets the size 0, so that a later check looks at its content.
void apply_racy_rule(const staging_index *index, staged_entry *entry)
{
    if ((entry->flags & idx_flag_uptodate) || entry->mode == tree_mode_nested ||
        !index->timestamp_seconds ||
        static_cast<int64_t>(entry->mtime_seconds) < index->timestamp_seconds)
        return;
    if (!idx_checks.stat_changes || !idx_checks.content_differs)
        return;
    file_status st;
    if (win_stat_nofollow(entry->path, &st))
        return;
    if (!idx_checks.stat_changes(entry, st) && idx_checks.content_differs(entry, st))
        entry->size = 0;
}

// Lays the entry out at out (room for its disk size): the bytes laid.
size_t lay_entry(unsigned char *out, const staged_entry *entry, size_t length)
{
    unsigned char *fixed = out;
    const uint32_t numbers[10] = {entry->ctime_seconds, entry->ctime_nanoseconds,
                                  entry->mtime_seconds, entry->mtime_nanoseconds,
                                  entry->device,        entry->inode,
                                  entry->mode,          entry->uid,
                                  entry->gid,           entry->size};
    for (int i = 0; i < 10; i++)
        put_be32(fixed + 4 * i, numbers[i]);
    memcpy(fixed + 40, entry->id.hash, content_id_size);
    fixed[60] = static_cast<unsigned char>(entry->flags >> 8);
    fixed[61] = static_cast<unsigned char>(entry->flags);
    size_t fixed_size = 62;
    if (entry->flags & idx_flag_extended) {
        uint32_t extended = (entry->flags & idx_flag_extended_mask) >> 16;
        fixed[62] = static_cast<unsigned char>(extended >> 8);
        fixed[63] = static_cast<unsigned char>(extended);
        fixed_size = 64;
    }
    size_t disk_size = (fixed_size + length + 8) & ~static_cast<size_t>(7);
    memcpy(out + fixed_size, entry->path, length);
    memset(out + fixed_size + length, 0, disk_size - fixed_size - length);
    return disk_size;
}

// An entry goes straight into the buffer where it fits; one that would
// cross the buffer's end, or is longer than a buffer, is laid out apart.
int write_entry(int fd, const staged_entry *entry)
{
    size_t length = idx_entry_path_length(entry);
    size_t largest = 64 + length + 8;
    if (largest <= write_buffer_size - write_buffer_used) {
        write_buffer_used += lay_entry(write_buffer + write_buffer_used, entry, length);
        if (write_buffer_used == write_buffer_size)
            return flush_buffer(fd);
        return 0;
    }
    std::string laid(largest, '\0');
    auto *out = reinterpret_cast<unsigned char *>(laid.data());
    return idx_wbuf_write(fd, out, lay_entry(out, entry, length));
}

int write_extension(int fd, const char *signature, text_buf *data)
{
    int result = idx_wbuf_write_ext_header(fd, signature, data->length) ||
                 idx_wbuf_write(fd, data->data, data->length);
    tbuf_free_data(data);
    return result ? -1 : 0;
}

// The header, the entries and the extensions, without the trailer: 0 or -1.
int write_contents(staging_index *index, int fd)
{
    uint32_t extended = 0;
    uint32_t removed = 0;
    for (uint32_t i = 0; i < index->count; i++) {
        staged_entry *entry = index->entries[i];
        entry->flags &= ~idx_flag_extended;
        if (entry->flags & idx_flag_extended_mask) {
            entry->flags |= idx_flag_extended;
            extended++;
        }
        if (entry->flags & idx_flag_removed)
            removed++;
    }

    write_buffer_used = 0;
    sha1_start(&write_sha);
    unsigned char header[12];
    memcpy(header, "DIRC", 4);
    put_be32(header + 4, extended ? 3 : 2);
    put_be32(header + 8, index->count - removed);
    if (idx_wbuf_write(fd, header, sizeof header))
        return -1;

    for (uint32_t i = 0; i < index->count; i++) {
        staged_entry *entry = index->entries[i];
        if (entry->flags & idx_flag_removed)
            continue;
        apply_racy_rule(index, entry);
        if (write_entry(fd, entry))
            return -1;
    }

    if (index->cache_tree) {
        text_buf data;
        ctree_serialize(&data, index->cache_tree);
        if (write_extension(fd, "TREE", &data))
            return -1;
    }
    if (index->resolve_undo) {
        text_buf data;
        undo_serialize(&data, index->resolve_undo);
        if (write_extension(fd, "REUC", &data))
            return -1;
    }
    return 0;
}

// The written file's time becomes the index's: 0 or -1.
int take_timestamp(staging_index *index, int fd)
{
    file_status st;
    if (win_stat_descriptor(fd, &st))
        return -1;
    index->timestamp_seconds = st.modification_time;
    index->timestamp_nanoseconds = 0;
    return 0;
}

} // namespace

int idx_write_fd(staging_index *index, int fd)
{
    if (write_contents(index, fd) || write_trailer(fd))
        return -1;
    return take_timestamp(index, fd);
}

int idx_write_fd_unless_same(staging_index *index, int fd, const char *path)
{
    compared_fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    compared_length = 0;
    int result = write_contents(index, fd) || write_trailer(fd) ? -1 : 0;
    if (compared_fd >= 0) {
        // Every byte, the trailer too, may be the file's; otherwise the
        // agreeing part goes out now.
        file_status st;
        bool same = !result && !win_stat_descriptor(compared_fd, &st) &&
                    static_cast<uint64_t>(st.size) == compared_length;
        if (same || result) {
            compat_close_descriptor(compared_fd);
            compared_fd = -1;
            if (same)
                return 1;
        } else if (stop_comparing(fd)) {
            result = -1;
        }
    }
    if (result)
        return -1;
    return take_timestamp(index, fd);
}
