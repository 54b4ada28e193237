// The pack index writer.
#include <cerrno>
#include <cstring>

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

} // namespace

char *packidx_write(const char *index_path, packidx_record **records, uint32_t count,
                    unsigned char *pack_sha1)
{
    uint64_t largest = 0;
    for (uint32_t i = 0; i < count; i++)
        if (records[i]->offset > largest)
            largest = records[i]->offset;
    compat_sort(records, count, sizeof *records, pack_entry_id_cmp);

    int fd;
    char *written;
    if (index_path) {
        win_remove_file(index_path);
        fd = win_open_path(index_path, O_CREAT | O_EXCL | O_WRONLY | compat_open_binary, 0600);
        if (fd < 0)
            fatal_errno_exit("unable to create %s", index_path);
        written = mem_dup_text(index_path);
    } else {
        char buffer[259];
        fd = temp_make_in_objdir(buffer, sizeof buffer, "pack/tmp_idx_XXXXXX");
        written = mem_dup_text(buffer);
    }
    checksum_writer *writer = ckw_open(fd, written);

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
        for (uint32_t i = 0; i < count; i++)
            write_be32(writer, records[i]->crc32);
        uint32_t wide = 0;
        for (uint32_t i = 0; i < count; i++) {
            uint64_t offset = records[i]->offset;
            if (needs_wide_offset(offset))
                write_be32(writer, 0x80000000u | wide++);
            else
                write_be32(writer, static_cast<uint32_t>(offset));
        }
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
    sha1_finish(pack_sha1, &ids);
    return written;
}
