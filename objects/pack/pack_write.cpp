/*
 * Encodes entry headers, sorts index records by id, brings a pack's count and trailer up to date
 * after an append, and turns a child's reply into a path. These jobs keep no state between calls.
 * The fix-up is the one with a strict order: it reads the old header, overwrites it, reads on to
 * the end of the file and appends the new trailer there. The descriptor's position carries it from
 * step to step, so nothing else may move that position meanwhile.
 */
#include "objects/pack/pack_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "base/files/io.h"
#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/hash/sha1.h"
#include "objects/pack/pack_format.h"

int packidx_version_cfg = 2;
uint32_t packidx_offset32_limit = 0x7fffffff;

const char pack_reply_keep_word[] = "keep";
const char pack_reply_pack_word[] = "pack";

// A byte is held back until it is known whether more follow, since only then can its continuation
// bit be set. Type 3 with size 16 holds 0x30, has 1 left over, writes 0xb0 and then 0x01. out
// needs room for pack_entry_header_max bytes.
size_t pack_encode_entry_header(int type, uint64_t size, unsigned char *out)
{
    // The type has three bits in the first byte; 8 would spill into the continuation bit.
    if (type < 1 || type > 7)
        fatal_exit("bad type %d", type);
    size_t used = 0;
    unsigned char byte = static_cast<unsigned char>((type << 4) | (size & 15));
    size >>= 4;
    while (size) {
        out[used++] = byte | 0x80;
        byte = static_cast<unsigned char>(size & 0x7f);
        size >>= 7;
    }
    out[used++] = byte;
    return used;
}

namespace {

// Taking the first byte as the highest makes the order of the numbers the same as memcmp's order
// of the bytes.
uint64_t leading_word(const content_id &id)
{
    uint64_t word = 0;
    for (size_t i = 0; i < 8; i++)
        word = word << 8 | id.hash[i];
    return word;
}

// A record's place in the sort: the id's first 8 bytes as a number, so
// that most comparisons need not reach the records themselves.
struct keyed_record {
    uint64_t key;
    uint32_t position;
};

} // namespace

void packidx_sort_records(packidx_record **records, uint32_t count)
{
    std::vector<keyed_record> keys(count);
    for (uint32_t i = 0; i < count; i++)
        keys[i] = {leading_word(records[i]->id), i};
    auto before = [records](const keyed_record &a, const keyed_record &b) {
        if (a.key != b.key)
            return a.key < b.key;
        // Equal keys mean equal first 8 bytes, so the comparison goes on with the other 12. Equal
        // ids fall back to their position, which gives the unstable std::sort a stable result.
        int order = memcmp(records[a.position]->id.hash + 8, records[b.position]->id.hash + 8,
                           content_id_size - 8);
        return order ? order < 0 : a.position < b.position;
    };
    std::sort(keys.begin(), keys.end(), before);
    // Gathered in a second array, because writing straight into records would overwrite pointers
    // still to be read.
    std::vector<packidx_record *> sorted(count);
    for (uint32_t i = 0; i < count; i++)
        sorted[i] = records[keys[i].position];
    std::copy(sorted.begin(), sorted.end(), records);
}

// The arguments point to array elements that are pointers themselves, hence the double
// indirection.
int pack_entry_id_cmp(const void *a, const void *b)
{
    const packidx_record *left = *static_cast<const packidx_record *const *>(a);
    const packidx_record *right = *static_cast<const packidx_record *const *>(b);
    return memcmp(left->id.hash, right->id.hash, content_id_size);
}

