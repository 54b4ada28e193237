// Writing the packs of pack creation: entries, stored data copied after a
// check, the split under a size limit, and the finished files.
#include "objects/pack_create/pack_create_write.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/files/io.h"
#include "base/files/path.h"
#include "base/files/unfinished_file.h"
#include "base/output/output.h"
#include "base/output/progress.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/delta/delta.h"
#include "objects/hash/checksum_writer.h"
#include "objects/pack/object_dir_files.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_verify.h"
#include "objects/pack/pack_write.h"
#include "objects/store/blob_stream.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

constexpr size_t path_room = path_max_length + 1;
constexpr size_t scratch_size = 4096;

// An offset of zero means not written yet, and packgen_written_earlier marks an entry that went
// into a previous pack of this run. Any other value is the entry's place in the pack being written
// now.
bool written_here(const packgen_entry *entry)
{
    return entry->idx.offset && entry->idx.offset != packgen_written_earlier;
}

// The bytes of a base reference: a biased distance back, or the base's id.
size_t encode_distance(uint64_t distance, unsigned char *out)
{
    unsigned char bytes[16];
    size_t pos = sizeof bytes - 1;
    bytes[pos] = static_cast<unsigned char>(distance & 0x7f);
    while (distance >>= 7)
        bytes[--pos] = static_cast<unsigned char>(0x80 | (--distance & 0x7f));
    size_t length = sizeof bytes - pos;
    memcpy(out, bytes + pos, length);
    return length;
}

// The header and base reference of the entry as it will be written.
size_t entry_head(const packgen_entry *entry, int type, uint64_t size, uint64_t offset,
                  unsigned char *out)
{
    size_t length = pack_encode_entry_header(type, size, out);
    if (type == pack_type_offset_delta)
        length += encode_distance(offset - entry->delta_base->idx.offset, out + length);
    else if (type == pack_type_ref_delta) {
        memcpy(out + length, entry->delta_base->idx.id.hash, content_id_size);
        length += content_id_size;
    }
    return length;
}

// Whether the stored bytes of a whole entry or a delta may be copied: their
// CRC-32 matches the index (version 2; *crc is then set to it), or they
// inflate as they should.
bool stored_data_sound(packgen_entry *entry, uint64_t stored_length, uint32_t index_position,
                       uint32_t *crc, bool *crc_known)
{
    pack_handle *pack = entry->source_pack;
    pack_view *cursor = nullptr;
    int bad;
    *crc_known = false;
    if (pack->index_version >= 2) {
        bad = pack_check_entry_crc(pack, &cursor, entry->source_offset, stored_length,
                                   index_position);
        *crc = pack_index_crc(pack, index_position);
        *crc_known = !bad;
    } else {
        // Without a CRC in the index the data is inflated and its length compared. A whole entry
        // must give the object's size, a stored delta the size of the delta, not that of the
        // object it produces.
        uint64_t expected = entry->type == entry->source_type &&
                                    entry->type != pack_type_offset_delta &&
                                    entry->type != pack_type_ref_delta
                                ? entry->size
                                : entry->delta_size;
        bad = packgen_check_reused_data(pack, &cursor,
                                        entry->source_offset + entry->source_header_length,
                                        stored_length - entry->source_header_length, expected);
    }
    pack_cursor_release(&cursor);
    if (bad)
        report_error("bad packed object CRC for %s", hex_from_content_id(entry->idx.id));
    return !bad;
}

// Whether the stored entry begins with these header bytes.
bool stored_head_is(const packgen_entry *entry, const unsigned char *head, size_t length)
{
    if (length != entry->source_header_length)
        return false;
    pack_view *cursor = nullptr;
    size_t available;
    const unsigned char *stored =
        pack_use_window(entry->source_pack, &cursor, entry->source_offset, &available);
    bool same = available >= length && !memcmp(stored, head, length);
    pack_cursor_release(&cursor);
    return same;
}

