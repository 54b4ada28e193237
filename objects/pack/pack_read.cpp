// The pack list, pack files, and unpacking entries through their deltas.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/files/file_stamp.h"
#include "base/files/zstream.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/delta/delta.h"
#include "objects/hash/content_id.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_read.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

// Keeps the list of packs found by scanning the object directories, and turns an object id into
// that object's unpacked bytes. A lookup prepares the list on first use, asks the packs' indexes
// for an offset and opens the pack file on a hit. The entry is then read through windows: its
// delta chain is followed down to a whole object and the deltas are applied on the way back up. A
// copy that fails to unpack is marked bad in its pack, so that the repeated lookup moves on to
// another one. The list, the last pack hit and the scan stamps are shared by all of these steps.
pack_handle *pack_list_head;
int pack_revindex_wanted;
// The pack that answered the latest successful lookup, which the next lookup tries first. It must
// be cleared before that handle is freed.
static pack_handle *last_hit;
static bool list_prepared;
// The pack directories of the last scan, each with its stamp as it was
// before it was read.
static std::vector<std::pair<std::string, file_stamp>> scanned_dirs;


pack_handle *pack_alloc_handle(size_t name_length)
{
    // The zeroed memory gives null links, no loaded index, no bad ids and an empty name. The one
    // byte for the NUL comes on top of name_length.
    pack_handle *pack =
        static_cast<pack_handle *>(mem_alloc_zeroed(1, sizeof(pack_handle) + name_length + 1));
    // Zero is a valid descriptor, so the closed state has to be set by hand.
    pack->fd = -1;
    return pack;
}

// Makes an unlinked handle from an ".idx" path without reading the index. The result is null when
// the extension differs or no regular ".pack" file lies beside it; the caller then links the
// handle or frees it.
pack_handle *pack_make_handle(const char *index_path, size_t path_length, int local)
{
    if (path_length < 4 || memcmp(index_path + path_length - 4, ".idx", 4))
        return nullptr;
    size_t stem = path_length - 4;
    // Five characters cover either extension. For a path of 60 characters the stem is 56 and the
    // name gets room for 61 plus the NUL, which the 6-byte copies below bring along.
    pack_handle *pack = pack_alloc_handle(stem + 5);
    memcpy(pack->name, index_path, stem);
    file_status st;
    // The name buffer serves first to probe for the ".keep" file. The ".pack" extension has to be
    // written last, because the handle keeps that name for opening the file and for comparisons.
    memcpy(pack->name + stem, ".keep", 6);
    if (!win_stat_follow(pack->name, &st))
        pack->flags |= pack_flag_keep;
    memcpy(pack->name + stem, ".pack", 6);
    if (win_stat_follow(pack->name, &st) || (st.mode & file_type_mask) != file_type_regular ||
        st.size < 0) {
        free(pack);
        return nullptr;
    }
    pack->pack_size = static_cast<uint64_t>(st.size);
    pack->modification_time = st.modification_time;
    if (local)
        pack->flags |= pack_flag_local;
    // The id is decoded from the 40 characters before the extension. A name that is too short or
    // not hexadecimal still gives a usable handle, only with its id zeroed.
    if (stem < content_id_hex_size ||
        hex_to_content_id(pack->name + stem - content_id_hex_size, pack->pack_id.hash))
        memset(pack->pack_id.hash, 0, content_id_size);
    return pack;
}

void pack_link_handle(pack_handle *pack)
{
    // The lock covers the link change because the memory release hook may walk the list from
    // another thread.
    pack_windows_held held;
    pack->next = pack_list_head;
    pack_list_head = pack;
}

