// Overlaying a tree on the staging index.
#include "index/file/tree_overlay.h"

#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "index/file/staging_index.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"

namespace {

// Called by tree_visit_entries for each tree entry: 1 makes the visit descend into a directory, 0
// goes on, -1 reports failure. Entries are appended unsorted, and idx_overlay_tree puts them in
// order afterwards.
int overlay_entry(const content_id &id, const char *base, size_t base_length, const char *name,
                  uint32_t mode, int stage, void *)
{
    if (tree_mode_is_dir(mode))
        return 1;
    size_t name_length = strlen(name);
    size_t length = base_length + name_length;
    auto *entry = idx_entry_alloc(length);
    memcpy(entry->path, base, base_length);
    // The extra byte copies the name's NUL, which ends the joined path.
    memcpy(entry->path + base_length, name, name_length + 1);
    if (memchr(name, '/', name_length) || !idx_path_is_valid(entry->path)) {
        report_error("tree entry '%s' is not a valid path", entry->path);
        free(entry);
        return -1;
    }
    // Symlinks and nested commits keep their type bits alone; other modes shrink to two, so
    // 0100664 becomes 0100644.
    uint32_t type = mode & tree_mode_type_mask;
    if (type == tree_mode_symlink || type == tree_mode_nested)
        entry->mode = type;
    else
        entry->mode = (mode & tree_mode_owner_execute) ? tree_mode_executable : tree_mode_file;
    entry->flags = idx_make_flags(length, stage);
    entry->id = id;
    // The index takes the entry only on success, so after a failure it is still owned here and
    // must be freed.
    if (idx_insert_entry(&default_staging_index, entry, idx_insert_append) < 0) {
        free(entry);
        return -1;
    }
    return 0;
}

// By path and stage; entries that compare equal keep their order.
int by_path_and_stage(const void *a, const void *b)
{
    const staged_entry *first = *static_cast<staged_entry *const *>(a);
    const staged_entry *second = *static_cast<staged_entry *const *>(b);
    return idx_cmp_name_flags(first->path, first->flags, second->path, second->flags);
}

} // namespace

void idx_overlay_tree(const char *tree_name, const char *prefix)
{
    content_id id;
    if (revname_to_id(tree_name, &id))
        fatal_exit("tree-ish %s not found.", tree_name);
    tree_rec *tree = tree_peel_from_id(id);
    if (!tree)
        fatal_exit("bad tree-ish %s", tree_name);

    staging_index *index = &default_staging_index;
    // Stage 1 has to be empty before the visit, because the last loop takes every stage-1 entry
    // for one of the tree's. Stages 1, 2 and 3 of one path all end up as stage 3 and then compare
    // equal.
    for (uint32_t i = 0; i < index->count; i++) {
        staged_entry *entry = index->entries[i];
        if (idx_entry_stage(entry))
            entry->flags = (entry->flags & ~idx_flag_stage_mask) | (3u << idx_flag_stage_shift);
    }
    const char *patterns[] = {prefix, nullptr};
    if (tree_visit_entries(tree, "", 0, 1, prefix && *prefix ? patterns : nullptr,
                           overlay_entry, nullptr))
        fatal_exit("unable to read tree entries %s", tree_name);
    // Both the restaged flags and the appended entries have broken the order, and the loop below
    // needs equal paths side by side.
    compat_sort(index->entries, index->count, sizeof(staged_entry *), by_path_and_stage);

    // After the sort a path's stage 0 stands directly before its stage 1. With "f:0", "f:1", "g:1"
    // only "f:1" gets the mark, as "g" has no entry of its own in the index.
    for (uint32_t i = 1; i < index->count; i++) {
        const staged_entry *previous = index->entries[i - 1];
        staged_entry *entry = index->entries[i];
        if (idx_entry_stage(entry) == 1 && !idx_entry_stage(previous) &&
            idx_entries_same_path(previous, entry))
            entry->flags |= idx_flag_update;
    }
}
