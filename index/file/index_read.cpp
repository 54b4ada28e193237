// Reading the staging index file, and emptying an index.
//
// The file is mapped and checked as a whole (signature, version, trailer)
// before any entry is looked at; then every entry and extension is checked
// against the end of the entry area before a byte of it is used, since the
// file may have been damaged or written by someone hostile. An entry must
// have a path the path rule accepts and one of the four entry modes.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/files/io.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/name_list.h"
#include "index/file/cached_tree.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"
#include "objects/hash/sha1.h"
#include "objects/pack/object_dir_files.h"
#include "objects/tree/tree.h"

namespace {

constexpr size_t header_size = 12;
constexpr size_t trailer_size = 20;
constexpr size_t entry_fixed_size = 62;   // the numbers, the id and the flags
constexpr size_t extension_header_size = 8;
// The smallest entry on disk: (62 + 0 + 8) rounded down to 8.
constexpr size_t entry_min_disk_size = 64;

// Reads byte by byte, so p needs no alignment. The casts come before the shifts because a byte of
// 0x80 or more shifted left by 24 as an int would overflow.
uint32_t be32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint16_t be16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The signature of an extension as text, its odd bytes shown as '?'.
const char *signature_text(const unsigned char *signature, char *text)
{
    for (int i = 0; i < 4; i++)
        text[i] = (signature[i] >= 0x20 && signature[i] < 0x7f) ? static_cast<char>(signature[i])
                                                                 : '?';
    text[4] = '\0';
    return text;
}

int fail(staging_index *index)
{
    idx_discard(index);
    return -1;
}

// Reads one entry at data[offset] into memory at block, its path held to
// the path rules: the entry's size on disk, or 0 after an error.
size_t read_entry(const unsigned char *data, size_t offset, size_t end, staged_entry *entry,
                  unsigned rules)
{
    // The caller keeps offset at or below end, so the unsigned subtraction in the next test cannot
    // wrap.
    const unsigned char *at = data + offset;
    if (end - offset < entry_fixed_size) {
        report_error("index entry runs past the end of the file");
        return 0;
    }
    uint32_t flags = be16(at + 60);
    size_t path_offset = entry_fixed_size;
    if (flags & idx_flag_extended) {
        if (end - offset < entry_fixed_size + 2) {
            report_error("index entry runs past the end of the file");
            return 0;
        }
        // The extra 16 bits sit above the first 16: a stored 0x2000 becomes 0x20000000. Bits
        // outside the mask fail the entry instead of being dropped.
        uint32_t extended = static_cast<uint32_t>(be16(at + 62)) << 16;
        if (extended & ~idx_flag_extended_mask) {
            report_error("unknown index entry flags 0x%08x", extended);
            return 0;
        }
        flags |= extended;
        path_offset += 2;
    }
    const char *path = reinterpret_cast<const char *>(at + path_offset);
    size_t room = end - offset - path_offset; // bytes left for path and padding
    size_t length = flags & idx_flag_name_mask;
    // A length field with every mask bit set means a path of that length or longer, so the NUL
    // gives the real length; a shorter path contradicts the field.
    if (length == idx_flag_name_mask) {
        const void *nul = memchr(path, '\0', room);
        if (!nul) {
            report_error("index entry path runs past the end of the file");
            return 0;
        }
        length = static_cast<size_t>(static_cast<const char *>(nul) - path);
        if (length < idx_flag_name_mask) {
            report_error("index entry path is shorter than its length field");
            return 0;
        }
    } else if (length >= room || path[length] || memchr(path, '\0', length)) {
        // Reached when the length leaves no room for a NUL, when no NUL stands there, or when one
        // comes earlier. The room test goes first so that path[length] stays inside the entry
        // area.
        report_error("index entry path does not match its length field");
        return 0;
    }
    // Adding 8 before rounding down leaves one to eight bytes after the path, so its NUL always
    // fits: a 10-byte path gives 62 + 10 + 8 = 80, with 8 to spare; a 1-byte path gives 71,
    // rounded to 64, with 1.
    size_t disk_size = (path_offset + length + 8) & ~static_cast<size_t>(7);
    if (disk_size > end - offset) {
        report_error("index entry runs past the end of the file");
        return 0;
    }

    entry->ctime_seconds = be32(at);
    entry->ctime_nanoseconds = be32(at + 4);
    entry->mtime_seconds = be32(at + 8);
    entry->mtime_nanoseconds = be32(at + 12);
    entry->device = be32(at + 16);
    entry->inode = be32(at + 20);
    entry->mode = be32(at + 24);
    entry->uid = be32(at + 28);
    entry->gid = be32(at + 32);
    entry->size = be32(at + 36);
    memcpy(entry->id.hash, at + 40, content_id_size);
    entry->flags = flags;
    entry->hash_next = nullptr;
    // The checks above found a NUL at path[length], so the copy is terminated and can be used as
    // text by the path rule and the messages below.
    memcpy(entry->path, path, length + 1);
    if (!idx_path_is_safe(entry->path, length, rules)) {
        report_error("index entry has an invalid path '%s'", entry->path);
        return 0;
    }
    // Any other mode would be written into trees as it stands: a directory
    // mode would make a tree name a blob as a directory.
    if (entry->mode != tree_mode_file && entry->mode != tree_mode_executable &&
        entry->mode != tree_mode_symlink && entry->mode != tree_mode_nested) {
        report_error("index entry '%s' has the mode %06o", entry->path, entry->mode);
        return 0;
    }
    return disk_size;
}

// Reads the extensions between offset and end: 0, or -1 after an error.
int read_extensions(staging_index *index, const unsigned char *data, size_t offset, size_t end)
{
    while (end - offset >= extension_header_size) {
        const unsigned char *signature = data + offset;
        size_t size = be32(data + offset + 4);
        offset += extension_header_size;
        if (size > end - offset) {
            char text[5];
            return report_error("index extension %s runs past the end of the file",
                                signature_text(signature, text));
        }
        const char *body = reinterpret_cast<const char *>(data + offset);
        if (!memcmp(signature, "TREE", 4)) {
            // A repeated extension replaces the earlier one, whose data is released first; the
            // same holds for REUC below.
            ctree_release(&index->cache_tree);
            index->cache_tree = ctree_parse(body, size);
        } else if (!memcmp(signature, "REUC", 4)) {
            if (index->resolve_undo) {
                nlist_clear(index->resolve_undo, 1);
                free(index->resolve_undo);
            }
            index->resolve_undo = undo_parse(body, size);
        } else if (signature[0] >= 'A' && signature[0] <= 'Z') {
            // A capital first letter marks an extension that can be skipped: the offset still
            // moves past its body. Any other unknown signature fails the read.
            char text[5];
            con_print_stream(stderr, "ignoring the index extension %s\n",
                             signature_text(signature, text));
        } else {
            char text[5];
            return report_error("index uses the extension %s, which this program does not know",
                                signature_text(signature, text));
        }
        offset += size;
    }
    return 0;
}

} // namespace

