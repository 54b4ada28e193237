/*
 * Writes the entries of an archive walk as a zip archive, choosing for each whether to store or
 * deflate it. archive_write_zip sets up a zip_state, which the other functions reach through the
 * zip pointer, and passes zip_write_entry to archive_write_entries. That function sends content
 * held in memory to write_whole and the rest to write_streamed, then keeps a central_record for
 * the entry. After the last entry, write_central_directory turns those records into the directory
 * and the end records. One deflate stream and one output buffer are reused throughout, so entries
 * must be written one after another.
 */
#include "exchange/archive/zip_format.h"

#include <zlib.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/report/report.h"
#include "base/text/utf8.h"
#include "exchange/archive/archive_content.h"
#include "exchange/archive/archive_output.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"

namespace {

// put32 writes the low byte first, so this one appears in the archive as 50 4b 03 04, "PK" and two
// more bytes.
constexpr uint32_t local_header_signature = 0x04034b50;
constexpr uint32_t descriptor_signature = 0x08074b50;
constexpr uint32_t central_header_signature = 0x02014b50;
constexpr uint32_t end_signature = 0x06054b50;
constexpr uint32_t end64_signature = 0x06064b50;
constexpr uint32_t end64_locator_signature = 0x07064b50;

constexpr uint16_t method_stored = 0;
constexpr uint16_t method_deflated = 8;
constexpr uint16_t flag_descriptor = 1 << 3;
constexpr uint16_t flag_utf8 = 1 << 11;
// Made on Unix, by the 3.0 rules; the versions needed to extract.
constexpr uint16_t version_made_by = 3 << 8 | 30;
constexpr uint16_t version_stored = 10;
constexpr uint16_t version_deflated = 20;
constexpr uint16_t version_zip64 = 45;
// The MS-DOS directory bit of the external attributes.
constexpr uint32_t dos_directory = 0x10;

constexpr uint16_t extra_timestamp = 0x5455;
constexpr uint16_t extra_zip64 = 0x0001;

// In a 32-bit or 16-bit zip field the all-ones value says that the real one is in a zip64 record.
// That is why the limits are tested with >= and not with >.
constexpr uint32_t max32 = 0xffffffff;
constexpr uint16_t max16 = 0xffff;
constexpr size_t deflate_buffer_size = 64 * 1024;

// What the central directory repeats about an entry, kept until all entries are written. Sizes are
// 32 bits wide because larger entries are refused, while the offset is 64 bits wide because the
// archive as a whole may grow past 4 GiB.
struct central_record {
    std::string name;
    uint64_t offset;
    uint32_t crc;
    uint32_t compressed_size;
    uint32_t size;
    uint32_t external;
    uint16_t method;
    uint16_t flags;
    uint16_t version_needed;
};

struct zip_state {
    std::vector<central_record> entries;
    z_stream stream;
    // Set once deflateInit2 has succeeded; it decides between a reset and a first start, and
    // whether deflateEnd is due.
    bool stream_ready = false;
    int level = Z_DEFAULT_COMPRESSION;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t unix_time = 0;
    unsigned char deflated[deflate_buffer_size];
};

// Points at the local state of archive_write_zip and is valid only while that runs, so two
// archives cannot be written at once.
zip_state *zip;

// Zip numbers are little-endian: 0x1234 is appended as 34 12. put32 and put64 build on this by
// putting their low half first.
void put16(std::string *out, uint16_t value)
{
    out->push_back(static_cast<char>(value & 0xff));
    out->push_back(static_cast<char>(value >> 8));
}

void put32(std::string *out, uint32_t value)
{
    put16(out, static_cast<uint16_t>(value & 0xffff));
    put16(out, static_cast<uint16_t>(value >> 16));
}

void put64(std::string *out, uint64_t value)
{
    put32(out, static_cast<uint32_t>(value & max32));
    put32(out, static_cast<uint32_t>(value >> 32));
}

void set_dos_time(zip_state *state, int64_t seconds)
{
    // The timestamp extra field takes unsigned 32-bit seconds, so the time is clamped to that
    // range, apart from the DOS limits below.
    state->unix_time = seconds < 0 ? 0 : (seconds > int64_t(max32) ? max32 : uint32_t(seconds));
    struct tm parts {};
    if (!win_local_time_parts(seconds, &parts) || parts.tm_year < 80) {
        // Before 1980 there is no DOS time: the earliest one stands in.
        state->dos_date = 1 << 5 | 1;
        state->dos_time = 0;
        return;
    }
    // The year has seven bits counted from 1980, so 2107 is the last one.
    int year = parts.tm_year - 80;
    if (year > 127)
        year = 127;
    // Year, month and day take 7, 4 and 5 bits. 15 March 2024 is 44 << 9 | 3 << 5 | 15 = 0x586f.
    state->dos_date = static_cast<uint16_t>(year << 9 | (parts.tm_mon + 1) << 5 | parts.tm_mday);
    // Hours, minutes and half seconds take 5, 6 and 5 bits, so odd seconds are lost here. 13:45:30
    // is 13 << 11 | 45 << 5 | 15 = 0x6daf.
    state->dos_time =
        static_cast<uint16_t>(parts.tm_hour << 11 | parts.tm_min << 5 | parts.tm_sec / 2);
}

// A plain ASCII name needs no flag and gives false. The first byte from 0x80 up settles the answer
// for the whole name; utf8_is_valid gets no length, so the name must end in a NUL.
bool name_is_utf8(const char *name, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return utf8_is_valid(name) != 0;
    return false;
}

void write_local_header(const central_record &entry)
{
    std::string header;
    put32(&header, local_header_signature);
    put16(&header, entry.version_needed > version_deflated ? version_deflated
                                                           : entry.version_needed);
    put16(&header, entry.flags);
    put16(&header, entry.method);
    put16(&header, zip->dos_time);
    put16(&header, zip->dos_date);
    // With a descriptor the CRC and sizes are not known yet: they are written as zeros here and
    // follow the content.
    bool later = (entry.flags & flag_descriptor) != 0;
    put32(&header, later ? 0 : entry.crc);
    put32(&header, later ? 0 : entry.compressed_size);
    put32(&header, later ? 0 : entry.size);
    put16(&header, static_cast<uint16_t>(entry.name.size()));
    // The extra field's length: a 2-byte id, a 2-byte length, one flag byte and a 4-byte time make
    // 9. The length inside it, 5, covers just the flag and the time.
    put16(&header, 9);
    header += entry.name;
    put16(&header, extra_timestamp);
    put16(&header, 5);
    header.push_back(1); // the modification time follows
    put32(&header, zip->unix_time);
    archive_output_write(header.data(), header.size());
}

void start_stream()
{
    if (zip->stream_ready) {
        // A reset keeps the memory and the level of the first start, which saves setting them up
        // for each entry.
        deflateReset(&zip->stream);
        return;
    }
    // Zeroed allocator members make zlib use its own allocation functions.
    memset(&zip->stream, 0, sizeof zip->stream);
    // Negative window bits give raw deflate data without the zlib header and trailer, as zip
    // requires.
    if (deflateInit2(&zip->stream, zip->level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        fatal_exit("cannot start compressing");
    zip->stream_ready = true;
}

// Deflates the content into the output buffer; true when all of it fits.
bool deflate_first_buffer(const void *data, uint32_t size)
{
    start_stream();
    z_stream *stream = &zip->stream;
    stream->next_in = static_cast<Bytef *>(const_cast<void *>(data));
    stream->avail_in = size;
    stream->next_out = zip->deflated;
    stream->avail_out = deflate_buffer_size;
    // Z_FINISH asks for the whole result at once. When the buffer fills up first, the stream is
    // left midway with its input in place, and deflate_streaming must carry on from there without
    // a new start_stream.
    int status = deflate(stream, Z_FINISH);
    if (status == Z_STREAM_END)
        return true;
    if (status != Z_OK && status != Z_BUF_ERROR)
        fatal_exit("compression failed (%d)", status);
    return false;
}

// Writes the buffer and deflates the rest of the content straight to the
// output: the compressed size.
uint64_t deflate_streaming()
{
    // Expects a started stream whose pending output is in the buffer. It serves both callers:
    // write_whole comes with input left over, deflate_pieces with all input used and just the end
    // of the stream to produce.
    z_stream *stream = &zip->stream;
    for (;;) {
        // The buffer may be partly filled, so what is written is its size less the room left.
        archive_output_write(zip->deflated, deflate_buffer_size - stream->avail_out);
        stream->next_out = zip->deflated;
        stream->avail_out = deflate_buffer_size;
        int status = deflate(stream, Z_FINISH);
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK && status != Z_BUF_ERROR)
            fatal_exit("compression failed (%d)", status);
    }
    archive_output_write(zip->deflated, deflate_buffer_size - stream->avail_out);
    return stream->total_out;
}

// Deflates content that comes in pieces straight to the output, the CRC
// taken as it passes: the compressed size, or -1 after an error was
// reported.
int64_t deflate_pieces(archive_content *content, uint32_t *crc)
{
    start_stream();
    z_stream *stream = &zip->stream;
    stream->next_out = zip->deflated;
    stream->avail_out = deflate_buffer_size;
    uLong sum = crc32(0, nullptr, 0);
    const char *piece = nullptr;
    long got;
    while ((got = archive_content_next(content, &piece)) > 0) {
        sum = crc32(sum, reinterpret_cast<const Bytef *>(piece), static_cast<uInt>(got));
        stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece));
        stream->avail_in = static_cast<uInt>(got);
        // A piece is used up before the next is asked for, so its memory need not outlast that
        // call. The buffer is emptied as soon as it is full, so deflate has room for output each
        // time round and can make progress.
        while (stream->avail_in) {
            if (deflate(stream, Z_NO_FLUSH) != Z_OK)
                fatal_exit("compression failed");
            if (!stream->avail_out) {
                archive_output_write(zip->deflated, deflate_buffer_size);
                stream->next_out = zip->deflated;
                stream->avail_out = deflate_buffer_size;
            }
        }
    }
    // On a read error *crc stays untouched, but the local header and perhaps some data are already
    // out, so the archive cannot be continued.
    if (got < 0)
        return -1;
    *crc = static_cast<uint32_t>(sum);
    return static_cast<int64_t>(deflate_streaming());
}

