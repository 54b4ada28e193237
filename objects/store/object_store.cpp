// The object store's entry points: reading, type queries, existence,
// peeling, writing, and hashing from descriptors and working-tree paths.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/config/settings.h"
#include "base/files/io.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "objects/hash/content_id.h"
#include "objects/hash/sha1.h"
#include "objects/pack/pack_read.h"
#include "objects/store/file_views.h"
#include "objects/store/object_store.h"

// Finds objects by id in packs and loose files, and turns content, descriptors or paths into ids
// and, on request, stored objects. Reads go through odb_read_object, which applies replacements
// and tells an absent object from a damaged one; when a lookup misses, the pack list is scanned
// again, because packs can appear while the program runs. Hashing picks a route by file type, size
// and conversion, and each route computes the id first and writes only if the object is not there
// yet. An installed blob conversion and ref source are shared by all callers.
int loose_object_type(const content_id &id, unsigned long *size);

namespace {

constexpr size_t hex_length = 40;

// Both are borrowed pointers: the setters keep the address, not a copy, so the struct must outlive
// its use here. Without a conversion blobs are hashed as they are; without a ref source
// directories cannot be hashed.
const odb_blob_conversion *blob_conversion;
const odb_ref_source *ref_source;

// Peeling: "tree " + 40 hex digits, "object " + 40 hex digits.
const char tree_keyword[] = "tree ";
const char object_keyword[] = "object ";

} // namespace

void *odb_read_packed(const content_id &id, int *type, unsigned long *size)
{
    size_t packed_size = 0;
    void *data = pack_read_object(id, type, &packed_size);
    // On a miss *size is left as it was, so callers must test the returned pointer first.
    if (data)
        *size = static_cast<unsigned long>(packed_size);
    return data;
}

void *odb_read_object_raw(const content_id &id, int *type, unsigned long *size)
{
    // Memory objects are lent, not given, so the content is duplicated: whichever source answers,
    // the caller gets a buffer of its own to free.
    const void *memory_data;
    if (odb_find_memory_object(id, type, &memory_data, size))
        return mem_dup_bytes(memory_data, *size);
    void *data = odb_read_packed(id, type, size);
    if (data)
        return data;
    data = loose_read_object(id, type, size);
    if (data)
        return data;
    // A pack may have arrived since the pack directories were scanned.
    pack_rescan_list();
    return odb_read_packed(id, type, size);
}

void *odb_read_object(const content_id &id, int *type, unsigned long *size, content_id *read_id)
{
    // The replacement is what gets read, and read_id reports its id rather than the one asked for.
    // It is set even when the read fails.
    content_id wanted = odb_lookup_replacement(id);
    void *data = odb_read_object_raw(wanted, type, size);
    if (read_id)
        *read_id = wanted;
    if (data)
        return data;
    // Only failures get this far. Null is returned just for an object that is plainly absent; a
    // missing replacement, a loose file that exists but could not be read, or a pack copy marked
    // bad ends the program instead.
    if (content_id_compare(wanted, id)) {
        char shown[hex_length + 1];
        // Copied, with its NUL, because hex_from_content_id is called again for the same message
        // and its first result need not survive that.
        memcpy(shown, hex_from_content_id(wanted), sizeof shown);
        fatal_exit("replacement %s not found for %s", shown, hex_from_content_id(id));
    }
    if (loose_exists(wanted))
        fatal_exit("loose object %s (stored in %s) is corrupt", hex_from_content_id(wanted),
                   loose_path_for_id(wanted));
    for (pack_handle *pack = pack_list_head; pack; pack = pack->next)
        if (pack_is_bad(pack, wanted))
            fatal_exit("packed object %s (stored in %s) is corrupt", hex_from_content_id(wanted),
                       pack->name);
    return nullptr;
}

// The packed answer, skipping copies that turn out bad; -1 when no pack
// holds a usable copy.
int odb_packed_object_type(const content_id &id, unsigned long *size)
{
    pack_entry entry;
    // Each failed copy is marked bad before the next search. The loop ends only because
    // pack_find_entry passes over marked copies; without the mark it would be given the same entry
    // again.
    while (pack_find_entry(id, &entry)) {
        uint64_t packed_size = 0;
        int packed_type = pack_entry_type_and_size(entry.pack, entry.offset, &packed_size);
        if (packed_type > 0) {
            if (size)
                *size = static_cast<unsigned long>(packed_size);
            return packed_type;
        }
        pack_mark_bad_object(entry.pack, id);
    }
    return -1;
}