// Returns the number of entries, or -1. Errors found before the block is allocated leave the index
// untouched; later ones empty it through fail. Call it on an index that holds no entry block,
// because entry_block is overwritten here.
int idx_parse_buffer(staging_index *index, const void *buffer, size_t size)
{
    const auto *data = static_cast<const unsigned char *>(buffer);
    if (size < header_size + trailer_size)
        return report_error("index file is too small");
    if (memcmp(data, "DIRC", 4))
        return report_error("bad index file signature");
    uint32_t version = be32(data + 4);
    if (version != 2 && version != 3)
        return report_error("bad index file version %u", version);
    size_t end = size - trailer_size;
    sha1_state sha;
    sha1_start(&sha);
    sha1_feed(&sha, data, end);
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &sha);
    if (memcmp(digest, data + end, sha1_digest_size))
        return report_error("bad index file checksum");

    uint32_t count = be32(data + 8);
    // Bounds the count by the file's real size before memory is allocated from it: a 96-byte file
    // has 96 - 12 - 20 = 64 bytes of entries, so it may claim one at most.
    if (count > (end - header_size) / entry_min_disk_size)
        return report_error("index file claims %u entries, more than it can hold", count);
    // Half as many slots again plus 24 leave space for entries added later: 10 entries give (30 +
    // 48) / 2 = 39. The 64-bit arithmetic keeps count * 3 from wrapping before the limits below
    // are tested.
    uint64_t capacity = (static_cast<uint64_t>(count) * 3 + 48) / 2;
    // The block is sized once, before any entry is read: the size of the entry area covers the
    // paths, and each entry adds its fixed part and 8 bytes.
    uint64_t block_size =
        (end - header_size) + static_cast<uint64_t>(count) * (offsetof(staged_entry, path) + 8);
    if (capacity > UINT32_MAX || capacity > SIZE_MAX / sizeof(staged_entry *) ||
        block_size > SIZE_MAX)
        return report_error("index file is too large");
    if (capacity > index->capacity) {
        index->entries = static_cast<staged_entry **>(
            mem_resize(index->entries, static_cast<size_t>(capacity) * sizeof(staged_entry *)));
        index->capacity = static_cast<uint32_t>(capacity);
    }
    auto *block = static_cast<char *>(mem_alloc(static_cast<size_t>(block_size)));
    // Set before the first entry is read, so that idx_discard can free the block when the loop
    // fails.
    index->entry_block = block;
    index->count = 0;
    index->state |= idx_state_read;

    size_t offset = header_size;
    size_t used = 0;
    unsigned rules = idx_path_rules_in_force();
    for (uint32_t i = 0; i < count; i++) {
        auto *entry = reinterpret_cast<staged_entry *>(block + used);
        size_t disk_size = read_entry(data, offset, end, entry, rules);
        if (!disk_size)
            return fail(index);
        if (i) {
            const staged_entry *previous = index->entries[i - 1];
            // The order must rise strictly: a result of 0 fails too, so neighbours that compare
            // equal are refused as duplicates.
            if (idx_cmp_name_flags(previous->path, previous->flags, entry->path, entry->flags) >= 0) {
                report_error("index entries out of order at '%s'", entry->path);
                return fail(index);
            }
        }
        index->entries[index->count++] = entry;
        idx_name_hash_add(index, entry);
        offset += disk_size;
        used += idx_entry_alloc_size(idx_entry_path_length(entry));
    }
    if (read_extensions(index, data, offset, end))
        return fail(index);
    return static_cast<int>(index->count);
}

