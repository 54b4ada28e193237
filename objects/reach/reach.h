// Object-list traversal and reachability marking over trees, blobs and tags.
//
// A commit walk yields commits; these routines carry it on to every tree,
// blob and tag those commits reach, or that were named beside them. The
// traversal asks its source for commits one at a time, queues each commit's
// tree as a pending object, reports the commit, and then reports every
// pending tag, tree and blob not seen before, descending into trees (nested
// repository links are skipped) with the chain of directory names above
// each object, so that a callback can form its path. Reachability marking
// only paints the seen mark on everything below the given trees, creating a
// record for every blob met. Trees are read one at a time and their buffers
// released once visited, so memory stays bounded by the depth of a tree.
// Missing or unreadable trees and tags end the program (status 128), and
// so does a directory deeper than readers go (tree_directory_too_deep,
// counted from the tree each walk starts at).
//
// The commit walk (history/walk/walk.h) drives these through a source
// record; reference roots, the staging index and reference logs are
// gathered above this layer (history/reach/reach_roots.h). Requires the
// object table (objects/records/object_table.h), commits, trees, tags and
// the object store.
#pragma once

#include <cstddef>

#include "objects/records/object_table.h"

// The chain of directory names above an object, innermost first.
struct name_path_link {
    const name_path_link *up;
    int length;
    const char *name;
};

using reach_commit_fn = void (*)(commit_rec *commit, void *data);
using reach_object_fn = void (*)(repo_object *object, const name_path_link *path,
                                 const char *name, void *data);
// The next commit of the walk behind source, or null at its end.
using reach_next_fn = commit_rec *(*)(void *source);

// What a traversal walks: the commit source, the pending objects (named
// beside the commits; consumed) and which kinds are visited.
struct reach_walk {
    reach_next_fn next;
    void *source;
    object_vector *pending;
    bool visit_trees;
    bool visit_blobs;
};

// A new text: the names of path from the outermost to the innermost, each
// followed by '/', then name; empty components are left out.
char *reach_path_text(const name_path_link *path, const char *name);

// Reports every commit of the walk (its tree queued first), then every
// pending tag, tree and blob that is neither seen nor excluded, and
// everything below the trees, each once. Empties the pending vector.
void reach_visit_objects(const reach_walk *walk, reach_commit_fn commit_callback,
                         reach_object_fn object_callback, void *data);

// Marks the tree and everything below it excluded; stops at null or at a
// tree excluded already. Nothing more for a tree the store does not hold.
void reach_exclude_tree(tree_rec *tree);

// For each commit of list: an excluded commit's tree is excluded; otherwise
// the trees of its excluded parents are, and with edge_hints each such
// parent not yet shown is marked shown and handed to edge (when given).
void reach_mark_edge_trees(commit_chain *list, bool edge_hints,
                           void (*edge)(commit_rec *commit, void *data), void *data);

// Marks the tree and everything below it seen (blob records are made as
// needed); a tree seen already is passed over.
void reach_mark_tree(tree_rec *tree);

// The pending objects after a marking walk: tags are marked seen and read
// (so that their targets get records), trees marked, blobs marked seen.
// Fatal for any other kind. Empties the vector.
void reach_mark_pending(object_vector *pending);
