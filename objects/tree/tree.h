// Tree objects: their records, a cursor over one tree's entries, a walk of
// several trees side by side, the lookup of a path in a tree, a visit of a
// tree's entries limited by path patterns, and how deep the readers that
// descend into subtrees go.
//
// A tree object is a sequence of entries, each an octal mode, a space, the
// name (one path component), a NUL and the 20 raw bytes of the entry's id,
// sorted by idx_cmp_tree_order. Entries are decoded in place: a tree_item
// points into the tree's buffer, its name running up to the id, and nothing
// is copied per entry. Tree bytes may come from other repositories, so
// decoding never looks outside the buffer it is given (which needs no
// terminating NUL); corrupt tree data ends the program with status 128,
// and treerd_check_buffer gives the same verdict without dying. Requires
// the object table (objects/records/object_table.h), commit records
// (objects/commit/commit.h), the object store and base/report/report.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"
#include "objects/records/object_table.h"
#include "platform/platform.h"

// Entry modes. Readers look only at the type bits.
constexpr uint32_t tree_mode_type_mask = 0170000;
constexpr uint32_t tree_mode_dir = 0040000;
constexpr uint32_t tree_mode_regular = 0100000;
constexpr uint32_t tree_mode_file = 0100644;
constexpr uint32_t tree_mode_executable = 0100755;
constexpr uint32_t tree_mode_symlink = 0120000;
constexpr uint32_t tree_mode_nested = 0160000;
// The owner-execute bit that makes a regular file executable.
constexpr uint32_t tree_mode_owner_execute = 0100;

inline bool tree_mode_is_dir(uint32_t mode)
{
    return (mode & tree_mode_type_mask) == tree_mode_dir;
}

// Tree-object order: the bytes over the shorter length as unsigned; where
// one name ends, it counts as followed by '/' when its mode is a directory,
// else it sorts first. -1, 0 or 1. The staging index shares this order.
int idx_cmp_tree_order(const char *name1, size_t length1, uint32_t mode1, const char *name2,
                       size_t length2, uint32_t mode2);

// One entry: its id and NUL-terminated name inside the tree's buffer. The
// name's length is the distance from the name to the id less one. An empty
// item (no entry) has null pointers.
struct tree_item {
    const content_id *id;
    const char *path;
    uint32_t mode;
};

// The name's length of an item that is not empty.
inline size_t tree_item_name_length(const tree_item &item)
{
    return static_cast<size_t>(reinterpret_cast<const char *>(item.id) - item.path) - 1;
}

// A cursor over a tree's entries; a remaining size of 0 means exhausted.
// The buffer stays the caller's.
struct tree_reader {
    const unsigned char *position; // the current entry
    tree_item entry;               // the current entry, decoded
    uint32_t size;                 // bytes from position to the end
};

// 0 when every entry of the buffer decodes, -1 (without a message) at the
// first that does not: the check the reader dies on.
int treerd_check_buffer(const void *buffer, uint32_t size);
// Starts the reader on the buffer, decoding the first entry.
void treerd_init(tree_reader *reader, const void *buffer, uint32_t size);
// Moves past the current entry and decodes the next one.
void treerd_advance(tree_reader *reader);
// 0 when exhausted; else 1 with the current entry in *item, and advances.
int treerd_next(tree_reader *reader, tree_item *item);
// Reads the object named by id peeled to a tree and starts the reader on
// it; the caller frees the returned buffer. A null id gives an empty reader
// and a null buffer. Fatal when the object cannot be read as a tree.
void *treerd_init_from_id(tree_reader *reader, const content_id *id);

// ---------------------------------------------------------------------------
// How deep readers go.

// A reader that descends into subtrees goes into a directory only while it
// lies at most tree_depth_limit levels down (a directory of the top tree is
// one level down; the components of a base path count) and its path, with
// its '/', is at most tree_path_limit bytes long, the longest path a staged
// entry can record. The depth bounds the stack a recursive reader takes:
// each level holds a few frames, and 1024 levels fit with room to spare in
// the smallest stack the program runs on (2 MB on Windows), and in the
// 8 MB of the builds with sanitizers, whose frames are several times
// larger; the cached tree of the index goes as deep. The length
// bounds the paths the readers form on the way. No real tree comes near
// either. Trees come from other repositories, so every such reader checks,
// and one meeting a deeper directory refuses the tree with the message
// below. Walks that keep no state per level need no limit.
constexpr size_t tree_depth_limit = 1024;
constexpr size_t tree_path_limit = 4095;

// Whether the directory depth levels down, whose path with its '/' is
// path_length bytes long, is deeper than readers go.
inline bool tree_directory_too_deep(size_t depth, size_t path_length)
{
    return depth > tree_depth_limit || path_length > tree_path_limit;
}