int odb_object_type(const content_id &id, unsigned long *size)
{
    // Asks the packs, then the loose files, then the packs once more after a rescan. Replacements
    // are not applied here, unlike in odb_read_object. A negative result means no source knew the
    // type, and size may be null.
    int type = odb_packed_object_type(id, size);
    if (type > 0)
        return type;
    type = loose_object_type(id, size);
    if (type < 0) {
        pack_rescan_list();
        int packed = odb_packed_object_type(id, size);
        if (packed > 0)
            return packed;
    }
    return type;
}

int odb_require_type(const content_id &id, int type)
{
    // Returns only when the type matches; an unknown object or another type ends the program, so
    // callers need not check the result.
    int found = odb_object_type(id, nullptr);
    if (found < 0)
        fatal_exit("%s is not a valid object", hex_from_content_id(id));
    if (found != type)
        fatal_exit("%s is not a valid '%s' object", hex_from_content_id(id), odb_type_word(type));
    return found;
}

int odb_has_object(const content_id &id)
{
    pack_entry entry;
    // The cheap answers come first; the pack directories are looked at again only when both fail.
    if (pack_find_entry(id, &entry) || loose_exists(id))
        return 1;
    // Another process may have packed the object, and removed its loose
    // file, since the pack directories were scanned.
    return pack_rescan_if_changed() && pack_find_entry(id, &entry);
}

void *odb_read_peeled_as(const content_id &id, const char *wanted_type, unsigned long *size,
                         content_id *read_id)
{
    // Follows ids from object to object until the wanted type turns up: asked for a tree, a tag
    // leads to its commit and the commit to its tree. A blob or tree that is not the wanted type
    // leads nowhere and gives null. *size and *read_id describe the last object read.
    int wanted = odb_type_number(wanted_type);
    content_id current = id;
    for (;;) {
        int type;
        void *data = odb_read_object(current, &type, size, read_id);
        if (!data || type == wanted)
            return data;
        const char *keyword;
        if (type == obj_type_commit)
            keyword = tree_keyword;
        else if (type == obj_type_tag)
            keyword = object_keyword;
        else
            keyword = nullptr;
        size_t keyword_length = keyword ? strlen(keyword) : 0;
        const char *text = static_cast<const char *>(data);
        // The order matters: a null keyword stops the test before memcmp, and the length check
        // keeps both reads inside the content. A commit needs at least 5 + 40 = 45 bytes, a tag 7
        // + 40 = 47. The next id is parsed into current before the buffer is freed.
        bool ok = keyword && *size >= keyword_length + hex_length &&
                  !memcmp(text, keyword, keyword_length) &&
                  !hex_to_content_id(text + keyword_length, current.hash);
        free(data);
        if (!ok)
            return nullptr;
    }
}

int odb_write_object(const void *data, size_t length, const char *type, content_id *out)
{
    char header[odb_header_size];
    size_t header_length;
    content_id id;
    // The id covers header and content together, and the same header is passed on for writing, so
    // the stored bytes are those that were hashed.
    odb_hash_with_header(data, length, type, &id, header, &header_length);
    if (out)
        *out = id;
    // An object that already exists counts as success, and *out has been set by then.
    if (odb_has_object(id))
        return 0;
    return loose_write_object(id, header, header_length, data, length, 0);
}

void odb_set_blob_conversion(const odb_blob_conversion *conversion)
{
    blob_conversion = conversion;
}

void odb_set_ref_source(const odb_ref_source *source)
{
    ref_source = source;
}

const odb_ref_source *odb_installed_ref_source()
{
    return ref_source;
}

int odb_hash_or_store_data(content_id *out, const void *data, size_t length, int write, int type,
                           const char *path)
{
    // Type 0 stands for a blob, here and in odb_hash_fd.
    if (!type)
        type = obj_type_blob;
    const char *word = odb_type_word(type);
    text_buf converted;
    tbuf_scope converted_scope(converted);
    // Only blobs with a path are converted; a null path is how a caller asks for the bytes as they
    // are. The line-ending check mode is passed only when the object will be stored.
    if (type == obj_type_blob && path && blob_conversion &&
        blob_conversion->to_repository(path, static_cast<const char *>(data), length, &converted,
                                       write ? eol_check_mode : 0)) {
        // data now points into converted, which therefore has to stay alive until the hash or
        // write below is done.
        data = converted.data;
        length = converted.length;
    }
    if (write)
        return odb_write_object(data, length, word, out);
    return odb_hash_buffer(data, length, word, out);
}

