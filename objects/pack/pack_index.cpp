// Pack indexes: mapping and checking an index file, and looking ids up in it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_read.h"
#include "platform/platform.h"

// Maps a pack's index file and answers from it where an id's entry starts in the pack, and which
// id or offset stands at a given position. packidx_load maps and checks the file once and fills in
// the handle; the lookups then compute addresses from the version and object count kept there. A
// search takes its range from the fan-out table by the id's first byte, then probes the sorted
// ids. packidx_entry_id and packidx_find_offset load the index themselves, while the offset
// readers need it loaded already. Pointers into the index hold only until packidx_unmap.
static const unsigned char *fanout_table(const pack_handle *pack)
{
    return pack->index_data + (pack->index_version == 2 ? packidx_v2_header_size : 0);
}

// Checks the mapped index; 0, or -1 with an error naming the index file.
static int check_index(const char *index_path, const unsigned char *data, uint64_t size,
                       int *version, uint32_t *count)
{
    // Version 1 has no signature and begins with the fan-out table itself, so it is assumed until
    // the signature is seen.
    int v = 1;
    const unsigned char *fanout = data;
    if (size < packidx_min_size)
        return report_error("index file %s is too small", index_path);
    if (memcmp(data, packidx_signature, 4) == 0) {
        uint32_t found = pack_get_be32(data + 4);
        if (found != 2)
            return report_error("index file %s is version %u, which is not supported", index_path,
                                found);
        v = 2;
        fanout += packidx_v2_header_size;
    }
    uint32_t previous = 0;
    for (int b = 0; b < 256; b++) {
        uint32_t n = pack_get_be32(fanout + 4 * b);
        // Neighbouring counts become the low and high ends of a search range in find_position.
        // Rising order keeps low from passing high, and high from passing the last count, which is
        // the number of objects.
        if (n < previous)
            return report_error("non-monotonic index %s", index_path);
        previous = n;
    }
    uint64_t n = previous;
    if (v == 1) {
        if (size != packidx_min_size + 24 * n)
            return report_error("wrong index file size in %s", index_path);
    } else {
        // Each object takes 20 + 4 + 4 = 28 bytes, and at most n - 1 of them may have an 8-byte
        // offset. For n = 3, low is 1064 + 8 + 84 = 1156 and high is 1064 + 108 = 1172, which
        // leaves room for two wide offsets.
        uint64_t low = packidx_min_size + packidx_v2_header_size + 28 * n;
        uint64_t high = n ? packidx_min_size + 36 * n : low;
        if (size < low || size > high || (size - low) % 8)
            return report_error("wrong index file size in %s", index_path);
    }
    *version = v;
    *count = previous;
    return 0;
}

// Returns -1 without a message when the file cannot be opened or examined; the later failures
// report an error or are fatal. The handle is written only after the check has passed, so a failed
// call leaves it as it was.
int packidx_open_and_check(const char *index_path, pack_handle *pack)
{
    // Short of descriptors, idle pack windows (and their packs'
    // descriptors) give way, as for the pack files themselves.
    int fd;
    while ((fd = win_open_path(index_path, O_RDONLY | compat_open_binary, 0)) < 0 &&
           (errno == EMFILE || errno == ENFILE) && pack_release_lru_window(nullptr, -1)) {
    }
    if (fd < 0)
        return -1;
    file_status st;
    if (win_stat_descriptor(fd, &st)) {
        close(fd);
        return -1;
    }
    // The handle keeps the size in 32 bits.
    if (st.size < 0 || static_cast<uint64_t>(st.size) >= (uint64_t{1} << 32))
        fatal_exit("index file %s is too large", index_path);
    uint64_t size = static_cast<uint64_t>(st.size);
    // check_index tests this again, but here it keeps an empty or tiny file from being mapped at
    // all.
    if (size < packidx_min_size) {
        close(fd);
        return report_error("index file %s is too small", index_path);
    }
    if (size > SIZE_MAX) {
        close(fd);
        return report_error("index file %s is too large to map", index_path);
    }
    void *view = mem_map_file(fd, 0, static_cast<size_t>(size));
    if (!view) {
        // Idle pack windows may be holding the address space this mapping needs, so they are
        // released before the one retry.
        pack_release_windows(static_cast<size_t>(size), -1);
        view = mem_map_file(fd, 0, static_cast<size_t>(size));
    }
    // close may change errno, which the message below still needs.
    int saved_errno = errno;
    close(fd);
    if (!view)
        return report_error("cannot map index file %s: %s", index_path, strerror(saved_errno));
    int version = 0;
    uint32_t count = 0;
    const unsigned char *data = static_cast<const unsigned char *>(view);
    if (check_index(index_path, data, size, &version, &count)) {
        mem_unmap_file(view, static_cast<size_t>(size));
        return -1;
    }
    pack->index_data = data;
    pack->index_size = static_cast<uint32_t>(size);
    pack->index_version = version;
    pack->object_count = count;
    return 0;
}

