// Searching and changing the entries of a staging index.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "index/file/cached_tree.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"
#include "objects/tree/tree.h"

staging_index default_staging_index;
// The refresh hook may be unset; idx_entry_new then returns its entry unrefreshed.
idx_worktree_checks idx_checks;

size_t idx_path_length(const char *path, uint32_t flags)
{
    // The length field holds at most 4095. A path of 5000 bytes has 4095 there, and strlen from
    // that offset adds the other 905, so a path with a saturated field must be terminated.
    size_t length = flags & idx_flag_name_mask;
    if (length < idx_flag_name_mask)
        return length;
    return length + strlen(path + length);
}

// Paths whose length field saturated are compared over their full length,
// so that two long paths that agree in their first 4095 bytes stay apart.
int idx_cmp_name_flags(const char *name1, uint32_t flags1, const char *name2, uint32_t flags2)
{
    size_t length1 = idx_path_length(name1, flags1);
    size_t length2 = idx_path_length(name2, flags2);
    // Bytes decide first, then the shorter path, then the stage. As '.' sorts before '/', the
    // order is "a", "a.c", "a/b": entries below a directory need not directly follow an entry of
    // its name.
    int order = memcmp(name1, name2, length1 < length2 ? length1 : length2);
    if (order)
        return order;
    if (length1 != length2)
        return length1 < length2 ? -1 : 1;
    uint32_t stage1 = flags1 & idx_flag_stage_mask;
    uint32_t stage2 = flags2 & idx_flag_stage_mask;
    if (stage1 != stage2)
        return stage1 < stage2 ? -1 : 1;
    return 0;
}

