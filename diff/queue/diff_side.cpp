// Sides of pairs: their ids and contents.
#include "diff/queue/diff_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <unistd.h>

#include "base/files/io.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "diff/drivers/diff_driver.h"
#include "diff/queue/content_signature.h"
#include "diff/glue/ldiff.h"
#include "index/entry/entry_status.h"
#include "index/file/staging_index.h"
#include "objects/hash/content_id.h"
#include "objects/store/blob_stream.h"
#include "objects/store/blob_prefetch.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t largest_file = uint64_t(1) << 32;
constexpr int64_t map_threshold = 1 << 20;
const char link_dirty_marker[] = "-dirty";

char empty_content[1] = "";

void set_content(diff_side *side, const char *data, size_t size, unsigned ownership)
{
    side->content = data;
    side->size = size;
    side->side_flags =
        (side->side_flags & ~(side_content_owned | side_content_mapped | side_content_once)) |
        ownership | side_size_known;
}

void make_empty(diff_side *side)
{
    set_content(side, empty_content, 0, 0);
}

// Closes the descriptor a read of the side's content used, the read's
// errno kept: status, the side made empty when it is -1.
int close_after_read(diff_side *side, int fd, int status)
{
    int error = errno;
    close(fd);
    if (status < 0) {
        make_empty(side);
        errno = error;
    }
    return status;
}

// Reads a descriptor to its end (a regular file: until its size is read)
// into an owned buffer, however the reads come; -1 on a read error. Other
// than a regular file, the descriptor is not read again: the content is
// marked side_content_once.
int read_whole(diff_side *side, int fd, size_t hint, int64_t file_size = -1)
{
    text_buf buffer;
    tbuf_setup(&buffer, hint);
    for (;;) {
        tbuf_reserve(&buffer, buffer.length < hint ? hint - buffer.length : 65536);
        long n = io_read_retry(fd, buffer.data + buffer.length, tbuf_available(&buffer));
        if (n < 0) {
            tbuf_free_data(&buffer);
            return -1;
        }
        if (!n)
            break;
        tbuf_set_length(&buffer, buffer.length + static_cast<size_t>(n));
        if (file_size >= 0 && buffer.length >= static_cast<uint64_t>(file_size))
            break;
    }
    size_t length;
    char *data = tbuf_take_data(&buffer, &length);
    unsigned once = file_size < 0 ? side_content_once : 0;
    if (!data)
        set_content(side, empty_content, 0, once);
    else
        set_content(side, data, length, side_content_owned | once);
    return 0;
}

// Whether the work tree holds the side's content unchanged, so that the
// file can be read instead of the object.
bool reuse_worktree(const diff_side *side)
{
    const staging_index &index = default_staging_index;
    if (!index.entries)
        return false;
    int position = idx_find_pos(&index, side->path, idx_make_flags(strlen(side->path), 0));
    if (position < 0)
        return false;
    const staged_entry *entry = index.entries[position];
    if (content_id_compare(entry->id, side->id) || (entry->mode & diff_mode_type_mask) != 0100000)
        return false;
    if (entry->flags & (idx_flag_sparse | idx_flag_trust))
        return false;
    if (entry->flags & idx_flag_uptodate)
        return true;
    // The index's own rule decides: the stat data all match, and the entry
    // is not racily clean (a file rewritten within the second the index was
    // written keeps its size and time, not its content). A racily clean
    // entry's blob is read rather than the file hashed to find out.
    file_status st;
    if (win_stat_nofollow(side->path, &st) < 0)
        return false;
    return !idx_entry_check_stat(&index, entry, st, idx_check_racy_is_dirty);
}

// A large blob is judged from its first bytes, never loaded whole for
// that: true with side->is_binary set when it is binary; false when it is
// no large blob or its first bytes are text (then it is read whole to be
// compared).
bool probe_large_blob(diff_side *side)
{
    unsigned long size = 0;
    if (!(side->side_flags & side_id_valid) || reuse_worktree(side) ||
        (side->mode & diff_mode_type_mask) != 0100000 || !odb_is_large_blob(side->id, &size))
        return false;
    if (!ldiff_stored_is_binary(side->id))
        return false;
    side->is_binary = 1;
    side->size = size;
    side->side_flags |= side_size_known;
    return true;
}