int packidx_load(pack_handle *pack)
{
    // A mapped index marks the handle as loaded, so repeated calls cost nothing.
    if (pack->index_data)
        return 0;
    size_t length = strlen(pack->name);
    if (length < 5)
        return -1;
    char *index_path = mem_alloc_text(length - 1);
    // The last five characters, taken to be ".pack", make way for ".idx" and its terminating null:
    // "packs/a.pack" keeps "packs/a" and becomes "packs/a.idx".
    memcpy(index_path, pack->name, length - 5);
    memcpy(index_path + length - 5, ".idx", 5);
    int result = packidx_open_and_check(index_path, pack);
    free(index_path);
    return result;
}

// Clearing index_data lets packidx_load map the file again later. Ids handed out by
// packidx_entry_id point into the mapping and must not be used after this.
void packidx_unmap(pack_handle *pack)
{
    if (!pack->index_data)
        return;
    mem_unmap_file(const_cast<unsigned char *>(pack->index_data), pack->index_size);
    pack->index_data = nullptr;
}

// The id of entry i of a loaded index (i below the count).
static const unsigned char *entry_id_at(const pack_handle *pack, uint32_t i)
{
    // A version 1 record is a 4-byte offset followed by the id, hence the 4 added here.
    if (pack->index_version == 1)
        return pack->index_data + packidx_fanout_size + size_t{24} * i + 4;
    return pack->index_data + packidx_v2_header_size + packidx_fanout_size + size_t{20} * i;
}

// Null when the index cannot be loaded or i is not below the object count. The id is not copied:
// it lies in the mapping.
const unsigned char *packidx_entry_id(pack_handle *pack, uint32_t i)
{
    if (packidx_load(pack) || i >= pack->object_count)
        return nullptr;
    return entry_id_at(pack, i);
}

// Needs a loaded index and i below the object count; neither is checked here.
uint64_t packidx_entry_offset(const pack_handle *pack, uint32_t i)
{
    const unsigned char *data = pack->index_data;
    size_t n = pack->object_count;
    if (pack->index_version == 1)
        return pack_get_be32(data + packidx_fanout_size + 24 * size_t{i});
    // The 24 bytes per object skipped here are the 20-byte ids and the 4-byte CRC-32s.
    const unsigned char *offsets = data + packidx_v2_header_size + packidx_fanout_size + 24 * n;
    uint32_t small = pack_get_be32(offsets + 4 * size_t{i});
    if (!(small & 0x80000000u))
        return small;
    // The index's size bounds the table of 8-byte offsets; a reference past
    // it gives 0, which no entry has.
    size_t table_start = packidx_v2_header_size + packidx_fanout_size + 28 * n;
    // check_index has made sure that the file reaches at least to the end of the 32-bit offsets
    // plus both checksums, so this subtraction cannot go below 0.
    size_t entries = (pack->index_size - 2 * content_id_size - table_start) / 8;
    uint32_t slot = small & 0x7fffffffu;
    if (slot >= entries)
        return 0;
    return pack_get_be64(data + table_start + 8 * size_t{slot});
}

// Fills out with the offsets of count entries from first on, computing the table's address once
// for version 2. The index must be loaded and the whole range must lie below the object count.
void packidx_entry_offsets(const pack_handle *pack, uint32_t first, uint32_t count, uint64_t *out)
{
    if (pack->index_version == 1) {
        for (uint32_t k = 0; k < count; k++)
            out[k] = packidx_entry_offset(pack, first + k);
        return;
    }
    const unsigned char *offsets =
        pack->index_data + packidx_v2_header_size + packidx_fanout_size + 24 * size_t{pack->object_count};
    for (uint32_t k = 0; k < count; k++) {
        uint32_t small = pack_get_be32(offsets + 4 * (size_t{first} + k));
        // A set top bit means that the other 31 bits are a slot in the 64-bit table, which
        // packidx_entry_offset resolves with its bounds check.
        out[k] = small & 0x80000000u ? packidx_entry_offset(pack, first + k) : small;
    }
}

const char pack_lookup_trace_variable[] = "VOK_TRACE_PACK_LOOKUP";
const char pack_lookup_guess_variable[] = "VOK_PACK_LOOKUP_GUESS";

