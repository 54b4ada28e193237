// Walking from commits to the trees, blobs and tags they reach.
#include "objects/reach/reach.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "objects/commit/commit.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

const char empty_name[] = "";

// Gives the tree's buffer back once its entries have been visited. The
// record is marked unread again, so that a later reader loads it afresh
// instead of meeting a record without content.
void release_tree_buffer(tree_rec *tree)
{
    free(tree->buffer);
    tree->buffer = nullptr;
    tree->size = 0;
    tree->object.parsed = 0;
}

void load_tree_or_die(tree_rec *tree)
{
    if (tree_load(tree) < 0)
        fatal_exit("bad tree object %s", hex_from_content_id(tree->object.id));
}

// How far down a directory lies below the tree a walk starts at: levels,
// and the length of its path with its '/'.
struct depth_point {
    size_t depth;
    size_t length;
};

// Where the directory entry of the tree at here lies, the tree itself lying
// at point. Fatal when that is deeper than readers go.
depth_point directory_point(const name_path_link *here, depth_point point, const tree_item &entry)
{
    depth_point below{point.depth + 1, point.length + tree_item_name_length(entry) + 1};
    if (tree_directory_too_deep(below.depth, below.length)) {
        char *base = reach_path_text(here->up, here->name);
        std::string holder = *base ? std::string(base) + "/" : std::string();
        free(base);
        tree_die_too_deep(*entry.id, holder.c_str(), holder.size());
    }
    return below;
}

// What a walk over the entries of a tree does with them: subtree for each
// directory (its record, the link and name of its path and where it lies),
// leaf for every other entry but nested links.
struct entry_steps {
    void (*subtree)(tree_rec *tree, const name_path_link *path, const char *name,
                    depth_point point, void *data);
    void (*leaf)(tree_rec *tree, const name_path_link *here, const tree_item &entry, void *data);
    void *data;
};

// Hands the entries of the loaded tree at path and name, lying at point, to
// the steps, and then gives its buffer back.
void walk_entries(tree_rec *tree, const name_path_link *path, const char *name, depth_point point,
                  const entry_steps &steps)
{
    name_path_link here{path, static_cast<int>(strlen(name)), name};
    tree_reader reader;
    treerd_init(&reader, tree->buffer, tree->size);
    tree_item entry;
    while (treerd_next(&reader, &entry)) {
        if (tree_mode_is_dir(entry.mode))
            steps.subtree(tree_find_or_make(*entry.id), &here, entry.path,
                          directory_point(&here, point, entry), steps.data);
        else if ((entry.mode & tree_mode_type_mask) != tree_mode_nested)
            steps.leaf(tree, &here, entry, steps.data);
    }
    release_tree_buffer(tree);
}

struct visit_context {
    const reach_walk *walk;
    reach_object_fn callback;
    void *data;
};

void visit_blob(const visit_context &context, blob_rec *blob, const name_path_link *path,
                const char *name)
{
    if (!context.walk->visit_blobs)
        return;
    if (!blob)
        fatal_exit("bad blob object");
    if (blob->object.marks & (obj_mark_seen | obj_mark_excluded))
        return;
    blob->object.marks |= obj_mark_seen;
    context.callback(&blob->object, path, name, context.data);
}

void visit_leaf(tree_rec *, const name_path_link *here, const tree_item &entry, void *data)
{
    visit_blob(*static_cast<const visit_context *>(data), blob_find_or_make(*entry.id), here,
               entry.path);
}

// Visits the tree at path and name, lying at point below the walk's top;
// data is the visit_context.
void visit_tree(tree_rec *tree, const name_path_link *path, const char *name, depth_point point,
                void *data)
{
    const auto &context = *static_cast<const visit_context *>(data);
    if (!context.walk->visit_trees)
        return;
    if (!tree)
        fatal_exit("bad tree object");
    if (tree->object.marks & (obj_mark_seen | obj_mark_excluded))
        return;
    load_tree_or_die(tree);
    tree->object.marks |= obj_mark_seen;
    context.callback(&tree->object, path, name, context.data);
    walk_entries(tree, path, name, point, {visit_tree, visit_leaf, data});
}

} // namespace

char *reach_path_text(const name_path_link *path, const char *name)
{
    size_t name_length = strlen(name);
    size_t total = name_length;
    for (const name_path_link *link = path; link; link = link->up)
        if (link->length)
            total += static_cast<size_t>(link->length) + 1;
    char *text = mem_alloc_text(total);
    size_t end = total - name_length;
    memcpy(text + end, name, name_length + 1);
    for (const name_path_link *link = path; link; link = link->up) {
        if (!link->length)
            continue;
        end -= static_cast<size_t>(link->length) + 1;
        memcpy(text + end, link->name, static_cast<size_t>(link->length));
        text[end + static_cast<size_t>(link->length)] = '/';
    }
    return text;
}

