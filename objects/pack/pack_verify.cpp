// Checking a pack and its index for integrity.
#include "objects/pack/pack_verify.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <zlib.h>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/hash/content_id.h"
#include "objects/hash/sha1.h"
#include "objects/pack/pack_describe.h"
#include "objects/pack/pack_format.h"
#include "objects/store/blob_stream.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

// Two comparisons give the sign, because the difference of two 64-bit offsets need not fit in an
// int: 12 against 5000000000 gives -1, the reverse gives 1. Equal offsets give 0 and may end up in
// either order; check_objects rejects such a pair afterwards.
int pack_offset_entry_cmp(const void *a, const void *b)
{
    uint64_t x = static_cast<const pack_offset_entry *>(a)->offset;
    uint64_t y = static_cast<const pack_offset_entry *>(b)->offset;
    return x < y ? -1 : x > y;
}

int pack_check_index_checksum(pack_handle *pack)
{
    // The index's own checksum fills the last 20 bytes and cannot cover itself, so an index of
    // 1100 bytes is hashed over its first 1080. The copy of the pack's checksum lies within those.
    size_t body = pack->index_size - content_id_size;
    unsigned char digest[sha1_digest_size];
    sha1_state state;
    sha1_start(&state);
    sha1_feed(&state, pack->index_data, body);
    sha1_finish(digest, &state);
    if (memcmp(digest, pack->index_data + body, content_id_size))
        return report_error("index checksum mismatch for %s", pack->name);
    return 0;
}

int pack_check_entry_crc(pack_handle *pack, pack_view **cursor, uint64_t offset,
                         uint64_t length, uint32_t position)
{
    uLong crc = crc32(0, nullptr, 0);
    while (length) {
        size_t available;
        // An entry may span several windows, so the CRC is carried from one piece to the next. A
        // window may also reach past the entry into its neighbour, hence the clipping to length.
        const unsigned char *data = pack_use_window_onward(pack, cursor, offset, &available);
        // Windows end at least 20 bytes after the offset; zlib takes 32-bit
        // lengths.
        if (available > length)
            available = static_cast<size_t>(length);
        // Keeps the cast to uInt below from cutting off high bits. With a window large enough, an
        // entry of 3 GiB takes three rounds.
        if (available > (size_t{1} << 30))
            available = size_t{1} << 30;
        crc = crc32(crc, data, static_cast<uInt>(available));
        offset += available;
        length -= available;
    }
    return pack_index_crc(pack, position) != crc;
}

uint32_t pack_index_crc(const pack_handle *pack, uint32_t position)
{
    // The CRC table follows the header, the fan-out table and the 20-byte ids. With 1000 objects,
    // the CRC at position 3 lies 20 * 1000 + 4 * 3 = 20012 bytes past the fan-out table. The
    // size_t factors keep the products from wrapping at 32 bits where size_t is wider.
    return pack_get_be32(pack->index_data + packidx_v2_header_size + packidx_fanout_size +
                         size_t{20} * pack->object_count + size_t{4} * position);
}

// Opens the pack file and checks its header against the index; the trailer
// is left to the checksum comparisons. 0, or -1 after an error.
static int open_for_check(pack_handle *pack)
{
    if (pack->fd >= 0)
        return 0;
    int fd;
    // When the process or the system is out of descriptors, one window is given up and the open
    // tried again. The loop ends on success, on another error, or when no window is left to
    // release.
    while ((fd = win_open_path(pack->name, O_RDONLY | compat_open_binary, 0)) < 0 &&
           (errno == EMFILE || errno == ENFILE) && pack_release_lru_window(nullptr, -1)) {
    }
    if (fd < 0)
        return report_error("cannot open packfile %s: %s", pack->name, strerror(errno));
    file_status st;
    unsigned char header[pack_header_size];
    const char *problem = nullptr;
    // The order matters: the size is tested before the header is read, and the header's fields are
    // looked at only after a full read. The minimum size also keeps the later subtraction of the
    // trailer from wrapping below zero.
    if (win_stat_descriptor(fd, &st) || st.size < 0 ||
        (st.mode & file_type_mask) != file_type_regular)
        problem = "is not a regular file";
    else if (static_cast<uint64_t>(st.size) < pack_header_size + pack_trailer_size ||
             win_read_at_offset(fd, header, sizeof(header), 0) != long{sizeof(header)})
        problem = "is far too short to be a packfile";
    else if (memcmp(header, pack_signature, 4))
        problem = "is not a packfile";
    else if (pack_get_be32(header + 4) != 2 && pack_get_be32(header + 4) != 3)
        problem = "has an unsupported version";
    else if (pack_get_be32(header + 8) != pack->object_count)
        problem = "does not hold as many objects as its index";
    if (problem) {
        close(fd);
        return report_error("packfile %s %s", pack->name, problem);
    }
    // From here on the descriptor belongs to the pack and stays open after the check. The size is
    // set along with it, since hash_pack, offset_order and check_objects work out where the
    // trailer starts from it.
    pack->fd = fd;
    pack->pack_size = static_cast<uint64_t>(st.size);
    return 0;
}