// Copies length stored bytes from the source pack.
void copy_stored(checksum_writer *writer, pack_handle *pack, uint64_t offset, uint64_t length)
{
    pack_view *cursor = nullptr;
    while (length) {
        size_t available;
        // One window may hold less than the entry or run on past its end, so each round takes what
        // is there, cut to the length still wanted, and the next window starts where it stopped.
        const unsigned char *data = pack_use_window_onward(pack, &cursor, offset, &available);
        if (available > length)
            available = static_cast<size_t>(length);
        ckw_write(writer, data, available);
        offset += available;
        length -= available;
    }
    pack_cursor_release(&cursor);
}

// The size check guards the delta made from the result: the entry's header and the delta both rest
// on the size recorded earlier. The caller frees the buffer.
void *read_or_die(const content_id &id, uint64_t expected_size)
{
    int type = 0;
    unsigned long size = 0;
    void *data = odb_read_object(id, &type, &size, nullptr);
    if (!data)
        fatal_exit("unable to read %s", hex_from_content_id(id));
    if (size != expected_size)
        fatal_exit("object %s changed size while being packed", hex_from_content_id(id));
    return data;
}

bool is_large_blob(const packgen_entry *entry)
{
    return entry->type == obj_type_blob && entry->size >= odb_large_blob_size;
}

// Compresses a large blob read in pieces, never held whole, into the
// writer (or, without one, only counts): the compressed length.
uint64_t deflate_in_pieces(checksum_writer *writer, const packgen_entry *entry, int level)
{
    int type = 0;
    unsigned long size = 0;
    odb_stream *stream = odb_stream_open(entry->idx.id, &type, &size);
    if (!stream || type != entry->type)
        fatal_exit("unable to read %s", hex_from_content_id(entry->idx.id));
    if (size != entry->size)
        fatal_exit("object %s changed size while being packed", hex_from_content_id(entry->idx.id));
    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK)
        fatal_exit("cannot start compressing: %s", zs.msg ? zs.msg : "no memory");
    std::vector<unsigned char> out(odb_stream_piece_size);
    int status = Z_OK;
    bool at_end = false;
    while (status != Z_STREAM_END) {
        // New input is fetched only when deflate has used up the last piece. A piece of length 0
        // marks the end, and from then on Z_FINISH is passed until deflate reports the end of the
        // stream.
        if (!zs.avail_in && !at_end) {
            const char *piece = nullptr;
            long got = odb_stream_next_piece(stream, odb_stream_piece_size, &piece);
            if (got < 0)
                fatal_exit("unable to read %s", hex_from_content_id(entry->idx.id));
            at_end = got == 0;
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece));
            zs.avail_in = static_cast<uInt>(got);
        }
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        status = deflate(&zs, at_end ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR only says that this call could make no progress; the next round brings fresh
        // input or an empty output buffer, so it does not end the loop.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            fatal_exit("compression failed (%d)", status);
        if (writer)
            ckw_write(writer, out.data(), out.size() - zs.avail_out);
    }
    uint64_t compressed = zs.total_out;
    deflateEnd(&zs);
    odb_stream_close(stream);
    return compressed;
}

// The room left in this pack for one more entry; 0 when there is no limit.
uint64_t room_left(const packgen_run *run, uint64_t offset, size_t in_pack)
{
    uint64_t limit = run->settings.size_limit;
    if (!limit || !in_pack)
        return 0;
    return offset < limit ? limit - offset : 1;
}

// The pack's trailer must fit too, and the sum must stay below the room: for a room of 100, entry
// and trailer together may take 99 bytes.
bool fits(uint64_t room, uint64_t length)
{
    return !room || length + pack_trailer_size < room;
}