void pack_scan_directory(const char *object_dir, int local)
{
    size_t dir_length = strlen(object_dir);
    std::string dir_path = std::string(object_dir) + "/pack";
    // The stamp is taken before the directory is opened, so that a pack arriving during the read
    // makes the stamp outdated. Taken afterwards, it would hide a pack that the read had missed.
    scanned_dirs.emplace_back(dir_path, file_stamp_of_path(dir_path.c_str()));
    dir_stream *dir;
    // When descriptors run out, a window is released, which may close a pack file, and the open is
    // tried again until nothing is left to release.
    while (!(dir = win_dir_open(dir_path.c_str())) && (errno == EMFILE || errno == ENFILE) &&
           pack_release_lru_window(nullptr, -1)) {
    }
    if (!dir) {
        // An object directory without a pack directory is normal and gives no report.
        if (errno != ENOENT)
            report_error("cannot open pack directory %s: %s", dir_path.c_str(),
                         strerror(errno));
        return;
    }
    while (dir_entry *entry = win_dir_next_entry(dir)) {
        size_t name_length = strlen(entry->name);
        if (name_length <= 4 || strcmp(entry->name + name_length - 4, ".idx"))
            continue;
        // The 5 stands for "/pack" and the 1 for the slash after it. With an object directory of
        // 12 characters and an index name of 49, the path has 12 + 5 + 1 + 49 = 67. Paths that
        // don't fit the buffer with their NUL are skipped without a report.
        size_t path_length = dir_length + 5 + 1 + name_length;
        if (path_length + 1 > 266)
            continue;
        char path[266];
        snprintf(path, sizeof(path), "%s/%s", dir_path.c_str(), entry->name);
        bool known = false;
        // Listed names end in ".pack" and this path in ".idx", so the comparison leaves off the
        // last four characters. A known pack keeps its handle, and with it the loaded index,
        // windows and bad marks.
        for (pack_handle *p = pack_list_head; p && !known; p = p->next)
            known = !strncmp(p->name, path, path_length - 4);
        if (known)
            continue;
        if (pack_handle *pack = pack_make_handle(path, path_length, local))
            pack_link_handle(pack);
    }
    win_dir_close(dir);
}

// Local packs first, then newer ones first.
static int pack_order_cmp(const void *a, const void *b)
{
    // The sorted elements are themselves pointers, so each argument points to a pointer.
    const pack_handle *x = *static_cast<pack_handle *const *>(a);
    const pack_handle *y = *static_cast<pack_handle *const *>(b);
    int local_x = x->flags & pack_flag_local, local_y = y->flags & pack_flag_local;
    if (local_x != local_y)
        return local_x ? -1 : 1;
    if (x->modification_time != y->modification_time)
        return x->modification_time > y->modification_time ? -1 : 1;
    return 0;
}

static void sort_list()
{
    size_t count = 0;
    for (pack_handle *p = pack_list_head; p; p = p->next)
        count++;
    // Besides saving work, this keeps count - 1 below from wrapping on an empty list.
    if (count < 2)
        return;
    pack_handle **order = static_cast<pack_handle **>(mem_alloc(count * sizeof(pack_handle *)));
    size_t i = 0;
    for (pack_handle *p = pack_list_head; p; p = p->next)
        order[i++] = p;
    compat_sort(order, count, sizeof(pack_handle *), pack_order_cmp);
    pack_windows_held held;
    // For the order A, B, C this sets A to B and B to C; the last link is then ended and the head
    // moved. All of it happens under one lock, so that no other thread under that lock meets a
    // half-linked list.
    for (i = 0; i + 1 < count; i++)
        order[i]->next = order[i + 1];
    order[count - 1]->next = nullptr;
    pack_list_head = order[0];
    free(order);
}

void pack_prepare_list()
{
    if (list_prepared)
        return;
    list_prepared = true;
    // The scan below adds one stamp for each directory, so the old ones must go first or they
    // would pile up.
    scanned_dirs.clear();
    pack_scan_directory(repo_object_dir_path(), 1);
    odb_for_each_alternate(
        [](alt_object_dir *alternate, void *) {
            // The alternate's base ends in '/': scan the directory itself.
            size_t length = size_t(alternate->name - alternate->base) - 1;
            // For a base of "/x/objects/" the name part starts 11 characters in, so length is 10
            // and the copy is "/x/objects", which the scan can extend with "/pack".
            char *dir = mem_dup_text_max(alternate->base, length);
            pack_scan_directory(dir, 0);
            free(dir);
            return 0;
        },
        nullptr);
    sort_list();
}

// Handles stay linked, and pointers to them stay valid, since the scan only adds packs. Nothing
// here drops a handle whose files have disappeared.
void pack_rescan_list()
{
    pack_free_reverse_indexes();
    list_prepared = false;
    pack_prepare_list();
}

int pack_rescan_if_changed()
{
    // Before the first scan there is nothing to compare, and the next lookup scans by itself.
    if (!list_prepared)
        return 0;
    for (const auto &dir : scanned_dirs)
        if (file_stamp_outdated(dir.first.c_str(), dir.second)) {
            // The rescan clears and refills scanned_dirs, which ends the life of the element in
            // hand, so the function must return here and not go on with the loop.
            pack_rescan_list();
            return 1;
        }
    return 0;
}