// The SHA-1 of the pack's bytes before the trailer, read through windows.
static void hash_pack(pack_handle *pack, pack_view **cursor, unsigned char *digest)
{
    sha1_state state;
    sha1_start(&state);
    uint64_t end = pack->pack_size - pack_trailer_size;
    for (uint64_t offset = 0; offset < end;) {
        size_t available;
        const unsigned char *data = pack_use_window_onward(pack, cursor, offset, &available);
        // The last window may include the trailer, which is not part of the hash. In a pack of
        // 1000 bytes, a window holding all of it is clipped to 980.
        if (available > end - offset)
            available = static_cast<size_t>(end - offset);
        sha1_feed(&state, data, available);
        offset += available;
    }
    sha1_finish(digest, &state);
}

// 0 when the index lists its ids in strictly rising order: each object
// once, where lookups by halving find it.
static int check_index_order(pack_handle *pack)
{
    int result = 0;
    // Comparing neighbours is enough to prove the whole order. An index with no object or just one
    // passes without a comparison, and the loop goes on after a problem so that later ones are
    // reported too.
    for (uint32_t i = 1; i < pack->object_count; i++) {
        const unsigned char *previous = packidx_entry_id(pack, i - 1);
        const unsigned char *id = packidx_entry_id(pack, i);
        int order = memcmp(previous, id, content_id_size);
        if (order < 0)
            continue;
        content_id shown;
        memcpy(shown.hash, id, content_id_size);
        // For ids A, C, B, B the third is reported as out of order and the fourth as listed more
        // than once.
        result = report_error(order ? "index of %s lists %s out of order"
                                    : "index of %s lists %s more than once",
                              pack->name, hex_from_content_id(shown));
    }
    return result;
}

// The objects of the index in offset order, followed by the trailer.
static pack_offset_entry *offset_order(pack_handle *pack)
{
    uint32_t n = pack->object_count;
    pack_offset_entry *entries =
        static_cast<pack_offset_entry *>(mem_alloc((size_t{n} + 1) * sizeof(pack_offset_entry)));
    for (uint32_t i = 0; i < n; i++) {
        entries[i].id = packidx_entry_id(pack, i);
        // A null id marks the trailer's record, so no object may have one: check_objects would
        // silently skip it.
        if (!entries[i].id)
            fatal_exit("internal error: index entry %u of %s has no id", i, pack->name);
        entries[i].offset = packidx_entry_offset(pack, i);
        // Sorting loses the index order, but the CRC table is still addressed by it.
        entries[i].position = i;
    }
    entries[n].offset = pack->pack_size - pack_trailer_size;
    entries[n].id = nullptr;
    entries[n].position = n;
    // The trailer's record is sorted with the others, giving the last object an end. An object
    // with an offset beyond the trailer lands behind that record.
    compat_sort(entries, size_t{n} + 1, sizeof(pack_offset_entry), pack_offset_entry_cmp);
    return entries;
}

