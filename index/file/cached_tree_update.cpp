// Bringing the cached tree up to date: hashing (and writing) the tree
// objects of the stale directories, and writing the whole index as trees.
#include <cstdlib>
#include <cstring>

#include "base/files/lock_file.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "index/file/cached_tree.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

constexpr int report_limit = 10;

bool below(const staged_entry *entry, const char *base, size_t base_length)
{
    return idx_entry_path_length(entry) > base_length && !memcmp(entry->path, base, base_length);
}

// Whether a valid node's entry count agrees with the entries: those below
// base are contiguous, so the count must end exactly where they end. A
// count that does not (the extension was damaged) makes the node stale.
bool count_agrees(int covered, staged_entry *const *entries, int count, const char *base,
                  size_t base_length)
{
    if (covered > count)
        return false;
    if (!base_length)
        return covered == count;
    if (!covered || !below(entries[covered - 1], base, base_length))
        return false;
    return covered == count || !below(entries[covered], base, base_length);
}

// The length of the directory name that the entry's path below base begins
// with, or 0 when the entry lies directly in base.
size_t subdirectory_length(const staged_entry *entry, size_t base_length)
{
    const char *rest = entry->path + base_length;
    const void *slash = memchr(rest, '/', idx_entry_path_length(entry) - base_length);
    return slash ? static_cast<size_t>(static_cast<const char *>(slash) - rest) : 0;
}

// Whether a node's id and entry count may be used as they stand: the count
// agrees with the entries and the id names a tree of the store. Damaged
// extension data can name any object, or count entries it does not cover.
bool node_trusted(const cached_tree_node *node, staged_entry *const *entries, int count,
                  const char *base, size_t base_length)
{
    return node->entry_count >= 0 &&
           count_agrees(node->entry_count, entries, count, base, base_length) &&
           odb_has_object(node->id) && odb_object_type(node->id, nullptr) == obj_type_tree;
}

// Whether the node and the nodes of every directory below base are
// trusted, with no node for a directory the entries do not hold.
bool trusted_below(const cached_tree_node *node, staged_entry *const *entries, int count,
                   const char *base, size_t base_length)
{
    if (!node_trusted(node, entries, count, base, base_length))
        return false;
    int children_met = 0;
    for (int i = 0; i < node->entry_count;) {
        const staged_entry *entry = entries[i];
        size_t sub_length = subdirectory_length(entry, base_length);
        if (!sub_length) {
            i++;
            continue;
        }
        int position = ctree_find_child_pos(node, entry->path + base_length, sub_length);
        if (position < 0)
            return false;
        const cached_tree_node *child = node->children[position]->node;
        if (!child || !trusted_below(child, entries + i, count - i, entry->path,
                                     base_length + sub_length + 1))
            return false;
        i += child->entry_count;
        children_met++;
    }
    return children_met == node->child_count;
}

int ctree_update_node(cached_tree_node *node, staged_entry *const *entries, int count,
                      const char *base, size_t base_length, int missing_ok, int dry_run)
{
    if (trusted_below(node, entries, count, base, base_length))
        return node->entry_count;
    node->entry_count = -1;

    for (int i = 0; i < node->child_count; i++)
        node->children[i]->used = 0;

    for (int i = 0; i < count;) {
        const staged_entry *entry = entries[i];
        if (!below(entry, base, base_length))
            break;
        size_t sub_length = subdirectory_length(entry, base_length);
        if (!sub_length) {
            i++;
            continue;
        }
        cached_tree_child *child = ctree_child(node, entry->path + base_length, sub_length, 1);
        if (!child->node)
            child->node = ctree_node_new();
        int covered = ctree_update_node(child->node, entries + i, count - i, entry->path,
                                        base_length + sub_length + 1, missing_ok, dry_run);
        if (covered < 0)
            return covered;
        i += covered;
        child->used = 1;
    }

    for (int i = 0; i < node->child_count;) {
        if (node->children[i]->used) {
            i++;
            continue;
        }
        cached_tree_child *child = node->children[i];
        ctree_release(&child->node);
        free(child);
        node->child_count--;
        memmove(node->children + i, node->children + i + 1,
                static_cast<size_t>(node->child_count - i) * sizeof(cached_tree_child *));
    }

    text_buf content;
    tbuf_scope release(content);
    tbuf_setup(&content, 8192);
    int i = 0;
    while (i < count) {
        const staged_entry *entry = entries[i];
        if (!below(entry, base, base_length))
            break;
        size_t length = idx_entry_path_length(entry);
        const char *rest = entry->path + base_length;
        const char *slash = static_cast<const char *>(memchr(rest, '/', length - base_length));
        uint32_t mode;
        size_t name_length;
        const content_id *id;
        if (slash) {
            name_length = static_cast<size_t>(slash - rest);
            cached_tree_child *child = ctree_child(node, rest, name_length, 0);
            if (!child || !child->node)
                fatal_exit("cached tree of '%.*s' is missing", static_cast<int>(slash - entry->path),
                           entry->path);
            mode = tree_mode_dir;
            id = &child->node->id;
            i += child->node->entry_count;
        } else {
            name_length = length - base_length;
            mode = entry->mode;
            id = &entry->id;
            i++;
            bool nested = (mode & tree_mode_type_mask) == tree_mode_nested;
            if ((entry->flags & idx_flag_removed) && nested)
                continue;
            if (!missing_ok && !nested && !odb_has_object(entry->id))
                return report_error("invalid object %06o %s for '%s'", mode,
                                    hex_from_content_id(entry->id), entry->path);
            if (entry->flags & idx_flag_removed)
                continue;
        }
        tbuf_printf(&content, "%o ", mode);
        tbuf_append(&content, rest, name_length);
        tbuf_append_byte(&content, '\0');
        tbuf_append(&content, id->hash, content_id_size);
    }

    const char *tree_type = obj_type_name(obj_type_tree);
    if (dry_run)
        odb_hash_buffer(content.data, content.length, tree_type, &node->id);
    else if (odb_write_object(content.data, content.length, tree_type, &node->id) < 0)
        return -1;
    node->entry_count = i;
    return i;
}