void pack_forget_by_name(const char *pack_name)
{
    pack_windows_held held;
    // link points at the pointer that leads to the current pack, so the head and a later pack are
    // unlinked by the same assignment.
    for (pack_handle **link = &pack_list_head; *link; link = &(*link)->next) {
        pack_handle *pack = *link;
        if (strcmp(pack->name, pack_name))
            continue;
        // Cached bases and reverse indexes are looked up by pack handle. They go before the handle
        // is freed, or a new handle at the same address could match them.
        pack_clear_delta_cache();
        pack_free_reverse_indexes();
        pack_close_windows(pack);
        if (pack->fd >= 0)
            close(pack->fd);
        packidx_unmap(pack);
        free(pack->bad_ids);
        *link = pack->next;
        if (last_hit == pack)
            last_hit = nullptr;
        free(pack);
        return;
    }
}

void pack_forget_all()
{
    while (pack_list_head) {
        // The name is copied because it lies inside the handle that the call frees. The head
        // matches its own name first, so each round shortens the list by one.
        std::string name = pack_list_head->name;
        pack_forget_by_name(name.c_str());
    }
    pack_free_reverse_indexes();
    list_prepared = false;
}

void pack_mark_bad_object(pack_handle *pack, const content_id &id)
{
    // Each id is recorded once, however often its copy fails, so the list stays as short as the
    // number of bad copies.
    if (pack_is_bad(pack, id))
        return;
    if (pack->bad_count == pack->bad_capacity) {
        pack->bad_capacity++;
        pack->bad_ids = static_cast<content_id *>(
            mem_resize(pack->bad_ids, size_t{pack->bad_capacity} * sizeof(content_id)));
    }
    pack->bad_ids[pack->bad_count++] = id;
}

bool pack_is_bad(const pack_handle *pack, const content_id &id)
{
    for (uint32_t i = 0; i < pack->bad_count; i++)
        if (!memcmp(pack->bad_ids[i].hash, id.hash, content_id_size))
            return true;
    return false;
}

// Leaves the handle closed, so that a later lookup tries to open the file again, and returns -1
// for the caller to pass on.
static int fail_open(pack_handle *pack)
{
    if (pack->fd >= 0)
        close(pack->fd);
    pack->fd = -1;
    return -1;
}

// Opens the pack file and checks it against its index before any entry is read. Call it only while
// fd is -1, since the descriptor is overwritten, and with the windows' lock held, as find_in_pack
// does.
int pack_open_file(pack_handle *pack)
{
    // The index comes first because the object count and the checksum compared below are taken
    // from it.
    if (packidx_load(pack))
        return report_error("packfile %s index unusable", pack->name);
    while ((pack->fd = win_open_path(pack->name, O_RDONLY | compat_open_binary, 0)) < 0 &&
           (errno == EMFILE || errno == ENFILE) && pack_release_lru_window(nullptr, -1)) {
    }
    if (pack->fd < 0)
        return -1;
    file_status st;
    if (win_stat_descriptor(pack->fd, &st) || st.size < 0)
        return fail_open(pack);
    uint64_t size = static_cast<uint64_t>(st.size);
    // A handle made from a directory scan already carries the size seen then, and another size now
    // means the file was replaced. Zero means unknown, so the file type is checked here and the
    // size recorded.
    if (pack->pack_size) {
        if (size != pack->pack_size) {
            report_error("packfile %s size changed", pack->name);
            return fail_open(pack);
        }
    } else {
        if ((st.mode & file_type_mask) != file_type_regular) {
            report_error("packfile %s not a regular file", pack->name);
            return fail_open(pack);
        }
        pack->pack_size = size;
    }
    unsigned char header[pack_header_size];
    if (size < pack_header_size + pack_trailer_size ||
        win_read_at_offset(pack->fd, header, sizeof(header), 0) != long{sizeof(header)}) {
        report_error("file %s is far too short to be a packfile", pack->name);
        return fail_open(pack);
    }
    if (memcmp(header, pack_signature, 4)) {
        report_error("file %s is not a pack file", pack->name);
        return fail_open(pack);
    }
    uint32_t version = pack_get_be32(header + 4);
    if (version != 2 && version != 3) {
        report_error("packfile %s is version %u and not supported", pack->name, version);
        return fail_open(pack);
    }
    uint32_t count = pack_get_be32(header + 8);
    if (count != pack->object_count) {
        report_error("packfile %s claims to have %u objects while index indicates %u objects",
                     pack->name, count, pack->object_count);
        return fail_open(pack);
    }
    unsigned char trailer[pack_trailer_size];
    if (win_read_at_offset(pack->fd, trailer, sizeof(trailer), size - pack_trailer_size) !=
        long{sizeof(trailer)}) {
        report_error("packfile %s signature is unavailable", pack->name);
        return fail_open(pack);
    }
    // The index ends with two checksums, the pack's and then its own, so the pack's starts two ids
    // before the end. In an index of 2000 bytes that is 2000 - 40 = 1960.
    const unsigned char *index_copy = pack->index_data + pack->index_size - 2 * content_id_size;
    if (memcmp(trailer, index_copy, pack_trailer_size)) {
        report_error("packfile %s does not match index", pack->name);
        return fail_open(pack);
    }
    return 0;
}

