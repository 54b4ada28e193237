// The pack index writer.
//
// The index is written to a temporary file, beside the named index or in
// the object directory, that is removed when the program ends before the
// index is finished; a named index is replaced by renaming the finished
// file over it, so that it is never seen half-written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/files/path.h"
#include "base/files/unfinished_file.h"
#include "base/files/temp_file.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/hash/checksum_writer.h"
#include "objects/hash/sha1.h"
#include "objects/pack/object_dir_files.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_write.h"
#include "platform/platform.h"

namespace {

void put_be32(unsigned char *out, uint32_t value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

void write_be32(checksum_writer *writer, uint32_t value)
{
    unsigned char bytes[4];
    put_be32(bytes, value);
    ckw_write(writer, bytes, sizeof bytes);
}

bool needs_wide_offset(uint64_t offset)
{
    return offset > packidx_offset32_limit || offset > 0xffffffffu;
}

// The temporary index being written.
unfinished_file unfinished_index;

// Creates the temporary file for the named index in the same directory.
int create_beside(const char *index_path, char *buffer, size_t size)
{
    const char *slash = strrchr(index_path, '/');
    int dir_length = slash ? static_cast<int>(slash - index_path) + 1 : 0;
    int length = snprintf(buffer, size, "%.*stmp_idx_%s", dir_length, index_path, temp_placeholder);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return temp_make_file_mode(buffer, 0600);
}

} // namespace

char *packidx_write(const char *index_path, packidx_record **records, uint32_t count,
                    unsigned char *pack_sha1)
{
    uint64_t largest = 0;
    for (uint32_t i = 0; i < count; i++)
        if (records[i]->offset > largest)
            largest = records[i]->offset;
    packidx_sort_records(records, count);

    char temp_path[path_max_length + 1];
    int fd;
    if (index_path) {
        fd = create_beside(index_path, temp_path, sizeof temp_path);
        if (fd < 0)
            fatal_errno_exit("unable to create %s", index_path);
    } else {
        fd = temp_make_in_objdir(temp_path, sizeof temp_path, index_temp_pattern);
    }
    unfinished_watch(&unfinished_index, temp_path, fd);
    checksum_writer *writer = ckw_open(fd, index_path ? index_path : temp_path);

    int version = largest >= (uint64_t{1} << 31) || packidx_version_cfg > 1 ? 2 : 1;
    if (version == 2) {
        ckw_write(writer, packidx_signature, sizeof packidx_signature);
        write_be32(writer, 2);
    }

    // Fan-out: the number of ids whose first byte is at most b.
    uint32_t next = 0;
    for (unsigned b = 0; b < 256; b++) {
        while (next < count && records[next]->id.hash[0] <= b)
            next++;
        write_be32(writer, next);
    }

    sha1_state ids;
    sha1_start(&ids);
    for (uint32_t i = 0; i < count; i++) {
        const packidx_record *record = records[i];
        if (version == 1)
            write_be32(writer, static_cast<uint32_t>(record->offset));
        ckw_write(writer, record->id.hash, content_id_size);
        sha1_feed(&ids, record->id.hash, content_id_size);
    }

    if (version == 2) {
        // The tables of 32-bit words go out whole.
        std::vector<unsigned char> table(size_t{4} * count);
        for (uint32_t i = 0; i < count; i++)
            put_be32(&table[size_t{4} * i], records[i]->crc32);
        ckw_write(writer, table.data(), table.size());
        uint32_t wide = 0;
        for (uint32_t i = 0; i < count; i++) {
            uint64_t offset = records[i]->offset;
            put_be32(&table[size_t{4} * i], needs_wide_offset(offset)
                                                ? 0x80000000u | wide++
                                                : static_cast<uint32_t>(offset));
        }
        ckw_write(writer, table.data(), table.size());
        for (uint32_t i = 0; i < count; i++) {
            uint64_t offset = records[i]->offset;
            if (!needs_wide_offset(offset))
                continue;
            write_be32(writer, static_cast<uint32_t>(offset >> 32));
            write_be32(writer, static_cast<uint32_t>(offset));
        }
    }

    ckw_write(writer, pack_sha1, sha1_digest_size);
    ckw_close(writer, nullptr, ckw_close_sync);
    unfinished_closed(&unfinished_index);
    if (index_path && win_rename_path(temp_path, index_path))
        fatal_errno_exit("unable to move %s into place as %s", temp_path, index_path);
    unfinished_done(&unfinished_index);
    sha1_finish(pack_sha1, &ids);
    return mem_dup_text(index_path ? index_path : temp_path);
}
