/*
 * Turns the entries of an archive walk into tar headers and padded content, and reads a commit id
 * back from the start of such an archive. archive_write_tar emits the global header for a commit,
 * then hands tar_write_entry to archive_write_entries. A header is built in a fixed order:
 * start_header clears and fills it, the caller adds the names, and finish_header sums and writes
 * it. Bytes leave through the archive_output functions, whose running offset decides the final
 * padding. An error result goes back up and leaves the archive without its end blocks.
 */
#include "exchange/archive/tar_format.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/report/report.h"
#include "exchange/archive/archive_content.h"
#include "exchange/archive/archive_output.h"
#include "objects/tree/tree.h"

namespace {

// The char members leave no gaps, so the struct is written out byte for byte. The widths put type
// at 100 + 3 * 8 + 2 * 12 + 8 = 156, which type_offset relies on.
struct ustar_header {
    char name[100];
    char mode[8];
    char uid[8];
    char gid[8];
    char size[12];
    char mtime[12];
    char checksum[8];
    char type;
    char link_name[100];
    char magic[6];
    char version[2];
    char user_name[32];
    char group_name[32];
    char device_major[8];
    char device_minor[8];
    char prefix[155];
    char padding[12];
};
static_assert(sizeof(ustar_header) == tar_block_size, "a tar header is one block");

constexpr char type_file = '0';
constexpr char type_symlink = '2';
constexpr char type_directory = '5';
constexpr char type_extended = 'x';
constexpr char type_global = 'g';

// The record that carries the commit id: its text before the id, and the
// whole record's length ("52 comment=" + 40 digits + '\n').
const char comment_record_prefix[] = "52 comment=";
constexpr size_t comment_record_prefix_length = sizeof(comment_record_prefix) - 1;
constexpr size_t comment_record_length = 52;
// Where the type flag sits in a header.
constexpr size_t type_offset = 156;

const char global_header_name[] = "pax_global_header";
const char owner_name[] = "root";
// Archives are padded to whole records of this size.
constexpr uint64_t record_size = 20 * tar_block_size;
// The largest value of an eleven-digit octal field.
constexpr uint64_t octal_field_limit = 077777777777ULL;

// Leading zeros fill the field: 0755 in a width of 8 becomes "0000755" and a NUL. A value with
// more digits than that would lose its low ones in the copy, so it has to be capped beforehand.
void put_octal(char *field, size_t width, uint64_t value)
{
    // width - 1 digits and a NUL.
    char text[24];
    snprintf(text, sizeof text, "%0*llo", int(width - 1), static_cast<unsigned long long>(value));
    memcpy(field, text, width - 1);
    field[width - 1] = '\0';
}

// Clears the whole header, so names must be filled in afterwards. A size beyond the octal field is
// entered as 0 and the caller has to supply it in a "size" record; times are clamped to the
// field's range instead.
void start_header(ustar_header *header, char type, unsigned mode, uint64_t size, int64_t time)
{
    memset(header, 0, sizeof *header);
    header->type = type;
    put_octal(header->mode, sizeof header->mode, mode);
    put_octal(header->uid, sizeof header->uid, 0);
    put_octal(header->gid, sizeof header->gid, 0);
    put_octal(header->size, sizeof header->size, size > octal_field_limit ? 0 : size);
    put_octal(header->mtime, sizeof header->mtime,
              time < 0 ? 0 : (static_cast<uint64_t>(time) > octal_field_limit ? octal_field_limit
                                                                               : uint64_t(time)));
    memcpy(header->magic, "ustar", 6);
    memcpy(header->version, "00", 2);
    memcpy(header->user_name, owner_name, sizeof owner_name);
    memcpy(header->group_name, owner_name, sizeof owner_name);
    put_octal(header->device_major, sizeof header->device_major, 0);
    put_octal(header->device_minor, sizeof header->device_minor, 0);
}

// Has to come last, since a later change to the header would invalidate the sum. The checksum
// field counts as eight blanks while summing. The largest possible sum, 512 * 255 = 130560, is
// 377000 in octal and fits the seven digits.
void finish_header(ustar_header *header)
{
    memset(header->checksum, ' ', sizeof header->checksum);
    unsigned sum = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(header);
    for (size_t i = 0; i < sizeof *header; i++)
        sum += bytes[i];
    put_octal(header->checksum, sizeof header->checksum, sum);
    archive_output_write(header, sizeof *header);
}

void write_padded(const void *data, uint64_t size)
{
    archive_output_write(data, size);
    // 130 bytes are followed by 382 zeros, 1024 bytes by none.
    size_t tail = static_cast<size_t>(size % tar_block_size);
    if (tail)
        archive_output_zeros(tar_block_size - tail);
}

// Appends one extended-header record: its decimal length (which counts its
// own digits), a blank, key=value and a line feed.
void append_record(std::string *records, const char *key, const char *value, size_t length)
{
    size_t body = 1 + strlen(key) + 1 + length + 1;
    size_t digits = 1;
    // Adding digits can itself lengthen the number, so this repeats until it settles. A body of 98
    // gives 99, which has two digits; 98 + 2 = 100 has three; 98 + 3 = 101 still has three, so the
    // record says 101.
    for (size_t total = body + digits; std::to_string(total).size() != digits;
         total = body + digits)
        digits = std::to_string(total).size();
    *records += std::to_string(body + digits);
    *records += ' ';
    *records += key;
    *records += '=';
    // The explicit length keeps NUL bytes inside a link target.
    records->append(value, length);
    *records += '\n';
}

// Splits path into the ustar prefix and name fields: 1, or 0 when it does
// not fit them.
int split_path(ustar_header *header, const char *path, size_t length)
{
    if (length <= sizeof header->name) {
        // A path of exactly 100 bytes fills the field without a NUL; shorter ones end at the zeros
        // from start_header.
        memcpy(header->name, path, length);
        return 1;
    }
    // The name part holds at most 100 bytes; the prefix part, before the
    // separating '/', at most 155. A trailing '/' stays with the name.
    size_t search_end = length - 1;
    for (size_t slash = search_end; slash-- > 0;) {
        if (path[slash] != '/')
            continue;
        size_t name_length = length - slash - 1;
        // The search runs from the end, so the name part only grows from here on and no earlier
        // slash can fit.
        if (name_length > sizeof header->name)
            break;
        // With 200 bytes and slashes at 120 and 170, the one at 170 leaves too long a prefix; the
        // one at 120 gives a prefix of 120 and a name of 79. An empty prefix or name is refused.
        if (slash <= sizeof header->prefix && slash > 0 && name_length > 0) {
            memcpy(header->prefix, path, slash);
            memcpy(header->name, path + slash + 1, name_length);
            return 1;
        }
    }
    return 0;
}

// Writes the content as it comes, padded to whole blocks: 0, or -1 after
// an error was reported.
int write_content(archive_content *content)
{
    int64_t written = archive_content_write_out(content);
    if (written < 0)
        return -1;
    size_t tail = static_cast<size_t>(written % tar_block_size);
    if (tail)
        archive_output_zeros(tar_block_size - tail);
    return 0;
}

int tar_write_entry(archive_args *args, const content_id &, const char *path, size_t path_length,
                    uint32_t mode, archive_content *content)
{
    const char *data = content ? content->data : nullptr;
    unsigned long size = content ? content->size : 0;
    char type;
    unsigned permissions;
    uint64_t content_size = 0;
    uint32_t kind = mode & tree_mode_type_mask;
    if (kind == tree_mode_dir || kind == tree_mode_nested) {
        type = type_directory;
        permissions = 0755;
    } else if (kind == tree_mode_symlink) {
        // The target goes into the header or a record, so it cannot be streamed like file content.
        if (!data && size)
            return report_error("the link target of '%s' is not in memory", path);
        type = type_symlink;
        permissions = 0777;
    } else if (kind == tree_mode_regular) {
        type = type_file;
        permissions = (mode & tree_mode_owner_execute) ? 0755 : 0644;
        content_size = size;
    } else {
        return report_error("unsupported file mode %o for '%s'", unsigned(mode), path);
    }

    ustar_header header;
    start_header(&header, type, permissions, content_size, args->time);
    std::string records;
    if (!split_path(&header, path, path_length)) {
        append_record(&records, "path", path, path_length);
        // split_path fails only for paths over 100 bytes, so this copy stays inside the path. The
        // cut name is a fallback; the "path" record holds the full one.
        memcpy(header.name, path, sizeof header.name);
    }
    if (type == type_symlink) {
        // A NUL would end the link_name field early, so such a target needs a record even when it
        // is short. The header's size stays 0 for links.
        if (size > sizeof header.link_name || (size && memchr(data, '\0', size)))
            append_record(&records, "linkpath", static_cast<const char *>(data), size);
        else
            memcpy(header.link_name, data, size);
    }
    if (content_size > octal_field_limit)
        append_record(&records, "size", std::to_string(content_size).c_str(),
                      std::to_string(content_size).size());

    // The records apply to the header that follows them, so they must go out before finish_header
    // writes the entry's own header.
    if (!records.empty()) {
        ustar_header extended;
        start_header(&extended, type_extended, 0644, records.size(), args->time);
        memcpy(extended.name, header.name, sizeof extended.name);
        memcpy(extended.prefix, header.prefix, sizeof extended.prefix);
        finish_header(&extended);
        write_padded(records.data(), records.size());
    }
    finish_header(&header);
    if (content_size)
        return write_content(content);
    return 0;
}

void write_global_header(const archive_args *args)
{
    // The record is 11 + 40 + 1 = 52 bytes; the extra byte takes the NUL of snprintf, which is not
    // written to the archive.
    char record[comment_record_length + 1];
    snprintf(record, sizeof record, "%s%s\n", comment_record_prefix,
             hex_from_content_id(*args->commit_id));
    ustar_header header;
    start_header(&header, type_global, 0666, comment_record_length, args->time);
    memcpy(header.name, global_header_name, sizeof global_header_name);
    finish_header(&header);
    write_padded(record, comment_record_length);
}

} // namespace

