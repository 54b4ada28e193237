// The cached tree: the tree ids of the index's directories.
//
// For each directory of the staging index a cached_tree_node remembers how
// many index entries lie below it and the id of the tree object they form;
// an entry count of -1 marks a node whose id is stale. Every change of an
// entry marks the nodes on its path stale; updating the tree hashes (and
// writes) only the stale directories. The tree travels in the index file as
// the "TREE" extension: the nodes in pre-order, each its name and a NUL,
// "<entry count> <child count>\n", and the 20-byte id when the count is not
// negative. Damaged extension data (a directory listed twice included) is
// dropped, never trusted; priming gives no node to a directory whose name
// the path rule refuses. Requires the staging index
// (index/file/staging_index.h) and its path rule, the object store, the tree
// reader (objects/tree/tree.h), base/text/text_buf.h, base/files/lock_file.h
// and base/report/report.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"

struct staged_entry;
struct text_buf;
struct tree_rec;
struct tree_item;
struct tree_walk_info;
struct cached_tree_child;

struct cached_tree_node {
    int entry_count;  // entries below this directory; -1: the id is stale
    content_id id;    // the directory's tree, when entry_count >= 0
    int child_count;
    size_t child_capacity;
    cached_tree_child **children; // by name length, then the name's bytes
};

struct cached_tree_child {
    cached_tree_node *node; // or null
    int name_length;
    int used;               // work mark of an update
    char name[];            // NUL-terminated
};

// Flag bits of ctree_write_index_tree.
constexpr int ctree_missing_ok = 1;
constexpr int ctree_drop_first = 2;

// Results of ctree_write_index_tree.
constexpr int ctree_error_unreadable = -1;
constexpr int ctree_error_build = -2;
constexpr int ctree_error_prefix = -3;

// A new node with entry count -1.
cached_tree_node *ctree_node_new();
// Frees the node in *slot with all its children and clears the slot.
void ctree_release(cached_tree_node **slot);

// Position of the child of that name (length bytes), or -(insert position)-1.
int ctree_find_child_pos(const cached_tree_node *node, const char *name, size_t length);
// The child record of that name; with create set a missing one is made
// (without a node). Null when absent and not created.
cached_tree_child *ctree_child(cached_tree_node *node, const char *name, size_t length,
                               int create);
// ctree_child with create set, for a NUL-terminated name.
cached_tree_child *ctree_child_make(cached_tree_node *node, const char *name);
// The node of the directory path (components split at '/', repeated '/'
// counting as one; an empty path is the node itself), or null.
cached_tree_node *ctree_find_path(cached_tree_node *node, const char *path);

// Marks the nodes on the path stale and drops the subtree named by its last
// component.
void ctree_mark_path_stale(cached_tree_node *node, const char *path);
// 1 when the root node and the nodes of all the directories of the entries
// (count of them, in index order) can be trusted: each is valid, its entry
// count agrees with the entries, its id names a tree of the object store,
// and no node stands for a directory the entries lack; 0 also for no node.
int ctree_all_valid(const cached_tree_node *node, staged_entry *const *entries, int count);
// Checks the entries (no conflict stages, placeholders or paths that are
// both a file and a directory) and updates every node that cannot be
// trusted as ctree_all_valid tells, with the nodes above it, writing their
// tree objects unless dry_run is set. 0, or negative after reports.
int ctree_rebuild(cached_tree_node *root, staged_entry *const *entries, int count,
                  int missing_ok, int dry_run);
// Writes the default index's trees under the index lock and gives the id of
// the root tree, or of the tree of prefix when one is given. 0 or one of the
// ctree_error_ results.
int ctree_write_index_tree(content_id *out, int flags, const char *prefix);
// Replaces the tree in *slot with one made from the tree object.
void ctree_prime_from_tree(cached_tree_node **slot, tree_rec *tree);

// The node of the directory a walk level stands for, or null.
cached_tree_node *ctree_find_traversal(cached_tree_node *root, const tree_walk_info *info);
// The entry count of the item's directory below the walk level when its
// node is valid with entries and has the item's id, else 0.
int ctree_matches_traversal(cached_tree_node *root, const tree_item &item,
                            const tree_walk_info *info);

// Appends the "TREE" extension data of the tree.
void ctree_serialize(text_buf *out, const cached_tree_node *root);
// The tree in "TREE" extension data, or null when the data is damaged.
cached_tree_node *ctree_parse(const char *data, size_t size);
