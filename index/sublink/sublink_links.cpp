/*
 * Collects the nested-repository links recorded in the staging index or in a tree, filtered by
 * path patterns. Both sources use the same mode test and the same pattern matcher. The index is
 * scanned in a plain loop, while a tree is walked recursively through a callback that carries the
 * patterns and the caller's list in a small struct.
 */
#include "index/sublink/sublink_links.h"

#include <cstring>

#include "index/file/staging_index.h"
#include "index/worktree/dir_scan.h"
#include "objects/tree/tree.h"

namespace {

bool is_link(uint32_t mode)
{
    return (mode & tree_mode_type_mask) == tree_mode_nested;
}

struct tree_links {
    const char *const *patterns;
    std::vector<sublink_link> *links;
};

int visit_entry(const content_id &id, const char *base, size_t base_length, const char *name,
                uint32_t mode, int stage, void *data)
{
    (void)stage;
    // Returning 1 for a directory makes the walk go into it, so links below it are found; the
    // other entries return 0.
    if (tree_mode_is_dir(mode))
        return 1;
    if (!is_link(mode))
        return 0;
    auto *found = static_cast<tree_links *>(data);
    std::string path = std::string(base, base_length) + name;
    if (ign_pathlist_best_match(found->patterns, path.c_str(), path.size(), 0, nullptr))
        found->links->push_back({path, id});
    return 0;
}

} // namespace

std::vector<sublink_link> sublink_links_of_index(const char *const *patterns, unsigned char *seen)
{
    std::vector<sublink_link> links;
    staging_index *index = &default_staging_index;
    idx_load(index);
    for (uint32_t i = 0; i < index->count; i++) {
        const staged_entry *entry = index->entries[i];
        if (!is_link(entry->mode) || idx_entry_stage(entry))
            continue;
        if (ign_pathlist_best_match(patterns, entry->path, idx_entry_path_length(entry), 0, seen))
            links.push_back({entry->path, entry->id});
    }
    return links;
}

// Appends to the caller's list without clearing it. If the walk fails part of the way through, the
// links found up to then stay in the list.
int sublink_links_of_tree(const content_id &treeish, const char *const *patterns,
                          std::vector<sublink_link> *links)
{
    tree_rec *tree = tree_peel_from_id(treeish);
    if (!tree)
        return -1;
    tree_links found = {patterns, links};
    return tree_visit_entries(tree, "", 0, 0, nullptr, visit_entry, &found);
}