// The number of levels of the directory whose path, with its '/', is the
// length bytes at path: the number of '/' in it.
size_t tree_path_depth(const char *path, size_t length);

// The problem of a tree with a directory deeper than readers go, as the
// messages below and the integrity check word it.
constexpr const char tree_too_deep_text[] = "nests too deeply";

// "tree <id> nests too deeply below <base>": id names the subtree whose
// directory would be too deep, base (base_length bytes) the path of the
// directory that holds it, of which the first 60 bytes are shown. The
// report returns -1; the fatal form exits with status 128.
int tree_report_too_deep(const content_id &id, const char *base, size_t base_length);
VOK_NORETURN void tree_die_too_deep(const content_id &id, const char *base, size_t base_length);

// ---------------------------------------------------------------------------
// Tree records.

// Attaches the buffer (which the record then owns) unless the record is
// parsed already, in which case the buffer stays the caller's. 0.
int tree_set_buffer(tree_rec *tree, void *buffer, uint32_t size);
// Reads the tree's content unless it is parsed: 0, or -1 after an error
// naming the id when it cannot be read or is not a tree.
int tree_load(tree_rec *tree);
// The tree that id names, through commits to their trees and tags to what
// they tag; null for a blob or anything that cannot be read.
tree_rec *tree_peel_from_id(const content_id &id);

// ---------------------------------------------------------------------------
// Walking trees side by side.

struct tree_walk_info;

// Visitor of the parallel walk, called once per name with the number of
// trees, the mask of trees that have an entry of that name, the mask of
// those whose entry is a directory and one item per tree (empty for a tree
// without the name); bit i stands for tree i. Returns the mask of the trees
// whose entries it consumed, or a negative value to fail.
using tree_walk_fn = int64_t (*)(int count, uint32_t mask, uint32_t dir_mask,
                                 const tree_item *items, tree_walk_info *info);

// One level of a walk.
struct tree_walk_info {
    tree_walk_info *parent; // null at the top
    tree_item name;         // the directory this level walks
    size_t prefix_length;   // full path of this level with its '/'; 0 at the top
    size_t depth;           // levels down: 0 at the top, a base's components
    uint32_t conflicts;     // bits a visitor passes down to the next level
    tree_walk_fn visit;
    void *data;             // the visitor's context
    int keep_going;         // remember a negative result and walk on
};

// Largest number of trees one walk takes.
constexpr int tree_walk_max_trees = 32;

// Clears the info and gives it the base path (not copied: it must outlive
// the walk). An empty base or "/" gives no base; otherwise one trailing '/'
// is dropped and the level's parent is a shared empty root.
void treerd_init_walk_info(tree_walk_info *info, const char *base);
// Walks count trees (the readers are copied, not moved) with the info's
// visitor: 0, or the visitor's negative result. Fatal for more than
// tree_walk_max_trees trees.
int treerd_walk_parallel(int count, const tree_reader *readers, tree_walk_info *info);
// The level below info for its entry directory, which a visitor walks next:
// a copy of info with the directory as its name and info as its parent.
// Fatal (the message of tree_die_too_deep) when the directory is deeper
// than readers go (tree_directory_too_deep).
tree_walk_info treerd_walk_level_below(tree_walk_info *info, const tree_item &directory);
// Writes the item's full path: each level's name with a '/', then the
// item's name and a NUL. The buffer holds at least prefix length + name
// length + 1 bytes. Returns the buffer.
char *treerd_build_entry_path(char *buffer, const tree_walk_info *info, const tree_item &item);

// ---------------------------------------------------------------------------
// Paths inside trees.

// Looks the path up in the tree that treeish peels to: 0 with the entry's
// id and canonical mode, or -1 when the tree cannot be read, a component is
// missing or a non-directory is met in the middle. An empty path gives the
// tree's own id and leaves the mode alone; a path that ends in '/' names a
// directory.
int tree_find_path_entry(const content_id &treeish, const char *path, content_id *out_id,
                         uint32_t *out_mode);

// Visitor of tree_visit_entries: 0 next entry, 1 descend into this entry,
// any other value stops the visit with failure.
using tree_visit_fn = int (*)(const content_id &id, const char *base, size_t base_length,
                              const char *name, uint32_t mode, int stage, void *data);

// Visits the tree's entries below base (base_length bytes), limited by the
// null-terminated pattern list when it is given; descending into a nested
// link visits the tree of its commit, which must be readable (fatal
// otherwise). 0, or -1 when a tree cannot be loaded, a directory is deeper
// than readers go (tree_report_too_deep) or the visitor fails.
int tree_visit_entries(tree_rec *tree, const char *base, size_t base_length, int stage,
                       const char *const *patterns, tree_visit_fn visit, void *data);
