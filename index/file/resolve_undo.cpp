// The resolve-undo list: recording replaced conflict stages, restoring
// them, and the "REUC" extension.
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/name_list.h"
#include "base/text/text_buf.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"
#include "index/worktree/dir_scan.h"

namespace {

// Setting owns_texts makes the list responsible for its path strings. Both recording and parsing
// start from here, so free_list can release either kind of list in the same way.
name_list *new_list()
{
    auto *list = static_cast<name_list *>(mem_alloc_zeroed(1, sizeof(name_list)));
    list->owns_texts = 1;
    return list;
}

void free_list(name_list *list)
{
    nlist_clear(list, 1);
    free(list);
}

// Creates the record on first use, zeroed, so a stage that is never filled in keeps mode 0 and
// counts as absent. An item whose conflict was already restored has a null extra and gets a fresh
// record here.
undo_record *record_of(name_list_item *item)
{
    if (!item->extra)
        item->extra = mem_alloc_zeroed(1, sizeof(undo_record));
    return static_cast<undo_record *>(item->extra);
}

// An octal mode as the C library's unsigned conversion reads one, ending
// directly in a NUL inside the data with data left after it: the bytes
// used, or 0 when the data does not hold one.
size_t parse_mode(const char *data, size_t size, uint32_t *mode)
{
    size_t at = 0;
    while (at < size && (data[at] == ' ' || (data[at] >= '\t' && data[at] <= '\r')))
        at++;
    bool negative = false;
    if (at < size && (data[at] == '+' || data[at] == '-'))
        negative = data[at++] == '-';
    size_t digits = at;
    uint64_t value = 0;
    // Capping at one past UINT32_MAX marks overflow while leaving room for the next multiplication
    // by 8 in 64 bits, however many digits follow. "100644" gives 33188.
    while (at < size && data[at] >= '0' && data[at] <= '7') {
        value = value * 8 + static_cast<unsigned>(data[at] - '0');
        if (value > UINT32_MAX)
            value = UINT32_MAX + static_cast<uint64_t>(1);
        at++;
    }
    // A NUL as the very last byte is refused too, since at least one id must follow the modes of a
    // valid record.
    if (at == digits || at >= size || data[at] != '\0' || at + 1 >= size)
        return 0;
    // A minus sign wraps as unsigned negation does: "-1" becomes 4294967295. An overflowing value
    // stays at UINT32_MAX before any negation.
    uint32_t result = value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
    *mode = negative ? 0u - result : result;
    return at + 1;
}

} // namespace

void undo_record_stage(staging_index *index, const staged_entry *entry)
{
    int stage = idx_entry_stage(entry);
    if (!stage)
        return;
    if (!index->resolve_undo)
        index->resolve_undo = new_list();
    // Stages of one path share a record, each in slot stage - 1, so recording stage 2 leaves what
    // is held for stages 1 and 3 untouched.
    undo_record *record = record_of(nlist_insert_sorted(index->resolve_undo, entry->path));
    record->mode[stage - 1] = entry->mode;
    record->id[stage - 1] = entry->id;
}

int undo_unmerge_at(staging_index *index, int position)
{
    if (!index->resolve_undo)
        return position;
    const staged_entry *entry = index->entries[position];
    // The path is still in conflict, so nothing is restored; the position moves to the last of its
    // stages so that a caller stepping by one reaches the next path.
    if (idx_entry_stage(entry)) {
        while (position + 1 < static_cast<int>(index->count) &&
               idx_entries_same_path(index->entries[position + 1], entry))
            position++;
        return position;
    }
    name_list_item *item = nlist_find(index->resolve_undo, entry->path);
    if (!item || !item->extra)
        return position;
    auto *record = static_cast<undo_record *>(item->extra);
    // The stages go in beside the stage-0 entry, which leaves only once all
    // of them are in: a stage that cannot be restored loses nothing.
    const char *path = entry->path;
    size_t length = idx_entry_path_length(entry);
    uint32_t inserted_flags[3];
    int inserted = 0;
    bool failed = false;
    for (int stage = 1; stage <= 3; stage++) {
        if (!record->mode[stage - 1])
            continue;
        staged_entry *restored =
            idx_entry_new(record->mode[stage - 1], record->id[stage - 1], path, stage, 0);
        // The index takes the entry over only when the insertion succeeds; until then it is freed
        // here.
        if (!restored || idx_insert_entry(index, restored, idx_insert_may_add) < 0) {
            free(restored);
            failed = true;
            break;
        }
        // The flags carry the stage, which lets a rollback find exactly the entries added by this
        // call.
        inserted_flags[inserted++] = restored->flags;
    }
    if (failed) {
        // The stages already in go again; the record stays for a retry.
        while (inserted--) {
            int at = idx_find_pos(index, path, inserted_flags[inserted]);
            if (at >= 0)
                idx_remove_at(index, at);
        }
        report_error("cannot restore the conflict of '%s'", path);
        return position;
    }
    // The removed entry is not freed while the index lives, so its path
    // stays usable.
    int merged = idx_find_pos(index, path, idx_make_flags(length, 0));
    // Looked up afresh because the insertions may have shifted positions; a stage-0 entry that is
    // no longer there is accepted.
    if (merged >= 0)
        idx_remove_at(index, merged);
    // Clearing extra after the free keeps the item in the list without a dangling pointer; later
    // lookups and undo_serialize skip it.
    free(record);
    item->extra = nullptr;
    return position;
}