// The signature of the large blob id of size bytes, from its stream (which
// checks the content against the id).
content_sig *blob_signature(const content_id &id, unsigned long size)
{
    int type = 0;
    odb_stream *stream = odb_stream_open(id, &type, &size);
    if (!stream)
        fatal_exit("unable to read %s", hex_from_content_id(id));
    csig_builder builder;
    csig_begin(&builder, size);
    const char *piece;
    long got;
    while ((got = odb_stream_next_piece(stream, odb_stream_piece_size, &piece)) > 0)
        csig_add(&builder, piece, static_cast<size_t>(got));
    odb_stream_close(stream);
    content_sig *sig = got < 0 ? nullptr : csig_finish(&builder);
    if (!sig)
        fatal_exit("unable to read %s", hex_from_content_id(id));
    return sig;
}

// The signature of the size bytes of an open file, read in pieces: 0 with
// *sig set, or null when the file ended early; -1 on a read error.
int file_signature(int fd, size_t size, content_sig **sig)
{
    csig_builder builder;
    csig_begin(&builder, size);
    std::vector<char> buffer(odb_stream_piece_size);
    size_t have = 0;
    long got = 1;
    while (have < size && got > 0) {
        got = io_read_retry(fd, buffer.data(), std::min(buffer.size(), size - have));
        if (got > 0) {
            csig_add(&builder, buffer.data(), static_cast<size_t>(got));
            have += static_cast<size_t>(got);
        }
    }
    if (got < 0) {
        csig_discard(&builder);
        return -1;
    }
    *sig = csig_finish(&builder);
    return 0;
}

// Ends the side's read-ahead job, if any: true with its content set, false
// when the ordinary read must be used.
bool take_read_ahead(diff_side *side, bool use)
{
    blob_fetch *job = side->fetch;
    if (!job)
        return false;
    side->fetch = nullptr;
    char *data;
    unsigned long size;
    if (!blob_prefetch_take(job, &data, &size))
        return false;
    if (!use) {
        free(data);
        return false;
    }
    set_content(side, data, size, side_content_owned);
    return true;
}

} // namespace

diff_side *diff_side_new(const char *path)
{
    size_t length = strlen(path);
    diff_side *side =
        static_cast<diff_side *>(mem_alloc_zeroed(1, offsetof(diff_side, path_store) + length + 1));
    memcpy(side->path_store, path, length + 1);
    side->path = side->path_store;
    side->refs = 1;
    side->is_binary = -1;
    return side;
}

void diff_side_set_id(diff_side *side, const content_id *id, unsigned mode)
{
    if (!mode)
        return;
    if ((mode & diff_mode_type_mask) == 0100000)
        mode = (mode & 0100) ? diff_mode_executable : diff_mode_file;
    else if ((mode & diff_mode_type_mask) == diff_mode_symlink)
        mode = diff_mode_symlink;
    else if ((mode & diff_mode_type_mask) == diff_mode_directory)
        mode = diff_mode_directory;
    else
        mode = diff_mode_link;
    side->mode = mode;
    if (id)
        side->id = *id;
    else
        side->id = content_id{};
    if (content_id_is_null(side->id))
        side->side_flags &= ~side_id_valid;
    else
        side->side_flags |= side_id_valid;
}

void diff_side_release_content(diff_side *side)
{
    if (side->side_flags & side_content_owned)
        free(const_cast<char *>(side->content));
    else if (side->side_flags & side_content_mapped)
        mem_unmap_file(const_cast<char *>(side->content), side->size);
    side->side_flags &= ~(side_content_owned | side_content_mapped | side_content_once);
    side->content = nullptr;
}

void diff_side_free_data(diff_side *side)
{
    take_read_ahead(side, false);
    diff_side_release_content(side);
    free(side->stage_data);
    side->stage_data = nullptr;
}