// Writes one entry whose base is handled already: as packgen_write_entry.
int write_one(packgen_run *run, checksum_writer *writer, packgen_entry *entry, uint64_t *offset,
              std::vector<packgen_entry *> *written)
{
    const packgen_settings &s = run->settings;
    bool to_file = !s.to_stdout;
    uint64_t room = room_left(run, *offset, written->size());
    packgen_entry *base = entry->delta_base;
    // Whether the entry may go in as a delta. Under a size limit the base must be in this very
    // pack. Entries marked preferred_base are not written, so a pack stored as a file cannot lean
    // on one, while a pack sent to stdout may name it by id.
    bool usable = base && (!s.size_limit || written_here(base)) &&
                  (s.to_stdout || !base->preferred_base);
    // A distance can be given only to a base inside this pack; for other bases the reference form
    // with the id is used.
    int delta_type =
        s.offset_deltas && base && written_here(base) ? pack_type_offset_delta : pack_type_ref_delta;
    bool reused_delta = entry->type == pack_type_offset_delta || entry->type == pack_type_ref_delta;

    // Set before the data is chosen, so each return for lack of room below must put it back to 0.
    // Otherwise the entry would pass for written and be left out of the next pack.
    entry->idx.offset = *offset;
    if (to_file)
        ckw_crc_begin(writer);
    unsigned char head[pack_entry_header_max + content_id_size];
    size_t head_length = 0;
    uint64_t data_length = 0;

    bool copied = false;
    bool crc_kept = false;
    uint32_t stored_crc = 0;
    // A stored delta can be copied only while its base is usable. A stored whole object is copied
    // only if no delta was chosen for it and its type is that of the pack entry.
    if (s.reuse_object && entry->source_pack &&
        ((reused_delta && usable) ||
         (!reused_delta && entry->type == entry->source_type && !base))) {
        const revindex_entry *at = pack_revindex_find(entry->source_pack, entry->source_offset);
        if (at && at->position >= 0) {
            // The entry ends where the next one in the pack begins. If it starts at 1000, the next
            // at 1250 and its header takes 2 bytes, the stored length is 250 and the data to copy
            // 248.
            uint64_t stored_length = at[1].offset - entry->source_offset;
            bool crc_known = false;
            if (stored_length > entry->source_header_length &&
                stored_data_sound(entry, stored_length, static_cast<uint32_t>(at->position),
                                  &stored_crc, &crc_known)) {
                int type = reused_delta ? delta_type : entry->type;
                uint64_t size = reused_delta ? entry->delta_size : entry->size;
                // The header is made anew rather than copied, because a delta may change from an
                // id to a distance or the other way round, and a distance depends on both places
                // in the new pack.
                head_length = entry_head(entry, type, size, *offset, head);
                data_length = stored_length - entry->source_header_length;
                if (!fits(room, head_length + data_length)) {
                    entry->idx.offset = 0;
                    return 0;
                }
                // Written as it is stored, the entry keeps the CRC-32 just
                // checked: the bytes need no second pass.
                crc_kept = to_file && crc_known && stored_head_is(entry, head, head_length);
                // Ends the running CRC before the bytes are written, since stored_crc already
                // covers them. When the header differs the CRC runs on and its result is taken at
                // the end.
                if (crc_kept)
                    ckw_crc_end(writer);
                ckw_write(writer, head, head_length);
                copy_stored(writer, entry->source_pack,
                            entry->source_offset + entry->source_header_length, data_length);
                run->reused++;
                if (reused_delta)
                    run->reused_deltas++;
                copied = true;
                // From here on usable only tells whether the entry counts as a delta in
                // run->written_deltas.
                usable = reused_delta;
            }
        }
    }

    // A blob with a whole compressed form at hand skips this path, as does one going in as a
    // delta. Both passes use the same level, so the length counted beforehand stands for the one
    // written.
    bool in_pieces = !copied && !reused_delta && !usable && !entry->compressed_whole &&
                     is_large_blob(entry);
    if (in_pieces) {
        // Compressed as it is written; under a size limit it is compressed
        // once more beforehand to learn whether it fits.
        free(entry->cached_delta);
        entry->cached_delta = nullptr;
        head_length = entry_head(entry, entry->type, entry->size, *offset, head);
        if (room && !fits(room, head_length + deflate_in_pieces(nullptr, entry, s.level))) {
            entry->idx.offset = 0;
            return 0;
        }
        ckw_write(writer, head, head_length);
        data_length = deflate_in_pieces(writer, entry, s.level);
    }

    if (!copied && !in_pieces) {
        void *whole_data = nullptr;
        if (reused_delta) {
            // The stored delta cannot be copied (its base is in an earlier
            // pack, or its bytes are damaged): the object goes in whole, as
            // the object store gives it.
            int type = 0;
            unsigned long size = 0;
            whole_data = odb_read_object(entry->idx.id, &type, &size, nullptr);
            if (!whole_data)
                fatal_exit("unable to read %s", hex_from_content_id(entry->idx.id));
            entry->type = type;
            entry->size = size;
            usable = false;
        }
        void *data;
        uint64_t compressed;
        int type;
        uint64_t size;
        bool prepared_whole = false;
        if (usable) {
            if (entry->cached_delta) {
                // Ownership moves from the entry to data, which is freed below whether or not the
                // entry fits. If it does not fit, a later try as a delta builds it again from the
                // two objects.
                data = entry->cached_delta;
                entry->cached_delta = nullptr;
                // A non-zero compressed_delta_size says that the cached bytes are compressed
                // already; zero means they are still the plain delta and are compressed now.
                compressed = entry->compressed_delta_size
                                 ? entry->compressed_delta_size
                                 : packgen_deflate_buffer(&data, entry->delta_size, s.level);
            } else {
                void *target = read_or_die(entry->idx.id, entry->size);
                void *source = read_or_die(base->idx.id, base->size);
                delta_index *index = delta_build_index(source, static_cast<size_t>(base->size));
                size_t delta_size = 0;
                data = index ? delta_encode(index, target, static_cast<size_t>(entry->size),
                                            &delta_size, 0)
                             : nullptr;
                delta_release_index(index);
                free(source);
                free(target);
                // The delta must come out at the size recorded when it was chosen, since
                // delta_size goes into the entry's header.
                if (!data || delta_size != entry->delta_size)
                    fatal_exit("delta size changed for %s", hex_from_content_id(entry->idx.id));
                compressed = packgen_deflate_buffer(&data, delta_size, s.level);
            }
            type = delta_type;
            // For a delta the header gives the size of the inflated delta, not of the object.
            size = entry->delta_size;
        } else if (entry->compressed_whole && !whole_data) {
            // Compressed ahead of writing; kept when it does not fit here.
            free(entry->cached_delta);
            entry->cached_delta = nullptr;
            data = entry->compressed_whole;
            compressed = entry->compressed_whole_size;
            prepared_whole = true;
            type = entry->type;
            size = entry->size;
        } else {
            free(entry->cached_delta);
            entry->cached_delta = nullptr;
            // whole_data is set already when a stored delta fell through to here; then type and
            // size were taken from the store above and the object is not read twice.
            if (!whole_data) {
                int read_type = 0;
                unsigned long read_size = 0;
                whole_data = odb_read_object(entry->idx.id, &read_type, &read_size, nullptr);
                if (!whole_data || read_type != entry->type)
                    fatal_exit("unable to read %s", hex_from_content_id(entry->idx.id));
                entry->size = read_size;
            }
            data = whole_data;
            compressed = packgen_deflate_buffer(&data, entry->size, s.level);
            type = entry->type;
            size = entry->size;
        }
        head_length = entry_head(entry, type, size, *offset, head);
        data_length = compressed;
        if (!fits(room, head_length + data_length)) {
            // A buffer from prepare_one stays with the entry for the next pack, which spares
            // compressing it again. The others belong to this call and are freed.
            if (!prepared_whole)
                free(data);
            entry->idx.offset = 0;
            return 0;
        }
        ckw_write(writer, head, head_length);
        ckw_write(writer, data, static_cast<size_t>(data_length));
        free(data);
        // The buffer was freed just above, so the entry must drop its pointer to it.
        if (prepared_whole)
            entry->compressed_whole = nullptr;
    }

    run->written++;
    if (usable)
        run->written_deltas++;
    if (to_file)
        entry->idx.crc32 = crc_kept ? stored_crc : ckw_crc_end(writer);
    written->push_back(entry);
    uint64_t length = head_length + data_length;
    // Unsigned addition wraps round, so a sum below the old offset shows that the pack has
    // outgrown the offset type.
    if (*offset + length < *offset)
        fatal_exit("pack too large for current definition of off_t");
    *offset += length;
    return 1;
}