// The CRC of content that comes in pieces, read to its end and started
// over: 0, or -1 after an error was reported.
int crc_pass(archive_content *content, uint32_t *crc)
{
    uLong sum = crc32(0, nullptr, 0);
    const char *piece = nullptr;
    long got;
    while ((got = archive_content_next(content, &piece)) > 0)
        sum = crc32(sum, reinterpret_cast<const Bytef *>(piece), static_cast<uInt>(got));
    // The restart is part of the job: without it the later write_out would begin at the end of the
    // content.
    if (got < 0 || archive_content_restart(content))
        return -1;
    *crc = static_cast<uint32_t>(sum);
    return 0;
}

// The sizes are 32-bit fields, so callers refuse a compressed size of max32 or more before coming
// here.
void write_descriptor(const central_record &entry)
{
    std::string descriptor;
    put32(&descriptor, descriptor_signature);
    put32(&descriptor, entry.crc);
    put32(&descriptor, entry.compressed_size);
    put32(&descriptor, entry.size);
    archive_output_write(descriptor.data(), descriptor.size());
}

// An entry whose content fits in memory: stored or deflated, whichever is
// smaller, with its sizes and CRC in the local header (a deflated form that
// outgrows the output buffer is streamed and followed by a descriptor).
int write_whole(central_record *entry, const char *path, bool compress, const void *data,
                unsigned long size)
{
    // Empty content keeps the CRC of 0 set by zip_write_entry, which is the right one for no
    // bytes.
    if (size)
        entry->crc = static_cast<uint32_t>(crc32(0, static_cast<const Bytef *>(data),
                                                 static_cast<uInt>(size)));
    if (compress && deflate_first_buffer(data, entry->size)) {
        uint32_t compressed = static_cast<uint32_t>(zip->stream.total_out);
        // Nothing has been written yet, so the choice is still open. If 10 bytes deflate to 12,
        // control falls out of this branch to the stored form below, with the method and version
        // as zip_write_entry set them.
        if (compressed < entry->size) {
            entry->method = method_deflated;
            entry->version_needed = version_deflated;
            entry->compressed_size = compressed;
            write_local_header(*entry);
            archive_output_write(zip->deflated, compressed);
            return 0;
        }
    } else if (compress) {
        entry->method = method_deflated;
        entry->version_needed = version_deflated;
        // The result outgrew the buffer, so the header goes out before the compressed size is
        // known. From here on the entry stays deflated, even if that turns out larger.
        entry->flags |= flag_descriptor;
        write_local_header(*entry);
        uint64_t compressed = deflate_streaming();
        if (compressed >= max32)
            return report_error("'%s' is too large for a zip archive", path);
        entry->compressed_size = static_cast<uint32_t>(compressed);
        write_descriptor(*entry);
        return 0;
    }
    // Stored entries end up here, as do directories and other empty ones; both sizes are then the
    // same.
    entry->compressed_size = entry->size;
    write_local_header(*entry);
    if (size)
        archive_output_write(data, size);
    return 0;
}

