// A packed object read in two halves: stored bytes copied out under the
// caller's lock, inflation and deltas outside it.
#include "objects/pack/pack_split_read.h"

#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "base/report/memory.h"
#include "objects/delta/delta.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_read.h"

namespace {

pack_split_piece *add_piece(pack_split_read *plan)
{
    if (plan->count == plan->capacity) {
        plan->capacity = mem_grow_capacity(plan->count + 1, plan->capacity);
        plan->pieces = static_cast<pack_split_piece *>(
            mem_resize(plan->pieces, plan->capacity * sizeof *plan->pieces));
    }
    pack_split_piece *piece = &plan->pieces[plan->count++];
    memset(piece, 0, sizeof *piece);
    return piece;
}

void free_plan(pack_split_read *plan)
{
    for (size_t i = 0; i < plan->count; i++) {
        free(plan->pieces[i].stored);
        free(plan->pieces[i].content);
    }
    free(plan->pieces);
    memset(plan, 0, sizeof *plan);
}

// Copies the stored bytes [from, end) of the pack; false when they leave
// the pack's data.
bool copy_stored(pack_handle *pack, uint64_t from, uint64_t end, pack_split_piece *piece)
{
    if (end <= from || end > pack->pack_size - pack_trailer_size ||
        end - from >= SIZE_MAX)
        return false;
    size_t length = static_cast<size_t>(end - from);
    piece->stored = static_cast<unsigned char *>(mem_alloc(length));
    piece->stored_length = length;
    pack_view *cursor = nullptr;
    size_t done = 0;
    while (done < length) {
        size_t available;
        const unsigned char *data = pack_use_window(pack, &cursor, from + done, &available);
        if (!available)
            break;
        if (available > length - done)
            available = length - done;
        memcpy(piece->stored + done, data, available);
        done += available;
    }
    pack_cursor_release(&cursor);
    return done == length;
}

// One entry of the chain at offset: its stored bytes, and the base's
// offset in *base_offset for a delta (0 for a whole entry, whose type goes
// to *whole_type). False when the entry is not plainly readable or inflates
// to more than largest bytes.
bool plan_entry(pack_handle *pack, uint64_t offset, pack_split_piece *piece,
                uint64_t *base_offset, int *whole_type, uint64_t largest)
{
    piece->offset = offset;
    if (!pack_entry_offset_usable(pack, offset))
        return false;
    pack_view *cursor = nullptr;
    size_t available;
    const unsigned char *data = pack_use_window(pack, &cursor, offset, &available);
    size_t used = 0;
    uint64_t size = 0;
    int type = pack_parse_entry_header(data, available, &size, &used);
    uint64_t position = offset + used;
    *base_offset = 0;
    if (type == pack_type_offset_delta || type == pack_type_ref_delta) {
        *base_offset = pack_delta_base_offset(pack, &cursor, &position, type, offset);
        if (!*base_offset) {
            pack_cursor_release(&cursor);
            return false;
        }
    } else if (type >= pack_type_commit && type <= pack_type_tag) {
        *whole_type = type;
    } else {
        pack_cursor_release(&cursor);
        return false;
    }
    pack_cursor_release(&cursor);
    if (size > largest)
        return false;
    const revindex_entry *entry = pack_revindex_find(pack, offset);
    if (!entry || entry->position < 0)
        return false;
    piece->inflated_size = size;
    if (!copy_stored(pack, position, entry[1].offset, piece))
        return false;
    return pack_size_fits_stored(size, piece->stored_length);
}

// The inflated stored bytes of the piece in a new NUL-terminated buffer,
// or null when they are not one whole stream of the recorded size.
void *inflate_piece(const pack_split_piece *piece)
{
    size_t size = static_cast<size_t>(piece->inflated_size);
    unsigned char *buffer = static_cast<unsigned char *>(malloc(size + 1));
    if (!buffer)
        return nullptr;
    buffer[size] = 0;
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK) {
        free(buffer);
        return nullptr;
    }
    // One spare byte of output catches a stream longer than recorded.
    unsigned char spare;
    stream.next_in = piece->stored;
    stream.avail_in = static_cast<uInt>(piece->stored_length);
    stream.next_out = buffer;
    stream.avail_out = static_cast<uInt>(size);
    int status = inflate(&stream, Z_FINISH);
    if (status != Z_STREAM_END && stream.avail_out == 0) {
        stream.next_out = &spare;
        stream.avail_out = 1;
        status = inflate(&stream, Z_FINISH);
    }
    bool whole = status == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    if (!whole) {
        free(buffer);
        return nullptr;
    }
    return buffer;
}