// Compressing ahead of writing: what an entry needs before it is written.
constexpr uint8_t prepare_nothing = 0;
constexpr uint8_t prepare_whole = 1;
constexpr uint8_t prepare_delta = 2;

// Input bytes compressed ahead in one batch, and the most entries in one.
constexpr uint64_t prepare_budget = 64ull << 20;
constexpr size_t prepare_batch_limit = 8192;

// Decides what can be done before the entry's pack and offset are known. It must agree with the
// choices in write_one, or work is done that the writer does not use. Entries already written,
// entries copied as stored and large blobs, which are compressed in pieces, need nothing.
uint8_t preparation_of(const packgen_run *run, const packgen_entry *entry)
{
    const packgen_settings &s = run->settings;
    if (entry->idx.offset || entry->preferred_base || entry->compressed_whole ||
        is_large_blob(entry))
        return prepare_nothing;
    bool reused_delta = entry->type == pack_type_offset_delta || entry->type == pack_type_ref_delta;
    // Stored deltas are copied or, when they cannot be, handled as written.
    if (reused_delta || entry->type < 0)
        return prepare_nothing;
    const packgen_entry *base = entry->delta_base;
    if (s.reuse_object && entry->source_pack && entry->type == entry->source_type && !base)
        return prepare_nothing;
    if (base && (s.to_stdout || !base->preferred_base)) {
        // Whether a delta is usable under a size limit is known only when
        // its pack is written.
        if (s.size_limit || (entry->cached_delta && entry->compressed_delta_size))
            return prepare_nothing;
        return prepare_delta;
    }
    return prepare_whole;
}