// Counts one report of a kind: false once the limit was passed, after the
// closing line.
bool may_report(int *reports)
{
    if (*reports == report_limit) {
        con_print_stream(stderr, "...and more\n");
        (*reports)++;
    }
    if (*reports > report_limit)
        return false;
    (*reports)++;
    return true;
}

// The stage-0 entry with exactly that path among the sorted entries.
const staged_entry *find_file(staged_entry *const *entries, int count, const char *path,
                              size_t length)
{
    char *copy = length >= idx_flag_name_mask ? mem_dup_bytes(path, length) : nullptr;
    const char *name = copy ? copy : path;
    uint32_t flags = idx_make_flags(length, 0);
    int low = 0;
    int high = count;
    const staged_entry *found = nullptr;
    while (low < high) {
        int middle = low + (high - low) / 2;
        int order = idx_cmp_name_flags(name, flags, entries[middle]->path, entries[middle]->flags);
        if (!order) {
            found = entries[middle];
            break;
        }
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    free(copy);
    return found;
}

} // namespace

int ctree_all_valid(const cached_tree_node *node, staged_entry *const *entries, int count)
{
    return node && trusted_below(node, entries, count, "", 0);
}

int ctree_rebuild(cached_tree_node *root, staged_entry *const *entries, int count,
                  int missing_ok, int dry_run)
{
    int reports = 0;
    for (int i = 0; i < count; i++) {
        const staged_entry *entry = entries[i];
        bool unmerged = idx_entry_stage(entry) != 0;
        if (!unmerged && !(entry->flags & idx_flag_placeholder))
            continue;
        if (!may_report(&reports))
            break;
        if (unmerged)
            con_print_stream(stderr, "%s: unmerged (%s)\n", entry->path,
                             hex_from_content_id(entry->id));
        else
            con_print_stream(stderr, "%s: not added yet\n", entry->path);
    }
    if (reports)
        return -1;

    // A path that is both a file and a directory. Each leading directory of
    // every path is looked up, not only the neighbouring entry, since "a",
    // "a.c", "a/b" hold the pair apart. A leading directory the previous
    // path shares, and that no file was found at, is not looked up again:
    // clean is how many leading bytes of the previous path, up to a '/',
    // hold only such directories.
    const char *previous = nullptr;
    size_t clean = 0;
    for (int i = 0; i < count && reports <= report_limit; i++) {
        const staged_entry *entry = entries[i];
        size_t length = idx_entry_path_length(entry);
        size_t known = 0;
        while (previous && known < clean && known < length && previous[known] == entry->path[known])
            known++;
        size_t checked = 0;
        for (size_t k = 0; k < length; k++) {
            if (entry->path[k] != '/')
                continue;
            if (k < known) {
                checked = k + 1;
                continue;
            }
            const staged_entry *file = find_file(entries, count, entry->path, k);
            if (!file) {
                checked = k + 1;
                continue;
            }
            if (may_report(&reports))
                con_print_stream(stderr, "'%s' is both a file and a directory ('%s')\n",
                                 file->path, entry->path);
            break;
        }
        previous = entry->path;
        clean = checked;
    }
    if (reports)
        return -1;

    int result = ctree_update_node(root, entries, count, "", 0, missing_ok, dry_run);
    return result < 0 ? result : 0;
}

int ctree_write_index_tree(content_id *out, int flags, const char *prefix)
{
    static lock_record lock;
    staging_index *index = &default_staging_index;
    int fd = lock_take_index(&lock, 1);
    lock_scope rollback(lock);
    if (idx_load(index) < 0)
        return ctree_error_unreadable;
    if (flags & ctree_drop_first)
        ctree_release(&index->cache_tree);
    if (!index->cache_tree)
        index->cache_tree = ctree_node_new();

    if (!ctree_all_valid(index->cache_tree, index->entries, static_cast<int>(index->count))) {
        if (ctree_rebuild(index->cache_tree, index->entries, static_cast<int>(index->count),
                          flags & ctree_missing_ok, 0) < 0)
            return ctree_error_build;
        if (!idx_write_fd(index, fd))
            lock_commit_index(&lock);
    }

    const cached_tree_node *node = index->cache_tree;
    if (prefix) {
        node = ctree_find_path(index->cache_tree, prefix);
        if (!node)
            return ctree_error_prefix;
    }
    *out = node->id;
    return 0;
}