void diff_side_drop_content(diff_side *side)
{
    take_read_ahead(side, false);
    if (side->content && !(side->side_flags & side_content_once))
        diff_side_release_content(side);
}

void diff_side_unref(diff_side *side)
{
    if (--side->refs > 0)
        return;
    diff_side_free_data(side);
    free(side);
}

namespace {

// Loads the side as diff_side_load does; but when sig is given and the
// content is a large blob or a large regular file, builds *sig from the
// content read in pieces instead, and keeps only its size.
int load_side(diff_side *side, int size_only, content_sig **sig)
{
    if (!side->mode)
        fatal_exit("internal error: loading the content of a missing side (%s)", side->path);
    if (diff_side_is_dir(side))
        return -1;
    if (side->content || (size_only && (side->side_flags & side_size_known)))
        return 0;

    if ((side->mode & diff_mode_type_mask) == diff_mode_link) {
        text_buf text;
        tbuf_setup(&text, 100);
        tbuf_printf(&text, "Nested link %s%s\n", hex_from_content_id(side->id),
                    side->side_flags & (side_link_untracked | side_link_modified)
                        ? link_dirty_marker
                        : "");
        size_t length;
        char *data = tbuf_take_data(&text, &length);
        set_content(side, data, length, side_content_owned);
        if (size_only)
            diff_side_release_content(side);
        return 0;
    }

    if ((side->side_flags & side_id_valid) && !reuse_worktree(side)) {
        int type;
        unsigned long size = 0;
        if (size_only) {
            if (odb_object_type(side->id, &size) < 0)
                fatal_exit("unable to read %s", hex_from_content_id(side->id));
            side->size = size;
            side->side_flags |= side_size_known;
            return 0;
        }
        if (take_read_ahead(side, true))
            return 0;
        if (sig && (!(side->side_flags & side_size_known) || side->size >= odb_large_blob_size) &&
            (side->mode & diff_mode_type_mask) == 0100000 && odb_is_large_blob(side->id, &size)) {
            *sig = blob_signature(side->id, size);
            side->size = size;
            side->side_flags |= side_size_known;
            return 0;
        }
        void *data = odb_read_object(side->id, &type, &size, nullptr);
        if (!data)
            fatal_exit("unable to read %s", hex_from_content_id(side->id));
        set_content(side, static_cast<char *>(data), size, side_content_owned);
        return 0;
    }

    if (!strcmp(side->path, diff_stdin_path)) {
        if (read_whole(side, 0, 8192) < 0)
            return report_error("error while reading from standard input: %s", strerror(errno));
        return 0;
    }

    if ((side->mode & diff_mode_type_mask) == diff_mode_symlink) {
        text_buf target;
        tbuf_setup(&target, 0);
        if (tbuf_read_link(&target, side->path, 0) < 0) {
            tbuf_free_data(&target);
            make_empty(side);
            return -1;
        }
        size_t length;
        char *data = tbuf_take_data(&target, &length);
        if (data)
            set_content(side, data, length, side_content_owned);
        else
            make_empty(side);
        return 0;
    }
    if (size_only) {
        file_status st;
        if (win_stat_nofollow(side->path, &st) < 0) {
            make_empty(side);
            return -1;
        }
        if (static_cast<uint64_t>(st.size) >= largest_file)
            fatal_exit("%s is too big to compare (4 GiB or more)", side->path);
        if ((st.mode & file_type_mask) == file_type_regular) {
            side->size = static_cast<size_t>(st.size);
            side->side_flags |= side_size_known;
            return 0;
        }
    }
    // The side's mode says what the path is; the open file's own status
    // gives the size that is read.
    int fd = win_open_path(side->path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0) {
        make_empty(side);
        return -1;
    }
    file_status st;
    if ((side->side_flags & side_size_known) && (side->mode & diff_mode_type_mask) == 0100000) {
        // The producer read the status a moment ago.
        st.mode = file_type_regular;
        st.size = static_cast<int64_t>(side->size);
    } else if (win_stat_descriptor(fd, &st) < 0) {
        close(fd);
        make_empty(side);
        return -1;
    }
    if (static_cast<uint64_t>(st.size) >= largest_file) {
        close(fd);
        fatal_exit("%s is too big to compare (4 GiB or more)", side->path);
    }
    bool regular = (st.mode & file_type_mask) == file_type_regular;
    if (regular && !st.size) {
        close(fd);
        make_empty(side);
        return 0;
    }
    if (sig && regular && st.size >= static_cast<int64_t>(odb_large_blob_size)) {
        if (close_after_read(side, fd, file_signature(fd, static_cast<size_t>(st.size), sig)) < 0)
            return -1;
        if (*sig) {
            side->size = static_cast<size_t>(st.size);
            side->side_flags |= side_size_known;
            return 0;
        }
        // The file changed size while it was read: it is read again whole.
        side->side_flags &= ~side_size_known;
        return load_side(side, size_only, nullptr);
    }
    // Large files are mapped; small ones read, which costs less than a
    // mapping.
    void *map = regular && st.size >= map_threshold
                    ? mem_map_file(fd, 0, static_cast<size_t>(st.size))
                    : nullptr;
    if (map) {
        close(fd);
        set_content(side, static_cast<char *>(map), static_cast<size_t>(st.size),
                    side_content_mapped);
        return 0;
    }
    // Also pipes and devices, and files that cannot be mapped: read to
    // their end.
    int status = regular ? read_whole(side, fd, static_cast<size_t>(st.size) + 1, st.size)
                         : read_whole(side, fd, 8192);
    return close_after_read(side, fd, status);
}

} // namespace