// entries and kinds run in parallel: kinds[i] is the work for entries[i]. They are filled before
// the threads start, and each task then changes only the entry at its own index. read_lock guards
// the object reads the tasks share.
struct prepare_batch {
    packgen_run *run;
    std::vector<packgen_entry *> entries;
    std::vector<uint8_t> kinds;
    thr_mutex read_lock;
};

// Runs on several threads. A failure here is not fatal: the entry is left without its buffer, and
// write_one does the work again and reports the error from there.
void prepare_one(size_t index, void *data)
{
    auto *batch = static_cast<prepare_batch *>(data);
    packgen_entry *entry = batch->entries[index];
    int level = batch->run->settings.level;
    int type = 0;
    unsigned long size = 0;
    if (batch->kinds[index] == prepare_whole) {
        void *object = packgen_read_object(&batch->read_lock, entry->idx.id, &type, &size);
        if (!object || type != entry->type || size != entry->size) {
            free(object);
            return; // the writer reads it again and tells what is wrong
        }
        entry->compressed_whole_size = packgen_deflate_buffer(&object, size, level);
        entry->compressed_whole = object;
        return;
    }
    if (!entry->cached_delta) {
        packgen_entry *base = entry->delta_base;
        void *target = packgen_read_object(&batch->read_lock, entry->idx.id, &type, &size);
        void *source = packgen_read_object(&batch->read_lock, base->idx.id, &type, &size);
        delta_index *index_of_base =
            target && source && size == base->size
                ? delta_build_index(source, static_cast<size_t>(base->size))
                : nullptr;
        size_t delta_size = 0;
        void *delta = index_of_base ? delta_encode(index_of_base, target,
                                                   static_cast<size_t>(entry->size), &delta_size, 0)
                                    : nullptr;
        delta_release_index(index_of_base);
        free(source);
        free(target);
        if (!delta || delta_size != entry->delta_size) {
            free(delta);
            return; // the writer computes it again and reports the change
        }
        entry->cached_delta = delta;
    }
    // Swaps the plain delta for its compressed form and sets the size that tells write_one so. The
    // two must change together, or plain bytes would be written as if compressed.
    entry->compressed_delta_size = packgen_deflate_buffer(&entry->cached_delta, entry->delta_size,
                                                          level);
}