void reach_visit_objects(const reach_walk *walk, reach_commit_fn commit_callback,
                         reach_object_fn object_callback, void *data)
{
    object_vector *pending = walk->pending;
    while (commit_rec *commit = walk->next(walk->source)) {
        if (commit->tree)
            obj_vector_append(&commit->tree->object, empty_name, pending);
        commit_callback(commit, data);
    }
    visit_context context{walk, object_callback, data};
    for (uint32_t i = 0; i < pending->count; i++) {
        object_vector_entry &entry = pending->entries[i];
        repo_object *object = entry.item;
        const char *name = entry.name ? entry.name : empty_name;
        if (object->marks & (obj_mark_seen | obj_mark_excluded))
            continue;
        switch (object->type) {
        case obj_type_tag:
            object->marks |= obj_mark_seen;
            object_callback(object, nullptr, name, data);
            break;
        case obj_type_tree:
            visit_tree(reinterpret_cast<tree_rec *>(object), nullptr, name, {}, &context);
            break;
        case obj_type_blob:
            visit_blob(context, reinterpret_cast<blob_rec *>(object), nullptr, name);
            break;
        default:
            fatal_exit("unknown pending object %s (%s)", hex_from_content_id(object->id), name);
        }
    }
    free(pending->entries);
    pending->entries = nullptr;
    pending->count = 0;
    pending->capacity = 0;
}

namespace {

void exclude_leaf(tree_rec *, const name_path_link *, const tree_item &entry, void *)
{
    blob_rec *blob = blob_find_or_make(*entry.id);
    if (blob)
        blob->object.marks |= obj_mark_excluded;
}

// reach_exclude_tree for the tree at path and name, lying at point.
void exclude_tree(tree_rec *tree, const name_path_link *path, const char *name, depth_point point,
                  void *)
{
    if (!tree || (tree->object.marks & obj_mark_excluded))
        return;
    tree->object.marks |= obj_mark_excluded;
    if (!tree->object.parsed && !odb_has_object(tree->object.id))
        return;
    load_tree_or_die(tree);
    walk_entries(tree, path, name, point, {exclude_tree, exclude_leaf, nullptr});
}

void mark_leaf(tree_rec *tree, const name_path_link *, const tree_item &entry, void *)
{
    blob_rec *blob = blob_find_or_make(*entry.id);
    if (!blob)
        fatal_exit("bad blob object %s in tree %s", hex_from_content_id(*entry.id),
                   hex_from_content_id(tree->object.id));
    blob->object.marks |= obj_mark_seen;
}

// reach_mark_tree for the tree at path and name, lying at point.
void mark_tree(tree_rec *tree, const name_path_link *path, const char *name, depth_point point,
               void *)
{
    if (!tree)
        fatal_exit("bad tree object");
    if (tree->object.marks & obj_mark_seen)
        return;
    tree->object.marks |= obj_mark_seen;
    load_tree_or_die(tree);
    walk_entries(tree, path, name, point, {mark_tree, mark_leaf, nullptr});
}

} // namespace

void reach_exclude_tree(tree_rec *tree)
{
    exclude_tree(tree, nullptr, empty_name, {}, nullptr);
}

void reach_mark_edge_trees(commit_chain *list, bool edge_hints,
                           void (*edge)(commit_rec *commit, void *data), void *data)
{
    for (; list; list = list->next) {
        commit_rec *commit = list->item;
        if (commit->object.marks & obj_mark_excluded) {
            reach_exclude_tree(commit->tree);
            continue;
        }
        for (commit_chain *parent = commit->parents; parent; parent = parent->next) {
            commit_rec *item = parent->item;
            if (!(item->object.marks & obj_mark_excluded))
                continue;
            reach_exclude_tree(item->tree);
            if (edge_hints && !(item->object.marks & obj_mark_shown)) {
                item->object.marks |= obj_mark_shown;
                if (edge)
                    edge(item, data);
            }
        }
    }
}

void reach_mark_tree(tree_rec *tree)
{
    mark_tree(tree, nullptr, empty_name, {}, nullptr);
}

void reach_mark_pending(object_vector *pending)
{
    for (uint32_t i = 0; i < pending->count; i++) {
        object_vector_entry &entry = pending->entries[i];
        repo_object *object = entry.item;
        switch (object->type) {
        case obj_type_tag:
            if (object->marks & obj_mark_seen)
                break;
            object->marks |= obj_mark_seen;
            if (tag_load(reinterpret_cast<tag_rec *>(object)) < 0)
                fatal_exit("bad tag object %s", hex_from_content_id(object->id));
            break;
        case obj_type_tree:
            reach_mark_tree(reinterpret_cast<tree_rec *>(object));
            break;
        case obj_type_blob:
            object->marks |= obj_mark_seen;
            break;
        default:
            fatal_exit("unknown pending object %s (%s)", hex_from_content_id(object->id),
                       entry.name ? entry.name : empty_name);
        }
    }
    free(pending->entries);
    pending->entries = nullptr;
    pending->count = 0;
    pending->capacity = 0;
}