int diff_side_load(diff_side *side, int size_only)
{
    return load_side(side, size_only, nullptr);
}

int diff_side_to_mem_file(mem_file *out, diff_side *side)
{
    if (!side->mode) {
        out->data = empty_content;
        out->size = 0;
        return 0;
    }
    if (diff_side_load(side, 0) < 0)
        return -1;
    out->data = side->content;
    out->size = side->size;
    return 0;
}

bool diff_side_worktree_stands_in(const diff_side *side)
{
    return reuse_worktree(side);
}

void diff_side_load_driver(diff_side *side)
{
    if (side->driver)
        return;
    side->driver = diff_driver_for_path(side->path);
    if (!side->driver)
        side->driver = diff_driver_by_name(diff_driver_default_name);
}

int diff_side_is_binary(diff_side *side)
{
    if (side->is_binary >= 0)
        return side->is_binary;
    diff_side_load_driver(side);
    if (side->driver && side->driver->binary != -1) {
        side->is_binary = side->driver->binary;
        return side->is_binary;
    }
    if (!side->content && side->mode && probe_large_blob(side))
        return side->is_binary;
    if (!side->content && side->mode)
        diff_side_load(side, 0);
    side->is_binary = side->content ? ldiff_is_binary(side->content, side->size) : 0;
    return side->is_binary;
}

void diff_side_fill_worktree_id(diff_side *side)
{
    if (!side->mode) {
        side->id = content_id{};
        return;
    }
    if (side->side_flags & side_id_valid)
        return;
    if (!strcmp(side->path, diff_stdin_path)) {
        side->id = content_id{};
        return;
    }
    if (diff_side_is_dir(side) || (side->mode & diff_mode_type_mask) == diff_mode_link)
        return;
    if (diff_side_load(side, 0) < 0)
        fatal_errno_exit("unable to read %s", side->path);
    if (odb_hash_buffer(side->content, side->size, "blob", &side->id) < 0)
        fatal_exit("unable to hash %s", side->path);
}

const content_sig *diff_side_signature(diff_side *side)
{
    if (side->stage_data)
        return static_cast<content_sig *>(side->stage_data);
    bool loaded = side->content;
    content_sig *sig = nullptr;
    if (!side->mode || diff_side_is_dir(side) || load_side(side, 0, &sig) < 0)
        return nullptr;
    if (!sig)
        sig = csig_build(side->content, side->size);
    side->stage_data = sig;
    if (!loaded)
        diff_side_drop_content(side);
    return sig;
}