// Compresses the entries from first on that need it, on the configured
// threads, within the batch budget: the index after the batch. An entry
// comes with the bases not written yet that the writer puts before it:
// a base further on in the list would otherwise be compressed by the
// writer alone.
size_t prepare_ahead(packgen_run *run, size_t first)
{
    prepare_batch batch{run, {}, {}, {}};
    uint64_t budget = 0;
    size_t at = first;
    // Marks by position the entries already in the batch. Two deltas on the same base both reach
    // it through their chains, and without the mark two threads could prepare the same entry at
    // once.
    std::vector<char> queued(run->entries.size());
    std::vector<packgen_entry *> chain;
    bool full = false;
    for (; at < run->entries.size() && batch.entries.size() < prepare_batch_limit; at++) {
        chain.clear();
        for (packgen_entry *entry = &run->entries[at];
             entry && !entry->idx.offset && !entry->preferred_base &&
             chain.size() <= run->entries.size();
             entry = entry->delta_base)
            chain.push_back(entry);
        for (packgen_entry *entry : chain) {
            size_t position = static_cast<size_t>(entry - run->entries.data());
            if (queued[position])
                continue;
            uint8_t kind = preparation_of(run, entry);
            if (kind == prepare_nothing)
                continue;
            // The first entry is taken whatever its size, so a huge one still gets prepared. Take
            // an entry of 40 MiB whose base has 30 MiB: the entry is queued, the base would make
            // 70 and fills the batch.
            if (budget && budget + entry->size > prepare_budget) {
                full = true;
                break;
            }
            budget += entry->size;
            queued[position] = 1;
            batch.entries.push_back(entry);
            batch.kinds.push_back(kind);
        }
        if (full)
            break;
    }
    if (batch.entries.empty())
        return at;
    if (thr_lock_setup(&batch.read_lock))
        fatal_exit("cannot set up the read lock of the pack writer");
    packgen_run_parallel(packgen_thread_count(run->settings), batch.entries.size(), prepare_one,
                         &batch);
    thr_lock_teardown(&batch.read_lock);
    // When the batch filled up in the middle of a chain, at is still that entry's index and not
    // the one after it, so the next call looks at the chain again. Its members already queued may
    // be written by then and are passed over.
    return at;
}

// Places a finished file under its final name.
void place_file(const char *temporary, const std::string &final_name, const char *what)
{
    if (path_apply_shared_mode(temporary, 0))
        fatal_errno_exit("cannot fix the permissions of %s file '%s'", what, temporary);
    if (win_rename_path(temporary, final_name.c_str()))
        fatal_errno_exit("cannot store %s file '%s'", what, final_name.c_str());
}

} // namespace