namespace {

// The open insertion batch: its index, the number of new entries waiting
// unsorted at the end of the array, the leading directories of their
// paths, and where each of them is.
struct insert_batch {
    staging_index *index = nullptr;
    // The last waiting elements of the array are unsorted, the count - waiting before them sorted.
    // Code that relies on the order of the whole array has to settle first.
    uint32_t waiting = 0;
    // Stored without the closing slash: "a/b/c" puts in "a" and "a/b".
    std::unordered_set<std::string> directories;
    // Array positions by entry. They hold only while nothing before them in the array is inserted
    // or removed, so settling discards them.
    std::unordered_map<const staged_entry *, uint32_t> slots;
};

// There is one batch for all indexes; opening another ends it.
insert_batch batch;

bool entry_less(const staged_entry *a, const staged_entry *b)
{
    return idx_cmp_name_flags(a->path, a->flags, b->path, b->flags) < 0;
}

// Merges the waiting entries into place.
void settle(const staging_index *searched)
{
    if (batch.index != searched || !batch.waiting)
        return;
    // Searches hold the index as const, so the reordering goes through the batch's own pointer to
    // the same index.
    staging_index *index = batch.index;
    staged_entry **begin = index->entries;
    staged_entry **middle = begin + (index->count - batch.waiting);
    staged_entry **end = begin + index->count;
    // Sorting only the tail and merging once replaces a shift of the array for each insertion.
    // With m, z sorted and x, b waiting, the tail becomes b, x and the merge gives b, m, x, z.
    std::sort(middle, end, entry_less);
    std::inplace_merge(begin, middle, end, entry_less);
    batch.waiting = 0;
    // Directories and slots describe waiting entries only. The batch itself stays open, and later
    // insertions start filling them again.
    batch.directories.clear();
    batch.slots.clear();
}

// Position of the entry (path, flags) among the sorted part of the array,
// or -(insert position)-1.
int find_sorted(const staging_index *index, uint32_t sorted, const char *path, uint32_t flags)
{
    int low = 0;
    int high = static_cast<int>(sorted);
    while (low < high) {
        int middle = low + (high - low) / 2;
        const staged_entry *entry = index->entries[middle];
        int order = idx_cmp_name_flags(path, flags, entry->path, entry->flags);
        if (!order)
            return middle;
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    // The extra -1 keeps a miss at position 0 apart from a hit there. Among a, c, e the path "d"
    // ends with low at 2 and returns -3; the caller gets 2 back as -(-3) - 1.
    return -low - 1;
}

// Where an entry lies against the prefix (length bytes): <0 before every
// path that begins with it, 0 beginning with it, >0 after them all.
int against_prefix(const staged_entry *entry, const char *prefix, size_t length)
{
    // For the prefix "dir/", "dir" gives -1 as the shorter one, "dir/x" gives 0, and "dir0" a
    // positive value because '0' sorts after '/'. The results never fall along a sorted array,
    // which lets idx_prefix_range search by halves.
    size_t entry_length = idx_entry_path_length(entry);
    int order = memcmp(entry->path, prefix, entry_length < length ? entry_length : length);
    if (order)
        return order;
    return entry_length < length ? -1 : 0;
}

} // namespace

void idx_batch_begin(staging_index *index)
{
    // An open batch, even one on the same index, is settled first: resetting the count alone would
    // leave its unsorted tail to be taken for sorted.
    idx_batch_end(batch.index);
    batch.index = index;
    batch.waiting = 0;
}

void idx_batch_end(staging_index *index)
{
    // Does nothing for null or for an index that has no open batch, so it can be called without
    // knowing whether one was opened.
    if (!index || batch.index != index)
        return;
    settle(index);
    batch.index = nullptr;
    batch.directories = {};
    batch.slots = {};
}

staged_entry *idx_find_entry(staging_index *index, const char *path, size_t length, int stage)
{
    // The hash also holds waiting entries, so this lookup leaves the batch unsettled.
    return idx_name_hash_find_stage(index, path, length, stage);
}

staged_entry *idx_find_entry_once(staging_index *index, const char *path, size_t length,
                                  int stage)
{
    // The binary search below is for a few lookups that should not cost a name hash. The hash is
    // used if it exists already, if waiting entries leave the array partly unsorted, or if the
    // length saturates its field: the path would then be measured by strlen, though it need not
    // end at length.
    if ((index->state & idx_state_name_hash) || (batch.index == index && batch.waiting) ||
        length >= idx_flag_name_mask)
        return idx_name_hash_find_stage(index, path, length, stage);
    int found = find_sorted(index, index->count, path, idx_make_flags(length, stage));
    // An entry marked unhashed counts as absent even while it stands in the array.
    if (found < 0 || (index->entries[found]->flags & idx_flag_unhashed))
        return nullptr;
    return index->entries[found];
}

int idx_find_pos(const staging_index *index, const char *path, uint32_t flags)
{
    // Settling can move entries, so positions taken before a batched insertion may be out of date
    // after this call. The result refers to the sorted array: a position, or -(insert position)-1.
    settle(index);
    int low = 0;
    int high = static_cast<int>(index->count);
    while (low < high) {
        int middle = low + (high - low) / 2;
        const staged_entry *entry = index->entries[middle];
        int order = idx_cmp_name_flags(path, flags, entry->path, entry->flags);
        if (!order)
            return middle;
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return -low - 1;
}

staged_entry *idx_entry_alloc(size_t length)
{
    // The memory is zeroed, so fields a caller does not set, such as flags and hash link, start at
    // zero. The entry belongs to the caller until an index takes it.
    return static_cast<staged_entry *>(mem_alloc_zeroed(1, idx_entry_alloc_size(length)));
}

staged_entry *idx_entry_new(uint32_t mode, const content_id &id, const char *path, int stage,
                            int refresh)
{
    if (!idx_path_is_valid(path)) {
        report_error("invalid path '%s'", path);
        return nullptr;
    }
    size_t length = strlen(path);
    auto *entry = idx_entry_alloc(length);
    memcpy(entry->path, path, length + 1);
    // Modes are reduced to four kinds. Directories become nested links, and of a file's
    // permissions only the owner's execute bit counts: 0640 gives a plain file, 0700 an executable
    // one.
    uint32_t type = mode & tree_mode_type_mask;
    if (type == tree_mode_dir || type == tree_mode_nested)
        entry->mode = tree_mode_nested;
    else if (type == tree_mode_symlink)
        entry->mode = tree_mode_symlink;
    else
        entry->mode = (mode & tree_mode_owner_execute) ? tree_mode_executable : tree_mode_file;
    entry->id = id;
    entry->flags = idx_make_flags(length, stage);
    if (!refresh || !idx_checks.refresh)
        return entry;
    staged_entry *refreshed = idx_checks.refresh(&default_staging_index, entry, 0, nullptr);
    // The hook may return the same entry, another one or null. Freeing the original in the last
    // two cases leaves the caller owning exactly what is returned.
    if (refreshed != entry)
        free(entry);
    return refreshed;
}

namespace {

bool same_path(const staged_entry *entry, const char *path, size_t length)
{
    // Comparing lengths first keeps "a" from matching "ab" and keeps memcmp within the entry's
    // path. Stages are ignored, so all stages of a path match.
    return idx_entry_path_length(entry) == length && !memcmp(entry->path, path, length);
}

void store_at(staging_index *index, int position, staged_entry *entry)
{
    if (index->count == index->capacity) {
        // Grows by half plus 24: 0, 24, 60, 114. The sum is made in 64 bits so that a count too
        // large for the 32-bit capacity is caught instead of wrapping round.
        uint64_t grown = (static_cast<uint64_t>(index->capacity) * 3 + 48) / 2;
        if (grown > UINT32_MAX || grown > SIZE_MAX / sizeof(staged_entry *))
            fatal_exit("too many index entries");
        index->entries = static_cast<staged_entry **>(
            mem_resize(index->entries, static_cast<size_t>(grown) * sizeof(staged_entry *)));
        index->capacity = static_cast<uint32_t>(grown);
    }
    // The position is taken as given, without a check of the order. At the end of the array
    // nothing moves, which is how batched and appended entries are stored.
    memmove(index->entries + position + 1, index->entries + position,
            (index->count - position) * sizeof(staged_entry *));
    index->entries[position] = entry;
    index->count++;
    idx_name_hash_add(index, entry);
    index->changed = 1;
}

bool counts_for_conflict(const staged_entry *entry, uint32_t stage)
{
    // Only entries of the same stage get in each other's way: a file "a" at stage 2 may stand
    // beside "a/b" at stage 3. Entries marked removed block nothing.
    return (entry->flags & idx_flag_stage_mask) == stage && !(entry->flags & idx_flag_removed);
}

// Looks from position for entries of the stage below dir (length bytes)
// followed by '/'. With remove set they are taken out; otherwise the first
// one found is reported by returning 1. Entries between dir and dir + '/'
// (such as "dir.c") are passed over.
int scan_below(staging_index *index, int position, const char *dir, size_t length,
               uint32_t stage, bool remove)
{
    int found = 0;
    while (position < static_cast<int>(index->count)) {
        staged_entry *entry = index->entries[position];
        size_t entry_length = idx_entry_path_length(entry);
        if (entry_length < length || memcmp(entry->path, dir, length))
            break;
        if (entry_length > length) {
            unsigned char next = static_cast<unsigned char>(entry->path[length]);
            // Entries below dir all have '/' at this byte, so a greater one, as in "dir0", means
            // they have been passed. A smaller one, as in "dir.c" or "dir-x", may still come
            // before them.
            if (next > '/')
                break;
            if (next == '/' && counts_for_conflict(entry, stage)) {
                found = 1;
                if (!remove)
                    return 1;
                // The removal moves the next entry to this position, so the position must not
                // advance.
                idx_remove_at(index, position);
                continue;
            }
        }
        position++;
    }
    return found;
}

// The file/directory checks of an insertion at position: 0 when nothing is
// in the way, 1 when entries were removed, -1 on a conflict.
int check_file_directory(staging_index *index, const staged_entry *entry, int position,
                         bool replace)
{
    const char *path = entry->path;
    size_t length = idx_entry_path_length(entry);
    uint32_t stage = entry->flags & idx_flag_stage_mask;
    int removed = 0;

    // First the case where the new path is a directory already: entries below it sort after it, so
    // the scan starts at its insert position.
    if (scan_below(index, position, path, length, stage, replace)) {
        if (!replace)
            return -1;
        removed = 1;
    }

    size_t dir_length = length;
    // Then the case where a leading directory is a file. For "a/b/c" the loop tries "a/b", then
    // "a".
    for (;;) {
        while (dir_length > 0 && path[dir_length - 1] != '/')
            dir_length--;
        if (!dir_length)
            break;
        dir_length--; // the leading directory, without its '/'
        // The stage was masked out in place, while idx_make_flags takes the plain number, hence
        // the shift.
        uint32_t flags = idx_make_flags(dir_length, static_cast<int>(stage >> idx_flag_stage_shift));
        // A name of 4095 bytes or more needs its terminator to be measured.
        char *copy = dir_length >= idx_flag_name_mask ? mem_dup_bytes(path, dir_length) : nullptr;
        const char *dir = copy ? copy : path;
        int found = idx_find_pos(index, dir, flags);
        free(copy);
        int next;
        if (found >= 0) {
            if (counts_for_conflict(index->entries[found], stage)) {
                if (!replace)
                    return -1;
                idx_remove_at(index, found);
                removed = 1;
                // After the removal, the entry that followed is at found itself.
                next = found;
            } else {
                next = found + 1;
            }
        } else {
            next = -found - 1;
        }
        // An entry of this stage below dir has had its own leading directories checked on
        // insertion, so the walk can stop: with "a/b/x" present, inserting "a/b/c" never looks for
        // "a". Files removed on the way do not count here.
        if (scan_below(index, next, path, dir_length, stage, false))
            break; // dir is known to be a directory
    }
    return removed;
}

} // namespace

namespace {

// The insertions a batch takes without a search of the whole array: 1 when
// done, 0 when the ordinary insertion must do it.
int insert_batched(staging_index *index, staged_entry *entry, int options)
{
    // Appending, keeping the existing entry, conflict stages and entries marked removed are left
    // to the ordinary insertion. Each return of 0 in this function comes before any entry or the
    // batch is changed, so that insertion can start afresh.
    if (batch.index != index || (options & (idx_insert_append | idx_insert_keep_existing)) ||
        idx_entry_stage(entry) || (entry->flags & idx_flag_removed))
        return 0;
    const char *path = entry->path;
    size_t length = idx_entry_path_length(entry);
    uint32_t sorted = index->count - batch.waiting;

    staged_entry *same = idx_name_hash_find_stage(index, path, length, 0);
    bool other_stages = false;
    // A path with conflict stages goes the ordinary way, which removes them when stage 0 comes in.
    for (int stage = 1; stage <= 3 && !other_stages; stage++)
        other_stages = idx_name_hash_find_stage(index, path, length, stage) != nullptr;
    if (other_stages)
        return 0;
    if (same) {
        // A replacement: the path has nothing but its stage-0 entry.
        uint32_t slot;
        auto waiting = batch.slots.find(same);
        if (waiting != batch.slots.end()) {
            slot = waiting->second;
            // Erasing before storing matters when same and entry are one pointer: the other way
            // round, the slot just stored would be lost. The slot is copied first because erasing
            // invalidates the iterator.
            batch.slots.erase(waiting);
            batch.slots[entry] = slot;
        } else {
            // Not waiting, so it must be in the sorted part. If the search meets a different entry
            // than the hash did, the ordinary insertion decides.
            int found = find_sorted(index, sorted, path, entry->flags);
            if (found < 0 || index->entries[found] != same)
                return 0;
            slot = static_cast<uint32_t>(found);
        }
        ctree_mark_path_stale(index->cache_tree, path);
        if (same != entry) {
            // The replaced entry is marked but not freed. The path stays the same, so directory
            // checks and the recorded directories need no update.
            same->flags |= idx_flag_unhashed;
            index->entries[slot] = entry;
            idx_name_hash_add(index, entry);
        }
        index->changed = 1;
        return 1;
    }

    // A new path: nothing of another stage, no file at a leading directory,
    // no entry below it.
    if (!(options & idx_insert_may_add) || !idx_path_is_valid(path))
        return 0;
    if (!(options & idx_insert_skip_dir_check)) {
        // The hash covers sorted and waiting entries alike, so one lookup for each leading
        // directory finds a file in its place.
        for (size_t at = 0; at < length; at++)
            if (path[at] == '/' && idx_name_hash_find(index, path, at, 0))
                return 0;
        // Entries below the new path may be in either part. The set answers for the waiting ones:
        // after "a/b" is taken, "a" is found here.
        if (batch.directories.count(std::string(path, length)))
            return 0;
        // For the sorted part, the first entry not before "a/" is examined: with a.c, a/x the
        // search gives position 1, and "a/x" begins with "a/". An entry of another stage also
        // leads to the ordinary insertion, which tells stages apart.
        std::string below(path, length);
        below += '/';
        int position = find_sorted(index, sorted, below.c_str(), idx_make_flags(below.size(), 0));
        position = position < 0 ? -position - 1 : position;
        if (position < static_cast<int>(sorted) &&
            !strncmp(index->entries[position]->path, below.c_str(), below.size()))
            return 0;
    }
    ctree_mark_path_stale(index->cache_tree, path);
    store_at(index, static_cast<int>(index->count), entry);
    // store_at has already raised the count, so the new entry is at count - 1. The waiting count
    // must rise with it, or the entry would be taken for part of the sorted entries.
    batch.slots[entry] = index->count - 1;
    batch.waiting++;
    for (size_t at = 0; at < length; at++)
        if (path[at] == '/')
            batch.directories.insert(std::string(path, at));
    return 1;
}

} // namespace

int idx_insert_entry(staging_index *index, staged_entry *entry, int options)
{
    // On 0 the index has taken the entry, or freed it when keeping an existing one; on any other
    // result it still belongs to the caller.
    if (insert_batched(index, entry, options))
        return 0;
    // Needed for appending too: the batch finds its waiting entries by counting back from the end,
    // and an entry stored behind them would shift that boundary.
    settle(index);
    bool check_path = !(options & idx_insert_path_checked);
    if (options & idx_insert_append) {
        if (check_path && !idx_path_is_valid(entry->path))
            return report_error("invalid path '%s'", entry->path);
        // Appending does no search and no conflict check, so the caller must supply entries in
        // index order and without duplicates.
        store_at(index, static_cast<int>(index->count), entry);
        return 0;
    }
    ctree_mark_path_stale(index->cache_tree, entry->path);

    int position = idx_find_pos(index, entry->path, entry->flags);
    if (position >= 0) {
        staged_entry *old = index->entries[position];
        if (options & idx_insert_keep_existing) {
            // The index took the entry, and has no use for it.
            if (old != entry)
                free(entry);
            return 0;
        }
        if (old != entry) {
            // The old entry is marked, not freed. Replacing the same path and stage needs neither
            // may-add nor may-replace.
            old->flags |= idx_flag_unhashed;
            index->entries[position] = entry;
            idx_name_hash_add(index, entry);
        }
        index->changed = 1;
        return 0;
    }
    position = -position - 1;

    size_t length = idx_entry_path_length(entry);
    int removed_stages = 0;
    // Stage 0 sorts before the other stages of its path, so they begin at the insert position.
    // Inserting "c" at stage 0 over stages 1 and 3 removes both, and the new entry takes their
    // place.
    if (!idx_entry_stage(entry)) {
        while (position < static_cast<int>(index->count) &&
               same_path(index->entries[position], entry->path, length)) {
            idx_remove_at(index, position);
            removed_stages = 1;
        }
    }
    // Removed stages show that the path was known, so no may-add is needed for it.
    if (!removed_stages && !(options & idx_insert_may_add))
        return idx_insert_not_added;
    if (check_path && !idx_path_is_valid(entry->path))
        return report_error("invalid path '%s'", entry->path);

    if (!(options & idx_insert_skip_dir_check) && !(entry->flags & idx_flag_removed)) {
        int checked = check_file_directory(index, entry, position,
                                           (options & idx_insert_may_replace) != 0);
        if (checked < 0) {
            report_error("'%s' appears as both a file and as a directory", entry->path);
            return idx_insert_clash;
        }
        if (checked > 0) {
            // Removals may have moved the insert position: when "a/b" replaces a file "a", that
            // file stood before it and the position drops by one.
            position = idx_find_pos(index, entry->path, entry->flags);
            if (position >= 0)
                fatal_exit("index entry '%s' reappeared while inserting it", entry->path);
            position = -position - 1;
        }
    }
    store_at(index, position, entry);
    return 0;
}

int idx_remove_at(staging_index *index, int position)
{
    staged_entry *entry = index->entries[position];
    // A conflict stage is recorded for undoing a resolution before it leaves the index.
    if (idx_entry_stage(entry))
        undo_record_stage(index, entry);
    entry->flags |= idx_flag_unhashed;
    index->changed = 1;
    index->count--;
    // Returns 1 if another entry has moved to this position and 0 if the last one was removed. The
    // entry is not freed.
    if (position >= static_cast<int>(index->count))
        return 0;
    memmove(index->entries + position, index->entries + position + 1,
            (index->count - position) * sizeof(staged_entry *));
    return 1;
}

int idx_remove_path(staging_index *index, const char *path)
{
    size_t length = strlen(path);
    int position = idx_find_pos(index, path, idx_make_flags(length, 0));
    // Without a stage-0 entry the insert position is that of the first conflict stage, so the loop
    // below takes out every stage. A path that is not there also returns 0.
    if (position < 0)
        position = -position - 1;
    ctree_mark_path_stale(index->cache_tree, path);
    while (position < static_cast<int>(index->count) &&
           same_path(index->entries[position], path, length))
        idx_remove_at(index, position);
    return 0;
}

void idx_drop_removed(staging_index *index)
{
    // Compacts in one pass and keeps the order. kept never passes i, so no entry is overwritten
    // before it is read.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < index->count; i++) {
        staged_entry *entry = index->entries[i];
        if (entry->flags & idx_flag_removed) {
            entry->flags |= idx_flag_unhashed;
            index->changed = 1;
            continue;
        }
        index->entries[kept++] = entry;
    }
    index->count = kept;
}

int idx_rename_at(staging_index *index, int position, const char *new_path)
{
    // Refused before anything changes, so that a bad name loses no entry.
    if (!idx_path_is_valid(new_path))
        return report_error("invalid path '%s'", new_path);
    const staged_entry *old = index->entries[position];
    size_t length = strlen(new_path);
    auto *entry = idx_entry_alloc(length);
    // Copies all fields before hash_next. The hash link and the hash marks belong to the old entry
    // and are reset; the stage bits are kept, as idx_make_flags adds stage 0 only.
    memcpy(entry, old, offsetof(staged_entry, hash_next));
    entry->hash_next = nullptr;
    entry->flags = (old->flags & ~(idx_flag_name_mask | idx_flag_hashed | idx_flag_unhashed)) |
                   idx_make_flags(length, 0);
    memcpy(entry->path, new_path, length + 1);
    ctree_mark_path_stale(index->cache_tree, old->path);
    // The old entry leaves first, so that renaming "a" to "a/b" does not clash with itself. The
    // insertion marks the new path stale; the old one was marked above.
    idx_remove_at(index, position);
    int result = idx_insert_entry(index, entry, idx_insert_may_add | idx_insert_may_replace);
    if (result < 0)
        free(entry);
    return result;
}

int idx_is_unborn(const staging_index *index)
{
    // Having no entries is not enough: an emptied index that has an entry block or a timestamp
    // does not count as unborn.
    return !index->count && !index->entry_block && !index->timestamp_seconds;
}

int idx_has_unmerged(const staging_index *index)
{
    for (uint32_t i = 0; i < index->count; i++)
        if (idx_entry_stage(index->entries[i]))
            return 1;
    return 0;
}

int idx_entries_same_path(const staged_entry *a, const staged_entry *b)
{
    return same_path(a, b->path, idx_entry_path_length(b));
}

int idx_entry_name_differs(const staged_entry *entry, const char *name, size_t length)
{
    return !same_path(entry, name, length);
}

int idx_entry_in_prefixes(const staged_entry *entry, const char *const *prefixes)
{
    // No list lets every entry through, while a list without prefixes lets none through.
    if (!prefixes)
        return 1;
    for (; *prefixes; prefixes++) {
        const char *prefix = *prefixes;
        size_t length = strlen(prefix);
        if (!length)
            return 1;
        if (strncmp(entry->path, prefix, length))
            continue;
        // The prefix must end at a path boundary: "src" takes "src" and "src/a" but not "srcs",
        // and "src/" brings its own boundary.
        if (prefix[length - 1] == '/' || entry->path[length] == '/' || !entry->path[length])
            return 1;
    }
    return 0;
}

int idx_load_flatten_unmerged(staging_index *index)
{
    idx_load(index);
    int flattened = 0;
    for (uint32_t i = 0; i < index->count; i++) {
        const staged_entry *conflict = index->entries[i];
        if (!idx_entry_stage(conflict))
            continue;
        size_t length = idx_entry_path_length(conflict);
        auto *entry = idx_entry_alloc(length);
        memcpy(entry->path, conflict->path, length + 1);
        // The mode comes from the lowest stage present, which sorts first; the id stays zero.
        entry->mode = conflict->mode;
        entry->flags = idx_make_flags(length, 0) | idx_flag_conflicted;
        // A merge may leave a conflicted file beside a directory of the
        // same name: the stand-in takes the stages' place as they stand.
        if (idx_insert_entry(index, entry, idx_insert_skip_dir_check) < 0) {
            free(entry);
            return report_error("cannot flatten the unmerged path '%s'", conflict->path);
        }
        flattened = 1;
    }
    return flattened;
}

void idx_prefix_range(const staging_index *index, const char *prefix, size_t length,
                      uint32_t *low, uint32_t *high)
{
    settle(index);
    uint32_t first = 0;
    uint32_t end = index->count;
    // The first search finds the start of the range, the second, from there, its end; high is
    // exclusive. In a, d/x, d/y, e the prefix "d/" gives 1 and 3. Without a match both are the
    // same position, and an empty prefix covers the whole index.
    while (first < end) {
        uint32_t middle = first + (end - first) / 2;
        if (against_prefix(index->entries[middle], prefix, length) < 0)
            first = middle + 1;
        else
            end = middle;
    }
    uint32_t last = first;
    end = index->count;
    while (last < end) {
        uint32_t middle = last + (end - last) / 2;
        if (against_prefix(index->entries[middle], prefix, length) <= 0)
            last = middle + 1;
        else
            end = middle;
    }
    *low = first;
    *high = last;
}

int idx_path_is_untracked(const staging_index *index, const char *path, size_t length)
{
    // A directory is tracked under its name only as a nested repository
    // link: a file entry of that name was replaced by the directory, whose
    // contents the index does not know.
    bool directory = length && path[length - 1] == '/';
    // Index paths have no closing slash, so it is dropped for the search but remembered for the
    // mode check.
    if (directory)
        length--;
    // A name of 4095 bytes or more needs its terminator to be measured.
    char *copy = length >= idx_flag_name_mask ? mem_dup_bytes(path, length) : nullptr;
    const char *name = copy ? copy : path;
    int position = idx_find_pos(index, name, idx_make_flags(length, 0));
    if (position < 0)
        position = -position - 1;
    int untracked = 1;
    // The walk covers all stages, so a path with conflict stages alone is tracked too. For "sub/"
    // only a nested link at "sub" counts; a plain file entry there leaves it untracked.
    for (uint32_t i = static_cast<uint32_t>(position);
         i < index->count && same_path(index->entries[i], name, length); i++) {
        if (!directory || index->entries[i]->mode == tree_mode_nested) {
            untracked = 0;
            break;
        }
    }
    free(copy);
    return untracked;
}
