// Fuzz target: the staging index reader on any bytes.
//
// The input is an index file without its trailer; the target appends the
// right SHA-1, so that mutations reach the entries instead of all failing
// the checksum. The file is built in a block of exactly its size, so that
// any look past its end is a look outside the block. The reader must either refuse the bytes or hand back an index
// whose entries are sorted, strictly increasing, with valid paths whose
// lengths agree with their flags. What it accepted must then write and read
// back to the same entries.
//
// A corrupt index is reported as an error and the reader returns; only a few
// fatal paths remain (a cached tree listing one directory twice). So that
// such an input ends only its own run, the target installs a fatal routine
// that long-jumps back, and then empties the index, which holds everything
// the reader had allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/report/report.h"
#include "fuzz/fatal_jump.h"
#include "index/file/staging_index.h"
#include "objects/hash/sha1.h"

namespace {

staging_index index_read;
staging_index index_again;

void check_entries(const staging_index &index)
{
    for (uint32_t i = 0; i < index.count; i++) {
        const staged_entry *entry = index.entries[i];
        size_t length = strlen(entry->path);
        if (idx_entry_path_length(entry) != length || !idx_path_is_valid(entry->path))
            abort();
        if (i && idx_cmp_name_flags(index.entries[i - 1]->path, index.entries[i - 1]->flags,
                                    entry->path, entry->flags) >= 0)
            abort();
        if (idx_name_hash_find(const_cast<staging_index *>(&index), entry->path, length, 0) ==
            nullptr)
            abort();
    }
}

// A file of this process's own for the round trip.
int scratch_fd()
{
    static int fd = -1;
    if (fd < 0) {
        char name[] = "/tmp/vok-index-fuzz-XXXXXX";
        fd = mkstemp(name);
        if (fd < 0)
            abort();
        unlink(name);
    }
    if (ftruncate(fd, 0) || lseek(fd, 0, SEEK_SET))
        abort();
    return fd;
}

void round_trip()
{
    int fd = scratch_fd();
    if (idx_write_fd(&index_read, fd))
        abort();
    off_t size = lseek(fd, 0, SEEK_END);
    auto *bytes = static_cast<unsigned char *>(malloc(size ? size : 1));
    if (pread(fd, bytes, size, 0) != size)
        abort();
    int count = idx_parse_buffer(&index_again, bytes, static_cast<size_t>(size));
    free(bytes);
    if (count != static_cast<int>(index_read.count))
        abort();
    for (uint32_t i = 0; i < index_read.count; i++) {
        const staged_entry *a = index_read.entries[i];
        const staged_entry *b = index_again.entries[i];
        if (strcmp(a->path, b->path) || a->mode != b->mode ||
            ((a->flags ^ b->flags) & 0xffff & ~idx_flag_extended) || memcmp(a->id.hash, b->id.hash, 20))
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto *copy = static_cast<unsigned char *>(malloc(size + sha1_digest_size));
    memcpy(copy, data, size);
    sha1_state sha;
    sha1_start(&sha);
    sha1_feed(&sha, copy, size);
    sha1_finish(copy + size, &sha);
    size += sha1_digest_size;

    fatal_set_handler(fatal_jump_back);
    if (!setjmp(fatal_jump_target)) {
        int count = idx_parse_buffer(&index_read, copy, size);
        if (count >= 0) {
            check_entries(index_read);
            round_trip();
        }
    }
    fatal_set_handler(fatal_default_handler);
    idx_discard(&index_read);
    idx_discard(&index_again);
    free(copy);
    return 0;
}