int archive_write_tar(archive_args *args)
{
    if (args->commit_id)
        write_global_header(args);
    int result = archive_write_entries(args, tar_write_entry);
    if (result)
        return result;
    archive_output_zeros(2 * tar_block_size);
    // The end blocks count towards the record: at offset 12288 the tail is 2048 and 8192 zeros
    // follow. A tail of 0 adds nothing.
    uint64_t tail = archive_output_offset() % record_size;
    if (tail)
        archive_output_zeros(static_cast<size_t>(record_size - tail));
    archive_output_flush();
    return 0;
}

// The result points into blocks, so it lives no longer than they do, and it is not NUL-terminated.
const char *tar_recorded_commit_id(const unsigned char *blocks)
{
    if (blocks[type_offset] != type_global)
        return nullptr;
    const char *record = reinterpret_cast<const char *>(blocks + tar_block_size);
    if (memcmp(record, comment_record_prefix, comment_record_prefix_length))
        return nullptr;
    // strchr also finds the terminating NUL of its set, hence the separate test for a zero byte.
    // Upper-case digits are refused.
    const char *digits = record + comment_record_prefix_length;
    // Only an id is passed on: 40 hex digits and the line feed.
    for (size_t i = 0; i < 40; i++)
        if (!strchr("0123456789abcdef", digits[i]) || !digits[i])
            return nullptr;
    return digits[40] == '\n' ? digits : nullptr;
}