bool pack_entry_offset_usable(const pack_handle *pack, uint64_t offset)
{
    // The middle test has to precede the subtraction, which would wrap for an offset past the end.
    // In a pack of 100 bytes with its 12-byte header and 20-byte trailer, offsets 12 to 80 pass.
    return offset >= pack_header_size && offset <= pack->pack_size &&
           pack->pack_size - offset >= pack_trailer_size;
}

bool pack_size_fits_stored(uint64_t size, uint64_t stored)
{
    // zlib cannot inflate one byte into more than about a thousand.
    constexpr uint64_t max_inflate_ratio = 1100;
    // SIZE_MAX is refused because callers allocate size + 1 bytes. The first 64 bytes are allowed
    // freely; with 10 stored bytes the largest size that passes is 12163, as (12163 - 64) / 1100
    // rounds down to 10.
    return size < SIZE_MAX && (size <= 64 || (size - 64) / max_inflate_ratio <= stored);
}

// Looks the id up in one pack, opening the pack file on a hit.
static bool find_in_pack(pack_handle *pack, const content_id &id, pack_entry *entry)
{
    // This test comes before the remembered offset is used, or a copy just marked bad would be
    // found again at once.
    if (pack_is_bad(pack, id))
        return false;
    // An object is often asked for twice in a row (whether it is there,
    // then its type or contents): the second time needs no search.
    uint64_t offset = pack->last_found_offset;
    // Zero can mean "none" because the pack header occupies the start of the file, so no entry has
    // that offset.
    if (!offset || content_id_compare(pack->last_found_id, id)) {
        offset = packidx_find_offset(id, pack);
        if (!offset)
            return false;
        pack->last_found_id = id;
        pack->last_found_offset = offset;
    }
    {
        // The release hook may close descriptors from another thread, so the test of fd and the
        // opening belong under one lock. If the file can't be opened, the lookup goes on to the
        // other packs.
        pack_windows_held held;
        if (pack->fd < 0 && pack_open_file(pack)) {
            report_error("packfile %s cannot be accessed", pack->name);
            return false;
        }
    }
    entry->offset = offset;
    entry->id = id;
    entry->pack = pack;
    last_hit = pack;
    return true;
}

int pack_find_entry(const content_id &id, pack_entry *entry)
{
    pack_prepare_list();
    // The pack of the last hit goes first and is left out of the walk below, so it is not searched
    // twice.
    pack_handle *first = last_hit;
    if (first && find_in_pack(first, id, entry))
        return 1;
    for (pack_handle *pack = pack_list_head; pack; pack = pack->next)
        if (pack != first && find_in_pack(pack, id, entry))
            return 1;
    return 0;
}

int pack_read_entry_header(pack_handle *pack, pack_view **cursor, uint64_t *position,
                           uint64_t *size)
{
    if (!pack_entry_offset_usable(pack, *position)) {
        report_error("offset %llu is outside pack %s",
                     static_cast<unsigned long long>(*position), pack->name);
        return -1;
    }
    size_t available;
    const unsigned char *data = pack_use_window(pack, cursor, *position, &available);
    size_t used;
    // The size parsed here is the inflated size; for a delta entry it is that of the delta data,
    // not of the object it builds. *position moves only after a good parse. The type may still be
    // one that no object has, so callers check its range.
    int type = pack_parse_entry_header(data, available, size, &used);
    if (type < 0) {
        report_error("bad object header at offset %llu in %s",
                     static_cast<unsigned long long>(*position), pack->name);
        return -1;
    }
    *position += used;
    return type;
}

// Gives the offset of a delta's base and moves *position to the start of the compressed delta
// data. It returns 0 on failure, which can't be a real offset, and then leaves *position alone.
uint64_t pack_delta_base_offset(pack_handle *pack, pack_view **cursor, uint64_t *position,
                                int type, uint64_t entry_offset)
{
    if (!pack_entry_offset_usable(pack, *position))
        return 0;
    size_t available;
    const unsigned char *data = pack_use_window(pack, cursor, *position, &available);
    if (type == pack_type_offset_delta) {
        uint64_t distance;
        size_t used = pack_parse_delta_distance(data, available, &distance);
        // The distance counts back from the start of the delta entry: 120 from an entry at 500
        // gives a base at 380. One that reaches zero or lands inside the pack header is refused.
        if (!used || distance >= entry_offset || entry_offset - distance < pack_header_size)
            return 0;
        *position += used;
        return entry_offset - distance;
    }
    content_id base;
    memcpy(base.hash, data, content_id_size);
    // The base is looked up in this pack's own index only; a base that lives in another pack is
    // not found here.
    uint64_t offset = packidx_find_offset(base, pack);
    if (!offset)
        return 0;
    *position += content_id_size;
    return offset;
}