// Returns 0 only if the stream ends properly, gives exactly expected bytes and uses exactly length
// bytes, so data left over after the stream counts as damage. The output goes to a scratch buffer
// that is overwritten each round, so the memory used does not grow with the object.
int packgen_check_reused_data(pack_handle *pack, pack_view **cursor, uint64_t offset,
                              uint64_t length, uint64_t expected)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return -1;
    unsigned char scratch[scratch_size];
    int status = Z_OK;
    uint64_t consumed = 0;
    while (status == Z_OK || status == Z_BUF_ERROR) {
        size_t available = 0;
        const unsigned char *data = nullptr;
        if (consumed < length) {
            data = pack_use_window_onward(pack, cursor, offset + consumed, &available);
            if (available > length - consumed)
                available = static_cast<size_t>(length - consumed);
        }
        stream.next_in = const_cast<unsigned char *>(data);
        stream.avail_in = static_cast<uInt>(available);
        stream.next_out = scratch;
        stream.avail_out = sizeof scratch;
        uLong before_out = stream.total_out;
        status = inflate(&stream, Z_FINISH);
        consumed += available - stream.avail_in;
        // With Z_FINISH, Z_BUF_ERROR is normal whenever the scratch buffer is full or a window
        // runs out. The loop gives up only if a round produced nothing and there is no more input
        // or none was taken; without this a cut-off stream would spin for ever.
        if (status == Z_BUF_ERROR && stream.total_out == before_out &&
            (consumed >= length || available == stream.avail_in))
            break;
    }
    uint64_t produced = stream.total_out;
    inflateEnd(&stream);
    if (status != Z_STREAM_END || produced != expected || consumed != length)
        return -1;
    return 0;
}

// Returns 1 when the entry and its bases are written, 0 when one did not fit, and -1 for an entry
// written already or not to be written. After a 0, bases written earlier in the chain stay in this
// pack, and a later call for the same entry starts from what is left.
int packgen_write_entry(packgen_run *run, checksum_writer *writer, packgen_entry *entry,
                        uint64_t *offset, std::vector<packgen_entry *> *written)
{
    if (entry->idx.offset || entry->preferred_base)
        return -1;
    // The chain of bases not written yet, written from its far end.
    std::vector<packgen_entry *> chain;
    for (packgen_entry *at = entry; at && !at->idx.offset && !at->preferred_base;
         at = at->delta_base) {
        // A chain without repeats cannot be longer than the list of entries, so a longer one must
        // come back to itself.
        if (chain.size() > run->entries.size())
            fatal_exit("delta chain of %s loops", hex_from_content_id(entry->idx.id));
        chain.push_back(at);
    }
    // Bases go first so that a delta finds its base in place and can point back to it by distance.
    for (size_t i = chain.size(); i-- > 0;)
        if (!write_one(run, writer, chain[i], offset, written))
            return 0;
    return 1;
}

