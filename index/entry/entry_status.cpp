// Stat and content checks of staged entries against their working-tree files.
#include "index/entry/entry_status.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "base/config/settings.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "index/file/staging_index.h"
#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "refs/store/ref_store.h"

namespace {

// The 32-bit form in which stat fields are recorded and compared.
uint32_t stat_word(uint64_t value)
{
    // Keeps the low 32 bits, so a size of 4294967301 is recorded as 5. Recorded and fresh values
    // must both pass through here, or large values would never compare equal.
    return static_cast<uint32_t>(value);
}

unsigned file_type(const file_status &st)
{
    return st.mode & file_type_mask;
}

// 0 or idx_changed_data for a link whose target text is compared with
// the entry's blob.
unsigned link_target_differs(const staged_entry *entry, const file_status &st)
{
    // The size becomes the length hint for reading the link, so a negative or oversized value must
    // be stopped before the cast.
    if (st.size < 0 || static_cast<uint64_t>(st.size) > UINT32_MAX)
        fatal_exit("symbolic link '%s' is too long", entry->path);
    text_buf target;
    tbuf_scope target_scope(target);
    if (tbuf_read_link(&target, entry->path, static_cast<size_t>(st.size)) < 0)
        return idx_changed_data;
    int type;
    unsigned long size;
    void *blob = odb_read_object(entry->id, &type, &size, nullptr);
    if (!blob)
        return idx_changed_data;
    // The sizes are compared before memcmp, which would otherwise read past the shorter buffer.
    bool same = type == obj_type_blob && size == target.length && !memcmp(blob, target.data, size);
    free(blob);
    return same ? 0 : idx_changed_data;
}

} // namespace

const content_id &idx_empty_blob_id()
{
    // Computed on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const content_id id = [] {
        content_id empty;
        odb_hash_buffer("", 0, "blob", &empty);
        return empty;
    }();
    return id;
}

// Records the fields that idx_entry_stat_changes compares later, in the same 32-bit form. The
// flags are only added to, so callers set their base flags beforehand, and the mode and id are
// left to them.
void idx_entry_take_stat(staged_entry *entry, const file_status &st)
{
    entry->ctime_seconds = stat_word(static_cast<uint64_t>(st.change_time));
    entry->ctime_nanoseconds = 0;
    entry->mtime_seconds = stat_word(static_cast<uint64_t>(st.modification_time));
    entry->mtime_nanoseconds = 0;
    entry->device = stat_word(st.device);
    entry->inode = stat_word(st.inode);
    entry->uid = stat_word(st.uid);
    entry->gid = stat_word(st.gid);
    entry->size = stat_word(static_cast<uint64_t>(st.size));
    if (refresh_marks_assumed)
        entry->flags |= idx_flag_trust;
    // Links and nested repositories are not marked, so a later refresh examines them again.
    if (file_type(st) == file_type_regular)
        entry->flags |= idx_flag_uptodate;
}

int idx_nested_head_differs(const staged_entry *entry)
{
    content_id head;
    // A nested repository whose HEAD cannot be resolved counts as unchanged, so an empty directory
    // in its place is not reported.
    if (ref_resolve_nested(entry->path, "HEAD", &head))
        return 0;
    return content_id_compare(head, entry->id) != 0;
}

unsigned idx_entry_stat_changes(const staged_entry *entry, const file_status &st)
{
    if (entry->flags & idx_flag_removed)
        return idx_changed_everything;
    unsigned changes = 0;
    switch (entry->mode & tree_mode_type_mask) {
    // Where links are unsupported, a regular file standing in for the link is accepted as the
    // right type.
    case tree_mode_symlink:
        if (file_type(st) != file_type_symlink &&
            (links_supported || file_type(st) != file_type_regular))
            changes |= idx_changed_type;
        break;
    case tree_mode_nested:
        // Returns without looking at the stat fields: a directory's times change with the files in
        // it, while the entry records only the commit that HEAD names.
        if (file_type(st) != file_type_directory)
            return idx_changed_type;
        return idx_nested_head_differs(entry) ? idx_changed_data : 0;
    case tree_mode_regular:
        if (file_type(st) != file_type_regular)
            changes |= idx_changed_type;
        // The exclusive or leaves the bits that differ: 0755 against 0644 gives 0111, which
        // includes the owner's execute bit, while 0644 against 0600 gives 0044 and counts as no
        // change.
        if (exec_bit_trusted && ((entry->mode ^ st.mode) & tree_mode_owner_execute))
            changes |= idx_changed_mode;
        break;
    default:
        fatal_exit("unsupported mode %o of the index entry '%s'", entry->mode, entry->path);
    }

    if (entry->mtime_seconds != stat_word(static_cast<uint64_t>(st.modification_time)))
        changes |= idx_changed_mtime;
    if (ctime_compared &&
        entry->ctime_seconds != stat_word(static_cast<uint64_t>(st.change_time)))
        changes |= idx_changed_ctime;
    // The device number is recorded by idx_entry_take_stat but takes no part in this comparison.
    if (entry->uid != stat_word(st.uid) || entry->gid != stat_word(st.gid))
        changes |= idx_changed_owner;
    if (entry->inode != stat_word(st.inode))
        changes |= idx_changed_inode;
    if (entry->size != stat_word(static_cast<uint64_t>(st.size)))
        changes |= idx_changed_data;
    // A size of 0 was either the file's or the racy-entry rule's: only the
    // empty blob may keep it without a look at the content.
    if (!entry->size && content_id_compare(entry->id, idx_empty_blob_id()))
        changes |= idx_changed_data;
    return changes;
}

