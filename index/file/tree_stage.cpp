/*
 * Turns the entries of a tree object into staged entries of the process-wide index, all at one
 * stage. tree_stage_into_index first checks whether that stage is in use and picks one of two
 * visit callbacks, which share tree_index_add_entry and differ only in their insertion options. If
 * the stage is in use, each entry goes straight to its sorted place. Otherwise entries are
 * appended, and one sort followed by drop_duplicates restores the order that searches by position
 * depend on.
 */
#include "index/file/tree_stage.h"

#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "index/file/cached_tree.h"
#include "index/file/staging_index.h"
#include "objects/tree/tree.h"

namespace {

// The staged_entry of one tree entry; a directory gives null (the visit
// descends into it). Tree bytes may come from elsewhere, so a name that
// holds a '/' or makes a path the path rule refuses (index/file/path_rule.h)
// is reported here as a tree entry.
int tree_index_add_entry(const content_id &id, const char *base, size_t base_length,
                         const char *name, uint32_t mode, int stage, int options)
{
    if (tree_mode_is_dir(mode))
        return 1;
    size_t name_length = strlen(name);
    size_t length = base_length + name_length;
    staged_entry *entry = idx_entry_alloc(length);
    memcpy(entry->path, base, base_length);
    memcpy(entry->path + base_length, name, name_length + 1);
    if (!idx_path_is_valid(entry->path) || memchr(name, '/', name_length)) {
        report_error("tree entry '%s' is not a valid path", entry->path);
        free(entry);
        return -1;
    }
    uint32_t type = mode & tree_mode_type_mask;
    if (type == tree_mode_symlink || type == tree_mode_nested)
        entry->mode = type;
    else
        entry->mode = (mode & tree_mode_owner_execute) ? tree_mode_executable : tree_mode_file;
    // The insertion orders entries by the length and stage in this word, so it must be set before
    // the entry is handed over.
    entry->flags = idx_make_flags(length, stage);
    entry->id = id;
    if (idx_insert_entry(&default_staging_index, entry, options) < 0) {
        free(entry);
        return -1;
    }
    return 0;
}

// Without idx_insert_may_add a path new to the index would be turned down with
// idx_insert_not_added.
int tree_index_replace_cb(const content_id &id, const char *base, size_t base_length,
                          const char *name, uint32_t mode, int stage, void *data)
{
    return tree_index_add_entry(id, base, base_length, name, mode, stage,
                                idx_insert_may_add | idx_insert_skip_dir_check);
}

int tree_index_append_cb(const content_id &id, const char *base, size_t base_length,
                         const char *name, uint32_t mode, int stage, void *data)
{
    return tree_index_add_entry(id, base, base_length, name, mode, stage, idx_insert_append);
}

int tree_index_sort_cmp(const void *a, const void *b)
{
    const staged_entry *first = *static_cast<staged_entry *const *>(a);
    const staged_entry *second = *static_cast<staged_entry *const *>(b);
    return idx_cmp_name_flags(first->path, first->flags, second->path, second->flags);
}

// A tree that names an entry twice leaves two equal entries after the
// sort; the later ones are taken out so that searching keeps working.
int drop_duplicates(staging_index *index)
{
    int result = 0;
    // The position stays put after a removal, so a run of equal entries shrinks to its first one:
    // with three, position 1 is emptied twice.
    for (uint32_t i = 1; i < index->count;) {
        const staged_entry *previous = index->entries[i - 1];
        if (tree_index_sort_cmp(&previous, &index->entries[i])) {
            i++;
            continue;
        }
        result = report_error("tree holds '%s' more than once", previous->path);
        // The name hash may still link to the entry, so it is marked as never to be found and is
        // not freed.
        index->entries[i]->flags |= idx_flag_unhashed;
        index->count--;
        // The count is already lowered: removing position 2 of 5 leaves 4 - 2 = 2 entries to
        // shift.
        memmove(index->entries + i, index->entries + i + 1,
                (index->count - i) * sizeof(staged_entry *));
    }
    return result;
}

} // namespace

int tree_stage_into_index(tree_rec *tree, int stage, const char *const *patterns)
{
    staging_index *index = &default_staging_index;
    bool has_stage = false;
    for (uint32_t i = 0; i < index->count && !has_stage; i++)
        has_stage = idx_entry_stage(index->entries[i]) == stage;
    if (has_stage)
        return tree_visit_entries(tree, "", 0, stage, patterns, tree_index_replace_cb, nullptr);

    // The result is held back because entries appended before a failure still have to be sorted
    // in.
    int result = tree_visit_entries(tree, "", 0, stage, patterns, tree_index_append_cb, nullptr);
    // The cached tree describes the entries as they were before the append.
    ctree_release(&index->cache_tree);
    compat_sort(index->entries, index->count, sizeof(staged_entry *), tree_index_sort_cmp);
    // A duplicate makes the call fail even after a clean visit, though the first of the equal
    // entries stays staged.
    if (drop_duplicates(index))
        result = -1;
    return result;
}