namespace {

// Files up to this size are read whole; larger ones stream in pieces.
constexpr size_t whole_read_limit = 32768;
// 131072 bytes, the most hash_reader asks of a converting reader in one call.
constexpr size_t hash_piece = size_t(1) << 17;

int short_read(const char *path, long got)
{
    // A negative count is a system error described by errno, so errno must still be that of the
    // failed read. Zero or a positive count means the file ended early.
    return report_error("read error while indexing %s: %s", path ? path : "<unknown>",
                        got < 0 ? strerror(errno) : "the file is shorter than it was");
}

// Formats the object header for length bytes of the type (with its NUL)
// into header and starts the hash with it: the header's length.
size_t start_hash(int type, size_t length, char *header, sha1_state *sha)
{
    // snprintf does not count the NUL it writes: a blob of 5 bytes gives "blob 5", 6 characters,
    // so 7 bytes are hashed and returned.
    int header_length = snprintf(header, odb_header_size, "%s %zu", odb_type_word(type), length);
    header_length++; // the NUL
    sha1_start(sha);
    sha1_feed(sha, header, size_t(header_length));
    return size_t(header_length);
}

// Hashes the first length bytes of fd, hashed in mapped windows rather
// than copied out, and with write set stores them, read a second time
// while compressing: 0 / -1.
int hash_stream(content_id *out, int fd, size_t length, int write, int type, const char *path)
{
    char header[odb_header_size];
    sha1_state sha;
    // The length goes into the header before any content is read, so the loop must deliver exactly
    // that many bytes or fail.
    size_t header_length = start_hash(type, length, header, &sha);
    file_view_reader reader;
    fview_start(&reader, fd, length);
    size_t done = 0;
    while (done < length) {
        const char *piece;
        long got = fview_next(&reader, &piece);
        if (got <= 0) {
            // fview_end may change errno, which short_read needs for its message.
            int error = errno;
            fview_end(&reader);
            errno = error;
            return short_read(path, got);
        }
        sha1_feed(&sha, piece, size_t(got));
        done += size_t(got);
    }
    fview_end(&reader);
    content_id id;
    sha1_finish(id.hash, &sha);
    if (out)
        *out = id;
    if (!write || odb_has_object(id))
        return 0;
    // The id is already fixed by the first pass; header and length are handed on so that the
    // second pass writes the same object.
    return loose_write_from_fd(id, header, header_length, fd, length);
}

// Hashes the content the reader produces, and with write set stores it,
// produced a second time while compressing: 0 / -1.
int hash_reader(content_id *out, odb_piece_reader *reader, int write, int type, const char *path)
{
    char header[odb_header_size];
    sha1_state sha;
    size_t header_length = start_hash(type, reader->length, header, &sha);
    char *buffer = static_cast<char *>(mem_alloc(hash_piece));
    mem_owned_text buffer_owner(buffer);
    // Sets the reader to its beginning before the first pass.
    if (reader->restart(reader->data))
        return -1;
    size_t done = 0;
    for (;;) {
        long got = reader->read(reader->data, buffer, hash_piece);
        if (got < 0)
            return -1;
        if (!got)
            break;
        sha1_feed(&sha, buffer, size_t(got));
        done += size_t(got);
    }
    // The header already promised reader->length bytes, so any other total would give an id that
    // does not fit the content.
    if (done != reader->length)
        return short_read(path, long(done));
    content_id id;
    sha1_finish(id.hash, &sha);
    if (out)
        *out = id;
    if (!write || odb_has_object(id))
        return 0;
    return loose_write_from_reader(id, header, header_length, reader);
}

// Hashes or stores a large regular file that a conversion may change: in
// pieces, unless a step of the conversion needs the whole content.
int hash_converted(content_id *out, int fd, size_t length, int write, int type, const char *path)
{
    // A conversion that has no streaming function is treated as one that needs the whole content.
    int how = odb_stream_whole;
    odb_piece_reader reader{};
    if (blob_conversion->stream_to_repository)
        how = blob_conversion->stream_to_repository(path, fd, length, write ? eol_check_mode : 0,
                                                    &reader);
    if (how < 0)
        return -1;
    // Nothing to convert after all, so the file's own bytes are streamed.
    if (how == odb_stream_unchanged)
        return hash_stream(out, fd, length, write, type, path);
    if (how == odb_stream_converted) {
        int result = hash_reader(out, &reader, write, type, path);
        // The reader is released after success and failure alike, and only here, because
        // hash_reader may run it twice.
        reader.release(reader.data);
        return result;
    }
    char *data = static_cast<char *>(mem_alloc(length));
    mem_owned_text data_owner(data);
    for (size_t got = 0; got < length;) {
        // Each read names its offset, starting from 0, so it does not matter how far
        // stream_to_repository has already read.
        long part = win_read_at_offset(fd, data + got, length - got, got);
        // A negative part is passed on to report errno; a zero part becomes the count so far,
        // which reports a short file.
        if (part <= 0)
            return short_read(path, part < 0 ? part : long(got));
        got += size_t(part);
    }
    // Goes back to the whole-content route, which applies the conversion to the buffer.
    return odb_hash_or_store_data(out, data, length, write, type, path);
}

} // namespace