void pack_fix_header_and_trailer(int fd, unsigned char *new_pack_sha1, const char *pack_name,
                                 uint32_t object_count, unsigned char *expected_sha1,
                                 uint64_t prefix_length)
{
    sha1_state new_sha, old_sha;
    sha1_start(&new_sha);
    sha1_start(&old_sha);
    // The header is hashed as part of the checked bytes. A shorter length would also wrap around
    // in the subtraction that sets prefix_left.
    if (expected_sha1 && prefix_length < pack_header_size)
        fatal_exit("cannot fix up %s: the part to check is shorter than a header", pack_name);

    unsigned char header[pack_header_size];
    if (lseek(fd, 0, SEEK_SET) != 0)
        fatal_errno_exit("cannot seek in %s", pack_name);
    if (io_read_full(fd, header, sizeof header) != long(sizeof header))
        fatal_exit("cannot read the header of %s", pack_name);
    if (lseek(fd, 0, SEEK_SET) != 0)
        fatal_errno_exit("cannot seek in %s", pack_name);
    // The old hash must take the header before the count in it is changed.
    sha1_feed(&old_sha, header, sizeof header);
    header[8] = static_cast<unsigned char>(object_count >> 24);
    header[9] = static_cast<unsigned char>(object_count >> 16);
    header[10] = static_cast<unsigned char>(object_count >> 8);
    header[11] = static_cast<unsigned char>(object_count);
    sha1_feed(&new_sha, header, sizeof header);
    io_write_all_or_quit(fd, header, sizeof header);

    // Bytes of the checked part still to come; once it is complete the old
    // computation restarts over the rest.
    bool checking = expected_sha1 != nullptr;
    uint64_t prefix_left = checking ? prefix_length - pack_header_size : 0;
    auto check_prefix = [&]() {
        unsigned char digest[sha1_digest_size];
        sha1_finish(digest, &old_sha);
        if (memcmp(digest, expected_sha1, sizeof digest))
            fatal_exit("pack %s changed on disk while it was being fixed up", pack_name);
        sha1_start(&old_sha);
    };
    // If the checked part is just the header, no read below can bring prefix_left down to zero, so
    // the check has to happen here.
    if (checking && prefix_left == 0)
        check_prefix();

    unsigned char buffer[8192];
    // The first read ends at a multiple of the buffer size in the file.
    size_t want = sizeof buffer - pack_header_size;
    for (;;) {
        size_t count = want;
        // Ends a read exactly where the checked part ends, so its hash can be closed there. With a
        // part of 8193 bytes, 8181 follow the header: full reads bring 8180 bytes, then 1, and
        // then the check runs.
        if (prefix_left && count > prefix_left)
            count = static_cast<size_t>(prefix_left);
        long got = io_read_retry(fd, buffer, count);
        if (got < 0)
            fatal_errno_exit("cannot read %s", pack_name);
        if (got == 0)
            break;
        sha1_feed(&new_sha, buffer, static_cast<size_t>(got));
        if (checking) {
            sha1_feed(&old_sha, buffer, static_cast<size_t>(got));
            if (prefix_left) {
                prefix_left -= static_cast<uint64_t>(got);
                if (prefix_left == 0)
                    check_prefix();
            }
        }
        want = sizeof buffer;
    }
    if (prefix_left)
        fatal_exit("pack %s is shorter than the part that was received", pack_name);
    // expected_sha1 changes from input to output here, before the new trailer is written and so
    // without it.
    if (checking)
        sha1_finish(expected_sha1, &old_sha);
    sha1_finish(new_pack_sha1, &new_sha);
    // The loop stopped at the end of the file, so this appends. The file must come without its old
    // trailer, which would otherwise be hashed as content.
    io_write_all_or_quit(fd, new_pack_sha1, sha1_digest_size);
    io_sync_or_fail(fd, pack_name);
}

// The reply is 4 letters, a tab, 40 digits and a newline, 46 bytes in all. It has no terminating
// null, hence the fixed lengths in the checks.
char *pack_read_keep_reply(int fd)
{
    char reply[pack_reply_size];
    if (io_read_full(fd, reply, sizeof reply) != long(sizeof reply))
        return nullptr;
    if (reply[pack_reply_size - 1] != '\n')
        return nullptr;
    size_t word_length = sizeof pack_reply_keep_word - 1;
    if (memcmp(reply, pack_reply_keep_word, word_length) || reply[word_length] != '\t')
        return nullptr;
    const char *hex = reply + word_length + 1;
    // Only hex digits may enter the path, so the reply can't bring in a slash or a dot.
    for (size_t i = 0; i < content_id_hex_size; i++)
        if (hex_digit_value[static_cast<unsigned char>(hex[i])] < 0)
            return nullptr;
    char path[path_max_length + 1];
    int length = snprintf(path, sizeof path, "%s/pack/pack-%.40s.keep", repo_object_dir_path(),
                          hex);
    // A path that was cut off would name another file, so it counts as no marker.
    if (length < 0 || size_t(length) >= sizeof path)
        return nullptr;
    return mem_dup_text(path);
}