// Checks every object in offset order; 0 when all are sound.
static int check_objects(pack_handle *pack, pack_view **cursor)
{
    uint32_t n = pack->object_count;
    uint64_t end = pack->pack_size - pack_trailer_size;
    pack_offset_entry *entries = offset_order(pack);
    pack_chain_memo memo = {};
    int result = 0;
    // Runs through slot n because the trailer's record need not be last: a bad offset can put an
    // object there.
    for (uint32_t i = 0; i <= n; i++) {
        const pack_offset_entry &entry = entries[i];
        if (!entry.id)
            continue;
        content_id id;
        memcpy(id.hash, entry.id, content_id_size);
        unsigned long long offset = entry.offset;
        // An entry takes at least one byte between the header and the trailer.
        if (entry.offset < pack_header_size || entry.offset >= end || i == n ||
            entries[i + 1].offset <= entry.offset) {
            result = report_error("index entry of %s in %s has a bad offset %llu",
                                  hex_from_content_id(id), pack->name, offset);
            break;
        }
        // The entry's length is the distance to the next offset, 288 bytes for 12 and 300. A
        // mismatch is reported, but the object is still unpacked and hashed.
        if (pack->index_version == 2 &&
            pack_check_entry_crc(pack, cursor, entry.offset, entries[i + 1].offset - entry.offset,
                                 entry.position))
            result = report_error("index CRC mismatch for object %s from %s at offset %llu",
                                  hex_from_content_id(id), pack->name, offset);
        unsigned long large_size = 0;
        // Without a stream the object falls through to the path below, which unpacks it into
        // memory.
        if (odb_stream *stream =
                odb_stream_open_large_packed(id, pack, entry.offset, &large_size)) {
            // Checked in pieces, never held whole.
            if (odb_stream_check_rest(stream)) {
                result = report_error("packed %s from %s is corrupt", hex_from_content_id(id),
                                      pack->name);
                break;
            }
            continue;
        }
        int type;
        size_t size;
        void *data = pack_unpack_entry(pack, entry.offset, &type, &size);
        if (!data) {
            result = report_error("cannot unpack %s from %s at offset %llu",
                                  hex_from_content_id(id), pack->name, offset);
            break;
        }
        int mismatch = odb_check_hash(id, data, size, odb_type_word(type));
        // Freed before the result is looked at, so that neither outcome leaks the buffer.
        free(data);
        if (mismatch) {
            result = report_error("packed %s from %s is corrupt", hex_from_content_id(id),
                                  pack->name);
            break;
        }
        // A chain the reader would not follow makes the object unreadable.
        uint32_t depth = 0;
        int end_type = 0;
        if (pack_chain_length(pack, &memo, entry.offset, &depth, &end_type)) {
            result = -1;
            break;
        }
        // A chain of exactly the limit passes.
        if (depth > pack_delta_depth_limit) {
            result = report_error("packed %s from %s is at the end of a chain of %u deltas, "
                                  "more than the %u a pack may hold",
                                  hex_from_content_id(id), pack->name, depth,
                                  pack_delta_depth_limit);
            break;
        }
    }
    // Failures above break out of the loop instead of returning, so that the memo and the entries
    // are released here in each case.
    pack_chain_memo_release(&memo);
    free(entries);
    return result;
}

int pack_check_integrity(pack_handle *pack)
{
    // Comes first because the later steps read the mapped index and its object count.
    if (packidx_load(pack))
        return -1;
    int result = pack_check_index_checksum(pack);
    if (check_index_order(pack))
        result = -1;
    // Without an open pack nothing further can be checked. No cursor is held yet, so there is
    // nothing to release.
    if (open_for_check(pack))
        return -1;
    pack_view *cursor = nullptr;
    unsigned char digest[sha1_digest_size];
    hash_pack(pack, &cursor, digest);
    const unsigned char *trailer =
        pack_use_window(pack, &cursor, pack->pack_size - pack_trailer_size, nullptr);
    // The two comparisons tell the cases apart: a damaged trailer fails only this one, while an
    // intact pack paired with another pack's index fails only the next.
    if (memcmp(digest, trailer, pack_trailer_size))
        result = report_error("packfile %s does not match itself", pack->name);
    // The index ends in two checksums, the pack's and then its own. In an index of 1100 bytes the
    // pack's copy starts at 1060.
    const unsigned char *index_copy = pack->index_data + pack->index_size - 2 * content_id_size;
    if (memcmp(digest, index_copy, pack_trailer_size))
        result = report_error("packfile %s does not match its index", pack->name);
    // Sets the result only on failure, so that an earlier problem is not overwritten by objects
    // that pass.
    if (check_objects(pack, &cursor))
        result = -1;
    pack_cursor_release(&cursor);
    return result;
}