// Returns the count already loaded when the index has been read, without looking at the file
// again. A missing file counts as an empty index and leaves idx_state_read clear, so a later call
// tries again; the other failures tested here end the program.
int idx_read_file(staging_index *index, const char *path)
{
    if (index->state & idx_state_read)
        return static_cast<int>(index->count);
    index->timestamp_seconds = 0;
    index->timestamp_nanoseconds = 0;
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        fatal_errno_exit("cannot open the index file '%s'", path);
    }
    file_status st;
    if (win_stat_descriptor(fd, &st))
        fatal_errno_exit("cannot examine the index file '%s'", path);
    if (st.size < 0 || static_cast<uint64_t>(st.size) > UINT32_MAX)
        fatal_exit("the index file '%s' is too large", path);
    if (static_cast<size_t>(st.size) < header_size + trailer_size)
        fatal_exit("the index file '%s' is too small", path);
    size_t size = static_cast<size_t>(st.size);
    void *map = io_map_or_fail(fd, 0, size);
    // The mapping stays valid without its descriptor, and it can go after the parse because the
    // entries hold copies in their own block.
    close(fd);
    int count = idx_parse_buffer(index, map, size);
    mem_unmap_file(map, size);
    // Every command reads the index, reset included: say how to start over.
    if (count < 0)
        fatal_exit("the index file '%s' is corrupt; remove it and run 'vok reset' to rebuild it "
                   "from HEAD",
                   path);
    index->timestamp_seconds = st.modification_time;
    return count;
}

int idx_load(staging_index *index)
{
    return idx_read_file(index, repo_index_file_path());
}

// Empties the index but keeps the entries array and its capacity for the next read. The name hash
// must go before the block: freeing it walks the bucket chains and clears flags inside the
// entries, which may lie in that block. With idx_state_read cleared, idx_read_file goes to the
// file again.
void idx_discard(staging_index *index)
{
    undo_forget_all(index);
    index->count = 0;
    index->changed = 0;
    index->timestamp_seconds = 0;
    index->timestamp_nanoseconds = 0;
    idx_name_hash_free(index);
    ctree_release(&index->cache_tree);
    free(index->entry_block);
    index->entry_block = nullptr;
    index->state &= ~idx_state_read;
}