// Each round of the outer loop writes one pack. next carries over between packs, so the entry that
// did not fit is the first one tried in the next, where the limit does not hold it back. Ids of
// finished packs are printed unless the pack itself goes to stdout.
void packgen_write_packs(packgen_run *run, const char *base_name)
{
    const packgen_settings &s = run->settings;
    uint32_t remaining = run->to_write;
    if (s.progress > s.to_stdout)
        run->progress = progress_start("Writing objects", remaining);
    size_t next = 0;
    size_t prepared_until = 0;
    int64_t previous_time = 0;
    bool first_pack = true;
    std::vector<packgen_entry *> written;
    written.reserve(run->to_write);

    // The temporary pack and index of the pack being written, the pack
    // until its index is in place: a run that fails leaves neither behind.
    static unfinished_file temp_pack, temp_index;
    do {
        char temp_name[path_room] = "";
        checksum_writer *writer;
        if (s.to_stdout) {
            writer = ckw_open_with_progress(1, "<stdout>", run->progress);
        } else {
            int fd = temp_make_in_objdir(temp_name, sizeof temp_name, pack_temp_pattern);
            unfinished_watch(&temp_pack, temp_name, fd);
            writer = ckw_open(fd, temp_name);
            ckw_write_back_early(writer);
        }
        unsigned char header[pack_header_size] = {'P', 'A', 'C', 'K', 0, 0, 0, 2};
        // The count stands big-endian after the version and is written before it is known how many
        // entries fit, so it names all that remain: 258 gives 0, 0, 1, 2. If the pack ends early,
        // the count is corrected after closing.
        header[8] = static_cast<unsigned char>(remaining >> 24);
        header[9] = static_cast<unsigned char>(remaining >> 16);
        header[10] = static_cast<unsigned char>(remaining >> 8);
        header[11] = static_cast<unsigned char>(remaining);
        ckw_write(writer, header, sizeof header);
        uint64_t offset = pack_header_size;
        written.clear();

        for (; next < run->entries.size(); next++) {
            // Prepares the next batch only once the writer has passed the last one, so the buffers
            // held ahead stay near the batch budget. It covers the list from next on, bases
            // further along included.
            if (next >= prepared_until)
                prepared_until = prepare_ahead(run, next);
            // Only 0 ends the pack. The -1 for an entry already written as somebody's base, or not
            // to be written, lets the loop go on.
            if (!packgen_write_entry(run, writer, &run->entries[next], &offset, &written))
                break;
            progress_show(run->progress, run->written);
        }

        unsigned char sha1[sha1_digest_size];
        uint32_t count = static_cast<uint32_t>(written.size());
        if (s.to_stdout) {
            ckw_close(writer, sha1, ckw_close_trailer);
        } else if (count == remaining) {
            ckw_close(writer, sha1, ckw_close_sync);
            unfinished_closed(&temp_pack);
        } else {
            // Fewer entries went in than the header says, so the descriptor is kept open to put in
            // the real count and renew the checksum. sha1 then holds the new value, which the
            // index and the file names use.
            int fd = ckw_close(writer, sha1, 0);
            pack_fix_header_and_trailer(fd, sha1, temp_name, count, nullptr, 0);
            io_sync_or_fail(fd, temp_name);
            unfinished_closed(&temp_pack);
            if (close(fd))
                fatal_errno_exit("cannot close pack file '%s'", temp_name);
        }

        if (!s.to_stdout) {
            std::vector<packidx_record *> records(written.size());
            for (size_t i = 0; i < written.size(); i++)
                records[i] = &written[i]->idx;
            char *index_temp = packidx_write(nullptr, records.data(), count, sha1);
            unfinished_watch(&temp_index, index_temp, -1);
            std::string stem =
                std::string(base_name) + "-" + hex_from_content_id(*reinterpret_cast<content_id *>(sha1));
            std::string pack_name = stem + ".pack";
            pack_forget_by_name(pack_name.c_str());
            // A new pack is of no use without its index: it goes too when
            // the index cannot follow it. A pack of the same name that was
            // there already is another run's, with its own index.
            file_status st;
            bool pack_is_new = win_stat_follow(pack_name.c_str(), &st) != 0;
            place_file(temp_name, pack_name, "pack");
            if (pack_is_new)
                unfinished_watch(&temp_pack, pack_name.c_str(), -1);
            else
                unfinished_done(&temp_pack);
            // Gives the packs of one run falling times: if the first has time 1000, the second
            // gets 999 and the third 998.
            if (win_stat_follow(pack_name.c_str(), &st)) {
                report_warning("cannot read the status of '%s': %s", pack_name.c_str(),
                               strerror(errno));
            } else if (first_pack) {
                previous_time = st.modification_time;
            } else {
                // Earlier packs of one run are the newer ones.
                previous_time--;
                if (win_set_file_times(pack_name.c_str(), st.access_time, previous_time))
                    report_warning("cannot set the time of '%s': %s", pack_name.c_str(),
                                   strerror(errno));
            }
            first_pack = false;
            place_file(index_temp, stem + ".idx", "index");
            unfinished_done(&temp_index);
            unfinished_done(&temp_pack);
            free(index_temp);
            out_printf("%s\n", hex_from_content_id(*reinterpret_cast<content_id *>(sha1)));
        }
        // The mark is not zero, so these entries are not written again, and written_here turns
        // false for them, so that no delta in the next pack measures a distance to an offset in
        // this one.
        for (packgen_entry *entry : written)
            entry->idx.offset = packgen_written_earlier;
        remaining -= count;
    } while (remaining && next < run->entries.size());

    progress_stop(&run->progress);
    // Catches entries that were counted in to_write but not reached, as well as a list that ran
    // out while some were still expected.
    if (run->written != run->to_write)
        fatal_exit("wrote %u objects while expecting %u", run->written, run->to_write);
}