// An entry whose content streams. Deflated, it is followed by a data
// descriptor with its CRC and sizes; stored, its CRC is taken in a first
// pass, so that the local header is complete (readers that go through an
// archive from the front cannot find the end of stored data otherwise).
int write_streamed(central_record *entry, const char *path, bool compress,
                   archive_content *content)
{
    if (compress) {
        entry->method = method_deflated;
        entry->version_needed = version_deflated;
        entry->flags |= flag_descriptor;
        write_local_header(*entry);
        int64_t compressed = deflate_pieces(content, &entry->crc);
        if (compressed < 0)
            return -1;
        if (static_cast<uint64_t>(compressed) >= max32)
            return report_error("'%s' is too large for a zip archive", path);
        entry->compressed_size = static_cast<uint32_t>(compressed);
        write_descriptor(*entry);
        return 0;
    }
    // The CRC must be known before the local header is written, which costs a second read of the
    // content.
    if (crc_pass(content, &entry->crc))
        return -1;
    entry->compressed_size = entry->size;
    write_local_header(*entry);
    int64_t written = archive_content_write_out(content);
    if (written < 0)
        return -1;
    // The header already promises entry->size bytes. Any other number would put the following data
    // where readers do not expect it, so the archive fails.
    if (static_cast<uint64_t>(written) != entry->size)
        return report_error("'%s' changed its size while archived", path);
    return 0;
}