unsigned idx_entry_content_differs(const staged_entry *entry, const file_status &st)
{
    // The file's type decides, not the entry's: where links are unsupported, a link entry's
    // regular file is hashed like any other. A file that cannot be opened or hashed counts as
    // changed.
    switch (file_type(st)) {
    case file_type_regular: {
        int fd = win_open_path(entry->path, O_RDONLY | compat_open_binary | compat_open_nofollow, 0);
        if (fd < 0)
            return idx_changed_data;
        content_id id;
        if (odb_hash_fd(&id, fd, st, 0, obj_type_blob, entry->path) < 0)
            return idx_changed_data;
        return content_id_compare(id, entry->id) ? idx_changed_data : 0;
    }
    case file_type_symlink:
        return link_target_differs(entry, st);
    case file_type_directory:
        if ((entry->mode & tree_mode_type_mask) == tree_mode_nested)
            return idx_nested_head_differs(entry) ? idx_changed_data : 0;
        return idx_changed_type;
    default:
        return idx_changed_type;
    }
}

// The order matters: sparse and trust marks answer before anything else, then placeholders, which
// have no stat data to compare. Content is read only when the stat data match but cannot be relied
// on.
unsigned idx_entry_check_stat(const staging_index *index, const staged_entry *entry,
                              const file_status &st, int options)
{
    if (!(options & idx_check_sparse_too) && (entry->flags & idx_flag_sparse))
        return 0;
    if (!(options & idx_check_ignore_trust) && (entry->flags & idx_flag_trust))
        return 0;
    if (entry->flags & idx_flag_placeholder)
        return idx_changed_everything;
    unsigned changes = idx_entry_stat_changes(entry, st);
    if (changes)
        return changes;
    // The HEAD comparison has already settled a nested link, so the timestamp rule below does not
    // apply to it.
    if ((entry->mode & tree_mode_type_mask) == tree_mode_nested)
        return 0;
    // Racily clean: the file may have changed within the second in which
    // the index was written, after its stat data were taken.
    if (index->timestamp_seconds &&
        index->timestamp_seconds <= static_cast<int64_t>(entry->mtime_seconds)) {
        // With an index timestamp of 1000, an mtime of 1000 or later gets here and one of 999 does
        // not. A caller that will hash the file anyway asks for the quick answer instead of a
        // second read.
        if (options & idx_check_racy_is_dirty)
            return idx_changed_data;
        return idx_entry_content_differs(entry, st);
    }
    return 0;
}

// Turns possible changes into real ones: content is read only where the stat result leaves the
// question open, so a file that was merely touched gives 0.
unsigned idx_entry_modified(const staging_index *index, const staged_entry *entry,
                            const file_status &st, int options)
{
    unsigned changes = idx_entry_check_stat(index, entry, st, options);
    if (!changes)
        return 0;
    if (changes & (idx_changed_type | idx_changed_mode))
        return changes;
    // A nonzero recorded size that differs is proof enough: 120 recorded against 130 on disk needs
    // no read. A recorded 0 may come from the racy-entry rule, so it falls through to the content
    // check.
    if ((changes & idx_changed_data) &&
        ((entry->mode & tree_mode_type_mask) == tree_mode_nested || entry->size))
        return changes;
    unsigned content = idx_entry_content_differs(entry, st);
    return content ? changes | content : 0;
}
