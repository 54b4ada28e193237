// Gathering the roots of reachability and marking from them.
#include "history/reach/reach_roots.h"

#include "base/report/memory.h"
#include "base/report/report.h"
#include "history/walk/walk.h"
#include "index/file/cached_tree.h"
#include "index/file/staging_index.h"
#include "objects/hash/content_id.h"
#include "objects/reach/reach.h"
#include "objects/tree/tree.h"
#include "refs/log/ref_log.h"
#include "refs/store/ref_store.h"

namespace {

// Queues a node's tree, then those below it. A negative entry count means the node has no valid
// tree; it is skipped, but its children are still visited because they can be valid on their own.
void queue_cached_trees(walk_state *walk, const cached_tree_node *node)
{
    if (!node)
        return;
    if (node->entry_count >= 0) {
        tree_rec *tree = tree_find_or_make(node->id);
        if (tree)
            walk_queue_object(walk, &tree->object, "");
    }
    for (int i = 0; i < node->child_count; i++)
        queue_cached_trees(walk, node->children[i]->node);
}

int queue_reference(const char *name, const content_id &id, unsigned, void *data)
{
    repo_object *object = obj_load_by_id(id);
    if (!object)
        fatal_exit("could not load the object %s of reference %s", hex_from_content_id(id), name);
    auto *walk = static_cast<walk_state *>(data);
    // The queued object is used after the visit is over, so the walk is given its own copy of the
    // name.
    walk_queue_object(walk, object, walk_own_text(walk, mem_dup_text(name)));
    return 0;
}

void queue_log_id(walk_state *walk, const content_id &id)
{
    // The old value of a creation entry is null and names no object.
    if (content_id_is_null(id))
        return;
    repo_object *object = obj_load_by_id(id);
    if (object)
        walk_queue_object(walk, object, "");
}

int queue_log_entry(const content_id &old_id, const content_id &new_id, const char *, int64_t,
                    int, const char *, void *data)
{
    auto *walk = static_cast<walk_state *>(data);
    queue_log_id(walk, old_id);
    queue_log_id(walk, new_id);
    return 0;
}

int queue_log(const char *name, const content_id &, unsigned, void *data)
{
    refhist_visit_entries(name, queue_log_entry, data);
    return 0;
}

} // namespace

void reach_mark_from_roots(walk_state *walk, bool include_logs)
{
    // Roots can be tags, trees and blobs as well as commits, so the walk is told to list them all
    // before it starts.
    walk->list_tags = walk->list_trees = walk->list_blobs = 1;

    staging_index *index = &default_staging_index;
    // An index already in memory is taken as it stands.
    if (!(index->state & idx_state_read))
        idx_load(index);
    for (uint32_t i = 0; i < index->count; i++) {
        const staged_entry *entry = index->entries[i];
        // Nested entries are left out because their ids do not name blobs.
        if ((entry->mode & tree_mode_type_mask) != tree_mode_nested)
            blob_find_or_make(entry->id);
    }
    queue_cached_trees(walk, index->cache_tree);

    ref_visit_all(queue_reference, walk);
    // A detached head is a root as much as any reference is.
    ref_visit_head(queue_reference, walk);
    if (include_logs)
        refhist_visit_all_logs(queue_log, walk);

    // The roots have to be queued by now, since the walk starts from what is pending.
    if (walk_start(walk))
        fatal_exit("revision walk setup failed");
    // The walk yields commits, so the tree of each is marked here.
    while (commit_rec *commit = walk_next(walk))
        reach_mark_tree(commit->tree);
    // Roots that are not commits, such as a tag of a tree, are marked from the pending list.
    reach_mark_pending(&walk->pending);
}