// The ids must be in ascending byte order. The range is half open, so an empty table gives -1
// without calling id_at.
long id_table_bsearch(const unsigned char *key, const void *table, size_t count,
                      const unsigned char *(*id_at)(size_t i, const void *table))
{
    size_t low = 0, high = count;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        int cmp = memcmp(id_at(mid, table), key, content_id_size);
        if (cmp == 0)
            return static_cast<long>(mid);
        if (cmp < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return -1;
}

// Bytes 1-4 of an id as a number: within one fan-out range byte 0 is the
// same for every entry.
static uint64_t guess_key(const unsigned char *id)
{
    return (uint64_t{id[1]} << 24) | (uint64_t{id[2]} << 16) | (uint64_t{id[3]} << 8) | id[4];
}

// Narrows [low, high) of a table of entry_size-byte entries, whose ids start
// id_offset bytes in, down to the entry holding id: each probe halves the
// range, or with guess set lands where the ids' values put it. The entry's
// index, or -1.
static long search_range(const unsigned char *table, size_t entry_size, size_t id_offset,
                         uint32_t low, uint32_t high, const unsigned char *id, bool guess,
                         bool trace)
{
    uint64_t key = guess_key(id);
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        // The guess stays within low and high - 1, so each probe shrinks the range. Keys at or
        // beyond either end are handled first, which also keeps the divisor above 0. With low 10,
        // high 21, end keys 1000 and 3000 and key 1500, mid is 10 + 500 * 10 / 2000 = 12. Both
        // factors fit in 32 bits, so the product fits in 64.
        if (guess) {
            uint64_t low_key = guess_key(table + size_t{low} * entry_size + id_offset);
            uint64_t high_key = guess_key(table + size_t{high - 1} * entry_size + id_offset);
            if (key <= low_key)
                mid = low;
            else if (key >= high_key)
                mid = high - 1;
            else
                mid = low + static_cast<uint32_t>((key - low_key) * (high - 1 - low) /
                                                  (high_key - low_key));
        }
        if (trace)
            con_print_stream(stderr, "pack lookup probe low %u high %u span %u mid %u\n", unsigned(low),
                    unsigned(high), unsigned(high - low), unsigned(mid));
        // The guess used only four bytes of the id, so the whole id decides here, both for a match
        // and for which side to drop.
        int cmp = memcmp(table + size_t{mid} * entry_size + id_offset, id, content_id_size);
        if (cmp == 0)
            return static_cast<long>(mid);
        if (cmp < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return -1;
}

// An upper bound beyond n is cut to n, so that no probe reads past the table. The ids between low
// and high should share their first byte, which the guess leaves out.
long packidx_interpolation_search(const unsigned char *table, size_t entry_size,
                                  size_t id_offset, uint32_t low, uint32_t high, uint32_t n,
                                  const unsigned char *id)
{
    return search_range(table, entry_size, id_offset, low, high < n ? high : n, id, true, false);
}

// The position of the id in the index, or -1.
static long find_position(const pack_handle *pack, const unsigned char *id)
{
    // The environment is read at the first lookup only; later changes to either variable have no
    // effect.
    static int tracing = -1, guessing = -1;
    if (tracing < 0) {
        tracing = win_env_get(pack_lookup_trace_variable) != nullptr;
        guessing = win_env_get(pack_lookup_guess_variable) != nullptr;
    }
    const unsigned char *fanout = fanout_table(pack);
    // A fan-out slot counts the ids whose first byte is at most its number. If slot 1 holds 5 and
    // slot 2 holds 9, ids starting with byte 2 are entries 5 to 8. Byte 0 has no slot before it
    // and starts at 0.
    uint32_t low = id[0] ? pack_get_be32(fanout + 4 * (id[0] - 1)) : 0;
    uint32_t high = pack_get_be32(fanout + 4 * id[0]);
    uint32_t n = pack->object_count;
    if (tracing)
        con_print_stream(stderr, "pack lookup %02x%02x%02x: entries %u-%u of %u\n", id[0], id[1], id[2],
                unsigned(low), unsigned(high), unsigned(n));
    return search_range(entry_id_at(pack, 0), pack->index_version == 1 ? 24 : 20, 0, low, high,
                        id, guessing, tracing);
}

// Returns 0 both for an id that is not in the index and for an index that cannot be loaded. No
// entry starts at 0, since the pack's header is there.
uint64_t packidx_find_offset(const content_id &id, pack_handle *pack)
{
    if (packidx_load(pack))
        return 0;
    long position = find_position(pack, id.hash);
    if (position < 0)
        return 0;
    return packidx_entry_offset(pack, static_cast<uint32_t>(position));
}