// Feeds the stream from the window at *position and moves past what it
// took; false when the stream failed or made no progress.
static bool inflate_from_window(pack_handle *pack, pack_view **cursor, uint64_t *position,
                                z_stream *stream, int *status)
{
    size_t available;
    unsigned char *data = pack_use_window(pack, cursor, *position, &available);
    uLong produced = stream->total_out;
    stream->next_in = data;
    // Input is set anew on each call from the window at *position. If the window offers 100 bytes
    // and zlib leaves 40, the position advances by 60 and the next call begins there.
    stream->avail_in = static_cast<uInt>(available);
    *status = zstream_inflate(stream, Z_NO_FLUSH);
    *position += available - stream->avail_in;
    // Z_BUF_ERROR passes because zlib may only need more input or room; the progress test below
    // stops a stream that is truly stuck. Z_STREAM_END also returns false, so callers must look at
    // *status to tell a finished stream from a failed one.
    if (*status != Z_OK && *status != Z_BUF_ERROR)
        return false;
    return !(stream->avail_in == available && stream->total_out == produced);
}

void *pack_inflate_entry(pack_handle *pack, pack_view **cursor, uint64_t position, uint64_t size)
{
    if (!pack_entry_offset_usable(pack, position))
        return nullptr;
    // The entry's true stored length is not known here, so everything up to the trailer serves as
    // the upper bound.
    uint64_t stored = pack->pack_size - pack_trailer_size - position;
    // Checked before allocating, so that a damaged header can't ask for a huge buffer.
    if (!pack_size_fits_stored(size, stored))
        return nullptr;
    unsigned char *buffer = static_cast<unsigned char *>(mem_alloc(static_cast<size_t>(size) + 1));
    buffer[size] = 0;
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    zstream_inflate_begin(&stream);
    stream.next_out = buffer;
    stream.avail_out = static_cast<uInt>(size);
    // One spare byte catches a stream longer than the header says.
    unsigned char spare;
    bool spare_in_use = false;
    int status = Z_OK;
    for (;;) {
        // A full buffer doesn't end the loop, since zlib may still have to read the end of the
        // stream. For an empty object this holds from the start and the spare byte is the only
        // output room.
        if (stream.avail_out == 0) {
            if (spare_in_use)
                break;
            stream.next_out = &spare;
            stream.avail_out = 1;
            spare_in_use = true;
        }
        // The stream may not run into the trailer.
        if (!pack_entry_offset_usable(pack, position))
            break;
        if (!inflate_from_window(pack, cursor, &position, &stream, &status))
            break;
    }
    // Both tests are needed. For a claimed size of 10, a stream of 9 bytes ends with the wrong
    // total, and one of 11 fills the spare byte and brings the total to 11.
    bool whole = status == Z_STREAM_END && stream.total_out == size;
    zstream_inflate_end(&stream);
    if (!whole) {
        free(buffer);
        return nullptr;
    }
    return buffer;
}

int pack_delta_result_size(pack_handle *pack, pack_view **cursor, uint64_t position,
                           uint64_t *size)
{
    // A 64-bit size takes at most ten bytes of 7 bits each, so 20 bytes hold both sizes and the
    // rest of the delta need not be inflated.
    unsigned char head[20];
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    zstream_inflate_begin(&stream);
    stream.next_out = head;
    stream.avail_out = sizeof(head);
    int status = Z_OK;
    while (stream.avail_out && pack_entry_offset_usable(pack, position)) {
        if (!inflate_from_window(pack, cursor, &position, &stream, &status))
            break;
    }
    size_t got = sizeof(head) - stream.avail_out;
    zstream_inflate_end(&stream);
    // A short delta ends its stream within the first bytes; one that stops
    // early for any other reason is damaged, whatever it produced so far.
    if (status != Z_STREAM_END && got < sizeof(head))
        return report_error("corrupt delta data in %s", pack->name);
    // Skip the base size, then decode the result size.
    size_t at = 0;
    while (at < got && (head[at] & 0x80))
        at++;
    // The loop stops on the last byte of the base size, the one without the high bit, and this
    // steps over it.
    at++;
    uint64_t value = 0;
    for (unsigned shift = 0; at < got && shift < 64; shift += 7) {
        // The low 7 bits come first. The bytes 0x90 0x03 give 16 + (3 << 7) = 400, and the clear
        // high bit of the second one ends the number.
        value |= uint64_t{head[at] & 0x7fu} << shift;
        if (!(head[at++] & 0x80)) {
            *size = value;
            return 0;
        }
    }
    return report_error("corrupt delta data in %s", pack->name);
}