// Once piece built is rebuilt on the base below it: the deepest bases kept
// are freed while the kept ones exceed pack_split_most_kept, the one just
// below built staying. *oldest is the deepest piece that may still be
// kept, *kept the bytes from it up to built's base.
void keep_nearest_bases(pack_split_read *plan, size_t built, size_t *oldest, size_t *kept)
{
    *kept += plan->pieces[built - 1].content_size;
    for (; *oldest + 1 < built && *kept > pack_split_most_kept; ++*oldest) {
        pack_split_piece *piece = &plan->pieces[*oldest];
        *kept -= piece->content_size;
        free(piece->content);
        piece->content = nullptr;
    }
}

} // namespace

int pack_split_plan(const content_id &id, pack_split_read *plan)
{
    return pack_split_plan_within(id, plan, UINT64_MAX);
}

int pack_split_plan_within(const content_id &id, pack_split_read *plan, uint64_t largest)
{
    memset(plan, 0, sizeof *plan);
    if (pack_revindex_wanted)
        return 0;
    pack_entry found;
    if (!pack_find_entry(id, &found))
        return 0;
    pack_handle *pack = found.pack;
    plan->pack = pack;
    uint64_t at = found.offset;
    int whole_type = 0;
    for (;;) {
        int cached_type;
        size_t cached_size;
        if (void *cached = pack_cache_take(pack, at, &cached_type, &cached_size, 1)) {
            pack_split_piece *piece = add_piece(plan);
            piece->offset = at;
            piece->content = cached;
            piece->content_size = cached_size;
            whole_type = cached_type;
            break;
        }
        if (plan->count > pack_delta_depth_limit) {
            free_plan(plan);
            return 0;
        }
        uint64_t base_offset;
        if (!plan_entry(pack, at, add_piece(plan), &base_offset, &whole_type, largest)) {
            free_plan(plan);
            return 0;
        }
        if (!base_offset)
            break;
        at = base_offset;
    }
    // Bottom of the chain first.
    for (size_t i = 0, j = plan->count - 1; i < j; i++, j--) {
        pack_split_piece swap = plan->pieces[i];
        plan->pieces[i] = plan->pieces[j];
        plan->pieces[j] = swap;
    }
    plan->type = whole_type;
    return 1;
}

void *pack_split_finish(pack_split_read *plan, int *type, size_t *size)
{
    size_t oldest = 0, kept = 0;
    for (size_t i = 0; i < plan->count; i++) {
        pack_split_piece *piece = &plan->pieces[i];
        if (piece->content) {
            plan->built = i + 1;
            continue;
        }
        // The stored bytes stay until the plan is done: they were
        // allocated on the planning thread, which frees them there
        // rather than have every finishing thread free into its heap.
        void *inflated = inflate_piece(piece);
        if (!inflated)
            return nullptr;
        if (i == 0) {
            piece->content = inflated;
            piece->content_size = static_cast<size_t>(piece->inflated_size);
            plan->built = 1;
            continue;
        }
        const pack_split_piece *base = &plan->pieces[i - 1];
        piece->content = delta_apply_quiet(base->content, base->content_size, inflated,
                                           static_cast<size_t>(piece->inflated_size),
                                           &piece->content_size);
        free(inflated);
        if (!piece->content)
            return nullptr;
        plan->built = i + 1;
        keep_nearest_bases(plan, i, &oldest, &kept);
    }
    pack_split_piece *top = &plan->pieces[plan->count - 1];
    void *data = top->content;
    *type = plan->type;
    *size = top->content_size;
    top->content = nullptr;
    return data;
}

int pack_split_has_bases(const pack_split_read *plan)
{
    for (size_t i = 0; i + 1 < plan->built; i++)
        if (plan->pieces[i].content)
            return 1;
    return 0;
}

void pack_split_done(pack_split_read *plan)
{
    // The ordinary reader caches each base it applied a delta to; the
    // object wanted itself is the caller's.
    for (size_t i = 0; i + 1 < plan->built; i++) {
        pack_split_piece *piece = &plan->pieces[i];
        if (!piece->content)
            continue;
        pack_cache_put(plan->pack, piece->offset, piece->content, piece->content_size,
                       plan->type);
        piece->content = nullptr;
    }
    free_plan(plan);
}
