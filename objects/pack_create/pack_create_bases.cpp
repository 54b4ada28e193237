// Preferred bases: objects the receiver already has, found by path in the
// trees it offered, so that objects of the same path can be sent as deltas
// against them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "objects/pack_create/pack_create.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

// Finds objects the receiver already has by walking a path through the trees it offered, and adds
// them to the table as preferred bases. Offered trees are first collected in a list; each new path
// is then followed through every tree in it, one component at a time, with add_bases_in_tree and
// descend calling each other. Subtrees read on the way stay in a cache in the run, where a
// reference count protects those still being walked. Paths must be looked up before the reuse
// check links the entries, since a lookup may add to the table.
constexpr int cache_probe_limit = 8;

void add_bases_in_tree(packgen_run *run, tree_reader *reader, const char *path,
                       size_t component_length, const char *full_name);

size_t component_length_of(const char *path)
{
    // A newline ends a path just as NUL does; "lib/a.c" gives 3, and an empty path 0.
    size_t length = 0;
    while (path[length] && path[length] != '\n' && path[length] != '/')
        length++;
    return length;
}

// Descends into the subtree id with the rest of the path, reading it
// through the subtree cache.
void descend(packgen_run *run, const content_id &id, const char *rest, const char *full_name)
{
    packgen_tree_cache_slot *chosen = nullptr;
    packgen_tree_cache_slot *hit = nullptr;
    packgen_tree_cache_slot *unreferenced = nullptr;
    size_t start = id.hash[0];
    for (int probe = 0; probe < cache_probe_limit; probe++) {
        // The first id byte picks the start and probing wraps: 250 tries slots 250 to 255, then 0
        // and 1.
        packgen_tree_cache_slot *slot =
            &run->tree_cache[(start + static_cast<size_t>(probe)) % packgen_tree_cache_size];
        if (slot->data && !memcmp(slot->id.hash, id.hash, content_id_size)) {
            hit = slot;
            break;
        }
        // Slots are emptied only all together, on release, so the id cannot lie beyond an empty
        // one.
        if (!slot->data) {
            chosen = slot;
            break;
        }
        // A slot with references is being read by a caller further up the recursion; replacing its
        // data would pull the tree from under that reader.
        if (!slot->references && !unreferenced)
            unreferenced = slot;
    }
    packgen_tree_cache_slot temporary{};
    packgen_tree_cache_slot *slot = hit;
    if (hit) {
        hit->references++;
    } else {
        if (!chosen)
            chosen = unreferenced;
        int type = 0;
        unsigned long size = 0;
        // Read before any slot is touched, so a failed read leaves the cache as it was.
        void *data = odb_read_object(id, &type, &size, nullptr);
        if (!data)
            return;
        if (type != obj_type_tree || size > UINT32_MAX) {
            free(data);
            return;
        }
        // When all eight slots are in use, the tree lives in the local slot for this call only and
        // is freed at the end.
        slot = chosen ? chosen : &temporary;
        free(slot->data);
        slot->id = id;
        slot->data = data;
        slot->size = size;
        slot->references = 1;
        slot->temporary = chosen ? 0 : 1;
    }
    tree_reader sub;
    treerd_init(&sub, slot->data, static_cast<uint32_t>(slot->size));
    add_bases_in_tree(run, &sub, rest, component_length_of(rest), full_name);
    if (slot == &temporary)
        free(temporary.data);
    else
        slot->references--;
}

void add_bases_in_tree(packgen_run *run, tree_reader *reader, const char *path,
                       size_t component_length, const char *full_name)
{
    tree_item item;
    while (treerd_next(reader, &item)) {
        if ((item.mode & tree_mode_type_mask) == tree_mode_nested)
            continue;
        if (tree_item_name_length(item) != component_length)
            continue;
        int order = memcmp(item.path, path, component_length);
        if (order < 0)
            continue;
        // Tree items come in name order, so among names of equal length a greater one means the
        // wanted name is absent.
        if (order > 0)
            return;
        char next = path[component_length];
        if (!next || next == '\n') {
            // The full path is passed, not the component, so that the base gets the same name hash
            // as an object sent from that path and sorts next to it.
            packgen_add_entry(run, *item.id, tree_mode_is_dir(item.mode) ? obj_type_tree
                                                                         : obj_type_blob,
                              full_name, 1);
            return;
        }
        if (tree_mode_is_dir(item.mode)) {
            const char *rest = path + component_length;
            while (*rest == '/')
                rest++;
            descend(run, *item.id, rest, full_name);
        }
        return;
    }
}

} // namespace

void packgen_add_base_tree(packgen_run *run, const content_id &id)
{
    // Every offer counts, even one that cannot be read or repeats a tree: with a window of 10, the
    // eleventh is ignored whatever became of the first ten.
    if (run->base_trees_offered++ >= run->settings.window)
        return;
    unsigned long size = 0;
    content_id tree_id;
    void *data = odb_read_peeled_as(id, odb_type_word(obj_type_tree), &size, &tree_id);
    if (!data)
        return;
    // Compares the ids of the trees, not the ids offered, as two commits may share one tree.
    for (packgen_base_tree *tree = run->base_trees; tree; tree = tree->next) {
        if (!memcmp(tree->id.hash, tree_id.hash, content_id_size)) {
            free(data);
            return;
        }
    }
    auto *tree = static_cast<packgen_base_tree *>(mem_alloc(sizeof(packgen_base_tree)));
    tree->next = run->base_trees;
    tree->id = tree_id;
    tree->data = data;
    tree->size = size;
    run->base_trees = tree;
}

void packgen_add_bases_for_path(packgen_run *run, const char *path)
{
    if (!run->base_trees_offered)
        return;
    uint32_t hash = packgen_name_hash(path);
    // The list is descending, so this finds the first element not above the hash: in 9, 5, 2 the
    // hash 4 stops at 2 and is inserted before it.
    auto at = std::lower_bound(run->path_hashes.begin(), run->path_hashes.end(), hash,
                               [](uint32_t element, uint32_t value) { return element > value; });
    if (at != run->path_hashes.end() && *at == hash)
        return;
    run->path_hashes.insert(at, hash);

    size_t length = component_length_of(path);
    for (packgen_base_tree *tree = run->base_trees; tree; tree = tree->next) {
        // An empty path means the root, so the offered trees themselves become bases; no name
        // hashes to 0, as an empty one does.
        if (!length) {
            packgen_add_entry(run, tree->id, obj_type_tree, nullptr, 1);
            continue;
        }
        if (tree->size > UINT32_MAX)
            continue;
        tree_reader reader;
        treerd_init(&reader, tree->data, static_cast<uint32_t>(tree->size));
        add_bases_in_tree(run, &reader, path, length, path);
    }
}

void packgen_release_bases(packgen_run *run)
{
    while (packgen_base_tree *tree = run->base_trees) {
        run->base_trees = tree->next;
        free(tree->data);
        free(tree);
    }
    // Resetting the slots as well as freeing them keeps later probes from matching freed data and
    // makes a second release harmless.
    for (packgen_tree_cache_slot &slot : run->tree_cache) {
        free(slot.data);
        slot = packgen_tree_cache_slot{};
    }
    run->path_hashes.clear();
    run->path_hashes.shrink_to_fit();
}