static bool id_at_offset(pack_handle *pack, uint64_t offset, content_id *id);

// The type of a delta base that cannot be told here: the base is marked bad
// in this pack and its type asked of the whole store.
static int base_type_from_elsewhere(pack_handle *pack, uint64_t base_offset, uint64_t *size)
{
    content_id base_id;
    if (!id_at_offset(pack, base_offset, &base_id))
        return -1;
    // The mark comes before the store is asked, or the lookup could lead back to this same entry.
    pack_mark_bad_object(pack, base_id);
    unsigned long other_size = 0;
    int type = odb_object_type(base_id, size ? &other_size : nullptr);
    if (type > 0 && size)
        *size = other_size;
    return type;
}

int pack_entry_type_and_size(pack_handle *pack, uint64_t offset, uint64_t *size)
{
    // The size comes from the top of the chain and the type from its bottom. A delta with a result
    // size of 950 on a whole blob of 900 bytes is a blob of 950, so the base's size must not
    // overwrite the first one.
    bool size_known = false;
    // The limit also ends a chain that loops, which bases named by id could form in a damaged
    // pack.
    for (uint32_t depth = 0; depth <= pack_delta_depth_limit; depth++) {
        pack_view *cursor = nullptr;
        uint64_t position = offset, entry_size;
        int type = pack_read_entry_header(pack, &cursor, &position, &entry_size);
        if (type >= pack_type_commit && type <= pack_type_tag) {
            pack_cursor_release(&cursor);
            if (size && !size_known)
                *size = entry_size;
            return type;
        }
        if (type != pack_type_offset_delta && type != pack_type_ref_delta) {
            if (type >= 0)
                report_error("unknown object type %d at offset %llu in %s", type,
                             static_cast<unsigned long long>(offset), pack->name);
            pack_cursor_release(&cursor);
            // At depth 0 the requested entry itself is unreadable and there is no answer here.
            // Further down only a base is at fault, and another copy of it can still tell the
            // type.
            return depth ? base_type_from_elsewhere(pack, offset, size_known ? nullptr : size)
                         : -1;
        }
        uint64_t base = pack_delta_base_offset(pack, &cursor, &position, type, offset);
        if (base && size && !size_known) {
            // A damaged delta has no size to tell: the copy is unusable.
            if (pack_delta_result_size(pack, &cursor, position, size)) {
                pack_cursor_release(&cursor);
                return -1;
            }
            size_known = true;
        }
        pack_cursor_release(&cursor);
        if (!base) {
            report_error("failed to find the delta base of offset %llu in %s",
                         static_cast<unsigned long long>(offset), pack->name);
            return -1;
        }
        offset = base;
    }
    report_error("delta chain too long in %s", pack->name);
    return -1;
}

// The id of the entry at that offset, found through the reverse index;
// false when no entry starts there.
static bool id_at_offset(pack_handle *pack, uint64_t offset, content_id *id)
{
    const revindex_entry *entry = pack_revindex_find(pack, offset);
    // A negative position belongs to the closing entry for the trailer, which is no object.
    if (!entry || entry->position < 0)
        return false;
    const unsigned char *found = packidx_entry_id(pack, static_cast<uint32_t>(entry->position));
    if (!found)
        return false;
    memcpy(id->hash, found, content_id_size);
    return true;
}

// A delta base that failed to unpack here: marked bad in this pack and read
// by id from wherever another copy lives.
static void *base_from_elsewhere(pack_handle *pack, uint64_t base_offset, int *type,
                                 size_t *size)
{
    content_id base_id;
    report_error("failed to read the delta base at offset %llu in %s",
                 static_cast<unsigned long long>(base_offset), pack->name);
    if (!id_at_offset(pack, base_offset, &base_id))
        return nullptr;
    // Marked before the read, so that a lookup by this id passes over the damaged copy.
    pack_mark_bad_object(pack, base_id);
    unsigned long other_size;
    void *data = odb_read_object_raw(base_id, type, &other_size);
    if (data)
        *size = other_size;
    return data;
}