int undo_restore_matching(staging_index *index, const char *const *patterns)
{
    int i = 0;
    // The count is read again on each pass because a restore changes it. One stage-0 entry at
    // position 4 with three recorded stages becomes entries 4 to 6; the next pass meets a conflict
    // stage at 5 and, if it matches, moves on to 6.
    for (; i < static_cast<int>(index->count); i++) {
        const staged_entry *entry = index->entries[i];
        if (!ign_pathlist_best_match(patterns, entry->path, idx_entry_path_length(entry), 0,
                                     nullptr))
            continue;
        i = undo_unmerge_at(index, i);
    }
    return i;
}

void undo_forget_all(staging_index *index)
{
    if (!index->resolve_undo)
        return;
    free_list(index->resolve_undo);
    index->resolve_undo = nullptr;
    index->changed = 1;
}

void undo_serialize(text_buf *out, const name_list *list)
{
    for (uint32_t i = 0; i < list->count; i++) {
        const auto *record = static_cast<const undo_record *>(list->items[i].extra);
        // A record without any stage says nothing, and could not be read
        // back at the end of the data.
        if (!record || !(record->mode[0] | record->mode[1] | record->mode[2]))
            continue;
        // The + 1 writes the path's NUL as well. With stages 1 and 3 present as 100644, the path
        // is followed by "100644", "0" and "100644", each with its NUL, then two ids.
        tbuf_append(out, list->items[i].text, strlen(list->items[i].text) + 1);
        for (int stage = 0; stage < 3; stage++) {
            tbuf_printf(out, "%o", record->mode[stage]);
            tbuf_append_byte(out, '\0');
        }
        for (int stage = 0; stage < 3; stage++)
            if (record->mode[stage])
                tbuf_append(out, record->id[stage].hash, content_id_size);
    }
}

name_list *undo_parse(const char *data, size_t size)
{
    name_list *list = new_list();
    while (size) {
        const char *nul = static_cast<const char *>(memchr(data, '\0', size));
        size_t length = nul ? static_cast<size_t>(nul - data) + 1 : size;
        // Leaving the loop here keeps size above zero, which the check after the loop takes as
        // damage.
        if (!nul || length >= size)
            break;
        undo_record *record = record_of(nlist_insert_sorted(list, data));
        data += length;
        size -= length;
        bool ok = true;
        for (int stage = 0; stage < 3 && ok; stage++) {
            size_t used = parse_mode(data, size, &record->mode[stage]);
            ok = used != 0;
            data += used;
            size -= used;
        }
        for (int stage = 0; stage < 3 && ok; stage++) {
            if (!record->mode[stage])
                continue;
            if (size < content_id_size) {
                ok = false;
                break;
            }
            memcpy(record->id[stage].hash, data, content_id_size);
            data += content_id_size;
            size -= content_id_size;
        }
        if (!ok) {
            // The remaining size can already be 0 on failure, as when two stages are present but
            // only one id follows, so it is forced to a nonzero value.
            size = 1; // damaged
            break;
        }
    }
    if (size) {
        free_list(list);
        report_error("the index's resolve-undo data is damaged; dropping it");
        return nullptr;
    }
    return list;
}