int odb_hash_fd(content_id *out, int fd, const file_status &st, int write, int type,
                const char *path)
{
    // Sizes from 0 to 4294967295 pass; 4294967296 and up end the program.
    if (st.size < 0 || uint64_t(st.size) >= (uint64_t(1) << 32))
        fatal_exit("file is too large to hash");
    if (!type)
        type = obj_type_blob;
    int result;
    size_t length = size_t(st.size);
    // For anything but a regular file the stat size is no guide to the content, so it is read
    // until the end.
    if ((st.mode & file_type_mask) != file_type_regular) {
        text_buf buffer;
        tbuf_setup(&buffer, 0);
        if (tbuf_read_fd(&buffer, fd, 4096) < 0)
            result = -1;
        else
            result = odb_hash_or_store_data(out, buffer.data, buffer.length, write, type, path);
        tbuf_free_data(&buffer);
    } else if (st.size == 0) {
        // An empty file needs no read or mapping, but still goes through the conversion.
        result = odb_hash_or_store_data(out, "", 0, write, type, path);
    } else if (length > whole_read_limit && type == obj_type_blob && path && blob_conversion &&
               blob_conversion->may_change(path)) {
        // This case has to come before the plain streaming at the end, which would hash the
        // unconverted bytes. Smaller files need no such test, since odb_hash_or_store_data
        // converts them.
        result = hash_converted(out, fd, length, write, type, path);
    } else if (length <= whole_read_limit) {
        // Up to 32768 bytes are read in one go; a count other than the stat size means the file
        // changed, and is an error.
        char *data = static_cast<char *>(mem_alloc(length));
        long got = io_read_full(fd, data, length);
        if (got < 0 || size_t(got) != length)
            result = short_read(path, got);
        else
            result = odb_hash_or_store_data(out, data, length, write, type, path);
        free(data);
    } else {
        result = hash_stream(out, fd, length, write, type, path);
    }
    // The descriptor is closed here on success and failure alike, so callers hand it over and must
    // not close it again.
    close(fd);
    return result;
}

int odb_hash_path(content_id *out, const char *path, const file_status &st, int write)
{
    switch (st.mode & file_type_mask) {
    case file_type_regular: {
        // odb_hash_fd takes over fd, so neither return below closes it.
        int fd = win_open_path(path, O_RDONLY, 0);
        if (fd < 0)
            return report_error("open(\"%s\"): %s", path, strerror(errno));
        if (odb_hash_fd(out, fd, st, write, obj_type_blob, path) < 0)
            return report_error("%s: failed to insert into database", path);
        return 0;
    }
    case file_type_symlink: {
        text_buf target;
        tbuf_scope release(target);
        if (tbuf_read_link(&target, path, size_t(st.size)) < 0)
            return report_error("readlink(\"%s\"): %s", path, strerror(errno));
        // A link is stored as a blob holding its target text. The null path keeps the conversion
        // away from it.
        return odb_hash_or_store_data(out, target.data, target.length, write, obj_type_blob,
                                      nullptr);
    }
    case file_type_directory:
        // A nested repository: the commit its head names.
        if (!ref_source || ref_source->nested_head(path, out))
            return report_error("%s: not a repository with a head commit", path);
        return 0;
    default:
        return report_error("%s: unsupported file type", path);
    }
}