int zip_write_entry(archive_args *, const content_id &, const char *path, size_t path_length,
                    uint32_t mode, archive_content *content)
{
    central_record entry;
    entry.name.assign(path, path_length);
    // Taken before anything of the entry is written, since the directory must point at its local
    // header.
    entry.offset = archive_output_offset();
    entry.crc = 0;
    entry.compressed_size = 0;
    entry.size = 0;
    entry.method = method_stored;
    entry.flags = name_is_utf8(path, path_length) ? flag_utf8 : 0;
    entry.version_needed = version_stored;

    unsigned long size = 0;
    uint32_t kind = mode & tree_mode_type_mask;
    if (kind == tree_mode_dir || kind == tree_mode_nested) {
        // The upper 16 bits hold the Unix mode, the lower ones the DOS attributes. A nested
        // repository gets the same mode as a directory and, like one, no content.
        entry.external = (tree_mode_dir | 0755) << 16 | dos_directory;
        entry.version_needed = version_deflated;
        content = nullptr;
    } else if (kind == tree_mode_symlink) {
        // A link's target is its content. It is always stored, as compress requires a regular
        // file.
        entry.external = (tree_mode_symlink | 0777) << 16;
        size = content ? content->size : 0;
    } else if (kind == tree_mode_regular) {
        entry.external = ((mode & tree_mode_owner_execute) ? tree_mode_executable : tree_mode_file)
                         << 16;
        size = content ? content->size : 0;
    } else {
        return report_error("unsupported file mode %o for '%s'", unsigned(mode), path);
    }
    if (static_cast<uint64_t>(size) >= max32)
        return report_error("'%s' is too large for a zip archive", path);
    entry.size = static_cast<uint32_t>(size);

    bool compress = size && kind == tree_mode_regular && zip->level != 0;
    int result = 0;
    const char *whole = nullptr;
    // A null content counts as in memory, so write_whole gets a null pointer together with a size
    // of 0 and writes just the header.
    int in_memory = content ? archive_content_in_one_piece(content, &whole) : 1;
    if (in_memory < 0)
        return -1;
    if (in_memory)
        result = write_whole(&entry, path, compress, whole, size);
    else
        result = write_streamed(&entry, path, compress, content);
    if (result)
        return result;
    // Only entries written in full reach the directory.
    zip->entries.push_back(std::move(entry));
    return 0;
}