namespace {

// One delta of a chain being unpacked: the entry, where its delta data
// starts, the data's inflated size, and the base's offset.
struct delta_step {
    // Used only to name the entry in messages.
    uint64_t offset;
    // Lies past the entry header and the base reference, so the way back up needs no second parse.
    uint64_t data_position;
    uint64_t data_size;
    uint64_t base_offset;
};

} // namespace

// The chain is followed down to a whole object (or a cached base) and the
// deltas are then applied on the way back up, so that its length costs heap
// memory, not program stack. Where a base cannot be had, the object above it
// is taken from elsewhere, as for any bad base.
static void *unpack_at(pack_handle *pack, uint64_t offset, int *type, size_t *size)
{
    std::vector<delta_step> steps;
    void *data = nullptr; // the content reached so far, owned
    int data_type = 0;
    size_t data_size = 0;
    uint64_t at = offset;
    for (;;) {
        // The requested entry is not looked for in the cache here, as pack_cached_unpack has
        // already done that; its bases are. With keep 0 a hit is taken out and owned here until it
        // is put back below.
        if (!steps.empty() && (data = pack_cache_take(pack, at, &data_type, &data_size, 0)))
            break;
        if (steps.size() > pack_delta_depth_limit) {
            report_error("delta chain too long at offset %llu in %s",
                         static_cast<unsigned long long>(offset), pack->name);
            return nullptr;
        }
        if (!pack_entry_offset_usable(pack, at)) {
            report_error("offset %llu is outside pack %s", static_cast<unsigned long long>(at),
                         pack->name);
            break;
        }
        pack_view *cursor = nullptr;
        uint64_t position = at;
        uint64_t entry_size;
        int entry_type = pack_read_entry_header(pack, &cursor, &position, &entry_size);
        if (entry_type == pack_type_offset_delta || entry_type == pack_type_ref_delta) {
            uint64_t base_offset =
                pack_delta_base_offset(pack, &cursor, &position, entry_type, at);
            pack_cursor_release(&cursor);
            if (!base_offset) {
                report_error("failed to find the delta base of offset %llu in %s",
                             static_cast<unsigned long long>(at), pack->name);
                // Leaves with data null. This offset is the base of the last step, so the way back
                // up begins by asking for it elsewhere; without any step the result is null.
                break;
            }
            steps.push_back({at, position, entry_size, base_offset});
            at = base_offset;
            continue;
        }
        if (entry_type >= pack_type_commit && entry_type <= pack_type_tag) {
            data = pack_inflate_entry(pack, &cursor, position, entry_size);
            if (!data) {
                report_error("failed to inflate the object at offset %llu in %s",
                             static_cast<unsigned long long>(at), pack->name);
            } else {
                data_type = entry_type;
                data_size = static_cast<size_t>(entry_size);
            }
        } else if (entry_type >= 0) {
            report_error("unknown object type %d at offset %llu in %s", entry_type,
                         static_cast<unsigned long long>(at), pack->name);
        }
        pack_cursor_release(&cursor);
        break;
    }

    // Runs from the delta nearest the whole object up to the requested one. For 900 built on 500
    // built on 100, the steps are 900 then 500: the second turns the content of 100 into that of
    // 500, and the first turns this into that of 900.
    for (size_t i = steps.size(); i-- > 0;) {
        const delta_step &step = steps[i];
        if (!data)
            data = base_from_elsewhere(pack, step.base_offset, &data_type, &data_size);
        // No other copy of this base exists, but the step above may still find its own base
        // elsewhere, so the loop goes on.
        if (!data)
            continue;
        pack_view *cursor = nullptr;
        void *delta = pack_inflate_entry(pack, &cursor, step.data_position, step.data_size);
        pack_cursor_release(&cursor);
        if (!delta) {
            report_error("failed to inflate the delta at offset %llu in %s",
                         static_cast<unsigned long long>(step.offset), pack->name);
            free(data);
            // Null makes the next step fetch its base, which is the object that failed here, from
            // elsewhere.
            data = nullptr;
            continue;
        }
        size_t result_size;
        void *result = delta_apply(data, data_size, delta, static_cast<size_t>(step.data_size),
                                   &result_size);
        // Unlike a failed inflate, this ends the program and no other copy is tried.
        if (!result)
            fatal_exit("failed to apply the delta at offset %llu in %s",
                       static_cast<unsigned long long>(step.offset), pack->name);
        free(delta);
        // The cache takes over the base buffer, so it is not freed here. The type stays that of
        // the bottom object, as a delta carries none of its own.
        pack_cache_put(pack, step.base_offset, data, data_size, data_type);
        data = result;
        data_size = result_size;
    }
    if (data) {
        *type = data_type;
        *size = data_size;
    }
    return data;
}

// Whether the entry's stored bytes have the CRC-32 the index records.
static bool entry_crc_matches(pack_handle *pack, uint64_t offset)
{
    // An entry needs at least one byte before the trailer; then the
    // trailer's entry follows it.
    if (pack->pack_size - pack_trailer_size <= offset)
        return false;
    const revindex_entry *entry = pack_revindex_find(pack, offset);
    if (!entry || entry->position < 0)
        return false;
    // Reading the next element is fine because the closing entry for the trailer follows the last
    // object. With entries at 12 and 150, the first one's bytes are 12 to 149.
    uint64_t end = entry[1].offset;
    if (end > pack->pack_size - pack_trailer_size)
        return false;
    uLong crc = crc32(0, nullptr, 0);
    pack_view *cursor = nullptr;
    while (offset < end) {
        size_t available;
        const unsigned char *data = pack_use_window(pack, &cursor, offset, &available);
        // The window may reach past this entry, and bytes of the next one would spoil the
        // checksum.
        if (available > end - offset)
            available = static_cast<size_t>(end - offset);
        crc = crc32(crc, data, static_cast<uInt>(available));
        offset += available;
    }
    pack_cursor_release(&cursor);
    size_t n = pack->object_count;
    // The CRC table follows the ids and is in index order, not pack order. With 10 objects, the
    // CRC at position 3 lies 200 + 12 bytes after the fan-out table.
    const unsigned char *stored = pack->index_data + packidx_v2_header_size +
                                  packidx_fanout_size + 20 * n +
                                  4 * static_cast<size_t>(entry->position);
    return pack_get_be32(stored) == crc;
}

void *pack_unpack_entry(pack_handle *pack, uint64_t offset, int *type, size_t *size)
{
    // The index must be loaded before its version is read, so the order of these tests matters.
    if (pack_revindex_wanted && !packidx_load(pack) && pack->index_version == 2 &&
        pack_entry_offset_usable(pack, offset) &&
        !entry_crc_matches(pack, offset)) {
        content_id id;
        if (id_at_offset(pack, offset, &id)) {
            report_error("bad packed object CRC for %s", hex_from_content_id(id));
            pack_mark_bad_object(pack, id);
        } else {
            report_error("bad packed object CRC at offset %llu in %s",
                         static_cast<unsigned long long>(offset), pack->name);
        }
        return nullptr;
    }
    return unpack_at(pack, offset, type, size);
}

void *pack_cached_unpack(pack_handle *pack, uint64_t offset, int *type, size_t *size, int keep)
{
    if (void *data = pack_cache_take(pack, offset, type, size, keep))
        return data;
    // The result goes to the caller uncached; only the bases used on the way enter the cache.
    return pack_unpack_entry(pack, offset, type, size);
}

void *pack_read_object(const content_id &id, int *type, size_t *size)
{
    pack_entry entry;
    // Each failed copy is marked bad before the next lookup, which then can't return it again, so
    // the loop ends after at most one try for each pack holding the id.
    while (pack_find_entry(id, &entry)) {
        if (void *data = pack_cached_unpack(entry.pack, entry.offset, type, size, 1))
            return data;
        report_error("failed to read object %s at offset %llu from %s", hex_from_content_id(id),
                     static_cast<unsigned long long>(entry.offset), entry.pack->name);
        pack_mark_bad_object(entry.pack, id);
    }
    return nullptr;
}

// Consults the indexes alone: bad marks are ignored and no pack file is opened. Passing the next
// pointer of one result as start finds further holders.
pack_handle *pack_find_holder_from(const content_id &id, pack_handle *start)
{
    for (pack_handle *pack = start; pack; pack = pack->next)
        if (packidx_find_offset(id, pack))
            return pack;
    return nullptr;
}

int odb_is_packed(const content_id &id)
{
    pack_entry entry;
    return pack_find_entry(id, &entry);
}

pack_handle *pack_handle_from_id(const content_id &pack_id, const char *index_path)
{
    pack_prepare_list();
    for (pack_handle *pack = pack_list_head; pack; pack = pack->next)
        if (!content_id_compare(pack->pack_id, pack_id))
            return packidx_load(pack) ? nullptr : pack;
    pack_handle *pack = pack_make_handle(index_path, strlen(index_path), 1);
    if (!pack)
        return nullptr;
    if (packidx_load(pack)) {
        // A plain free is enough here, as the handle is not linked yet and its pack file was never
        // opened.
        free(pack);
        return nullptr;
    }
    // The new pack goes to the front of the list and takes its sorted place only at the next scan.
    pack_link_handle(pack);
    return pack;
}