void write_central_directory(const archive_args *args)
{
    uint64_t start = archive_output_offset();
    bool need_zip64 = zip->entries.size() >= max16;
    std::string record;
    for (const central_record &entry : zip->entries) {
        // Entry sizes always fit, so the offset is the one value that can need zip64. Such an
        // entry gets a second extra field of 2 + 2 + 8 = 12 bytes, which makes 21 in all.
        bool far = entry.offset >= max32;
        need_zip64 = need_zip64 || far;
        record.clear();
        put32(&record, central_header_signature);
        put16(&record, version_made_by);
        put16(&record, far ? version_zip64 : entry.version_needed);
        put16(&record, entry.flags);
        put16(&record, entry.method);
        put16(&record, zip->dos_time);
        put16(&record, zip->dos_date);
        put32(&record, entry.crc);
        put32(&record, entry.compressed_size);
        put32(&record, entry.size);
        put16(&record, static_cast<uint16_t>(entry.name.size()));
        put16(&record, far ? 9 + 12 : 9);
        put16(&record, 0); // comment
        put16(&record, 0); // disk
        put16(&record, 0); // internal attributes
        put32(&record, entry.external);
        put32(&record, far ? max32 : static_cast<uint32_t>(entry.offset));
        record += entry.name;
        put16(&record, extra_timestamp);
        put16(&record, 5);
        record.push_back(1);
        put32(&record, zip->unix_time);
        if (far) {
            put16(&record, extra_zip64);
            put16(&record, 8);
            put64(&record, entry.offset);
        }
        archive_output_write(record.data(), record.size());
    }
    uint64_t end = archive_output_offset();
    uint64_t directory_size = end - start;
    uint64_t count = zip->entries.size();
    // Even when no entry starts that far, the directory itself can: the last entry may begin below
    // 4 GiB and end above it.
    need_zip64 = need_zip64 || start >= max32 || directory_size >= max32;

    record.clear();
    if (need_zip64) {
        put32(&record, end64_signature);
        // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(&record, 44);
        put16(&record, version_made_by);
        put16(&record, version_zip64);
        put32(&record, 0);
        put32(&record, 0);
        put64(&record, count);
        put64(&record, count);
        put64(&record, directory_size);
        put64(&record, start);
        put32(&record, end64_locator_signature);
        put32(&record, 0);
        // The locator gives the offset of the zip64 end record. That is end, as the record starts
        // right behind the directory.
        put64(&record, end);
        put32(&record, 1);
    }
    // With 70000 entries this field holds 0xffff and the zip64 record the true count.
    uint16_t short_count = count >= max16 ? max16 : static_cast<uint16_t>(count);
    put32(&record, end_signature);
    put16(&record, 0);
    put16(&record, 0);
    put16(&record, short_count);
    put16(&record, short_count);
    put32(&record, directory_size >= max32 ? max32 : static_cast<uint32_t>(directory_size));
    put32(&record, start >= max32 ? max32 : static_cast<uint32_t>(start));
    // The commit id becomes the archive comment, the last bytes of the file; without a commit the
    // comment is empty.
    const char *comment = args->commit_id ? hex_from_content_id(*args->commit_id) : "";
    put16(&record, static_cast<uint16_t>(strlen(comment)));
    record += comment;
    archive_output_write(record.data(), record.size());
}

} // namespace

int archive_write_zip(archive_args *args)
{
    zip_state state;
    zip = &state;
    state.level = args->compression_level < 0 ? Z_DEFAULT_COMPRESSION : args->compression_level;
    set_dos_time(&state, args->time);
    // This changes the caller's args, and the flag stays set after the return.
    if (state.level != 0)
        args->flags |= archive_flag_no_read_ahead;
    int result = archive_write_entries(args, zip_write_entry);
    // After an error there is no directory and no flush, but the stream is still released below.
    if (!result) {
        write_central_directory(args);
        archive_output_flush();
    }
    if (state.stream_ready)
        deflateEnd(&state.stream);
    // state ends with this function, so the pointer must not outlive it.
    zip = nullptr;
    return result;
}
