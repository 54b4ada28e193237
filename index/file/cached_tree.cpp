// The cached tree's nodes: lookup, invalidation, the "TREE" extension, and
// priming from a tree object.
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "index/file/cached_tree.h"
#include "index/file/path_rule.h"
#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

// The node may be null, which ctree_release accepts. The two functions call each other and so free
// a whole subtree, one level of recursion per directory level.
void free_child(cached_tree_child *child)
{
    ctree_release(&child->node);
    free(child);
}

// Keeps the array dense and sorted; its capacity is not reduced.
void remove_child_at(cached_tree_node *node, int position)
{
    free_child(node->children[position]);
    // Lowered before the move so that it gives the number of pointers behind the gap. Removing
    // position 1 of 3 leaves a count of 2, and 2 - 1 = 1 pointer moves down.
    node->child_count--;
    memmove(node->children + position, node->children + position + 1,
            static_cast<size_t>(node->child_count - position) * sizeof(cached_tree_child *));
}

// By name length first, then the bytes.
int child_order(const cached_tree_child *child, const char *name, size_t length)
{
    size_t child_length = static_cast<size_t>(child->name_length);
    // A shorter name sorts first whatever its bytes: "b" comes before "aa". This is not the order
    // of index entries or tree objects.
    if (child_length != length)
        return child_length < length ? -1 : 1;
    // The lengths are equal here, so 0 means the same name.
    return memcmp(child->name, name, length);
}

} // namespace

cached_tree_node *ctree_node_new()
{
    // Zeroed memory gives an empty child array with capacity 0, which the first insertion grows.
    auto *node = static_cast<cached_tree_node *>(mem_alloc_zeroed(1, sizeof(cached_tree_node)));
    // Zero would claim a valid, empty directory with an all-zero id; -1 keeps the id from being
    // used until somebody fills it in.
    node->entry_count = -1;
    return node;
}

// Takes the address of the pointer so that the owner cannot keep a dangling one. An empty slot is
// fine, which lets error paths and replacements call it without a test.
void ctree_release(cached_tree_node **slot)
{
    cached_tree_node *node = *slot;
    if (!node)
        return;
    for (int i = 0; i < node->child_count; i++)
        free_child(node->children[i]);
    free(node->children);
    free(node);
    *slot = nullptr;
}

// A binary search that relies on the children being sorted by child_order. A miss is coded as -low
// - 1, so that insertion at 0 gives -1 and cannot be mistaken for a hit at 0; insertion at 2 gives
// -3.
int ctree_find_child_pos(const cached_tree_node *node, const char *name, size_t length)
{
    int low = 0;
    int high = node->child_count;
    while (low < high) {
        int middle = low + (high - low) / 2;
        int order = child_order(node->children[middle], name, length);
        if (!order)
            return middle;
        if (order > 0)
            high = middle;
        else
            low = middle + 1;
    }
    return -low - 1;
}

cached_tree_child *ctree_child(cached_tree_node *node, const char *name, size_t length,
                               int create)
{
    int position = ctree_find_child_pos(node, name, length);
    if (position >= 0)
        return node->children[position];
    if (!create)
        return nullptr;
    // Undoes the coding of a miss: -3 becomes insert position 2.
    position = -position - 1;
    // The name is stored in the same block as the record, with one byte more for the NUL. Zeroing
    // supplies that NUL and a null node, by which callers recognise a record that has just been
    // made.
    auto *child = static_cast<cached_tree_child *>(
        mem_alloc_zeroed(1, offsetof(cached_tree_child, name) + length + 1));
    memcpy(child->name, name, length);
    child->name_length = static_cast<int>(length);
    // Must come before the shift, which writes one slot past the current last child.
    mem_grow_array(node->children, static_cast<size_t>(node->child_count) + 1,
                   node->child_capacity);
    // The ranges overlap, hence memmove. Only pointers move, so child records held elsewhere stay
    // valid when siblings are inserted.
    memmove(node->children + position + 1, node->children + position,
            static_cast<size_t>(node->child_count - position) * sizeof(cached_tree_child *));
    node->children[position] = child;
    node->child_count++;
    return child;
}

cached_tree_child *ctree_child_make(cached_tree_node *node, const char *name)
{
    return ctree_child(node, name, strlen(name), 1);
}

namespace {

cached_tree_node *find_path_bytes(cached_tree_node *node, const char *path, size_t length)
{
    const char *end = path + length;
    while (node) {
        // Skips runs of slashes as well as leading and trailing ones: "a//b/" visits "a" and "b",
        // then reaches the end and returns the node of "b".
        while (path < end && *path == '/')
            path++;
        if (path == end)
            return node;
        // The search is bounded by the given length rather than by a NUL.
        const char *slash = static_cast<const char *>(memchr(path, '/', end - path));
        const char *stop = slash ? slash : end;
        cached_tree_child *child = ctree_child(node, path, stop - path, 0);
        if (!child)
            return nullptr;
        // A record without a node ends the loop, and the path counts as not found.
        node = child->node;
        path = stop;
    }
    return nullptr;
}

} // namespace

cached_tree_node *ctree_find_path(cached_tree_node *node, const char *path)
{
    return find_path_bytes(node, path, strlen(path));
}

// Walks down one component at a time and marks each node before looking further, so the
// directories above a change are stale even where the path leaves the cached tree. For "a/c" the
// root and "a" get -1 and the record "c" is removed from "a". Slashes are not collapsed here as in
// find_path_bytes, so the path has to be in the plain form of an index entry.
void ctree_mark_path_stale(cached_tree_node *node, const char *path)
{
    while (node) {
        node->entry_count = -1;
        const char *slash = strchr(path, '/');
        if (!slash) {
            // The last component normally names a file, which has no record here. If there is one,
            // a directory of that name was cached, and its subtree no longer describes the
            // entries.
            int position = ctree_find_child_pos(node, path, strlen(path));
            if (position >= 0)
                remove_child_at(node, position);
            return;
        }
        cached_tree_child *child = ctree_child(node, path, static_cast<size_t>(slash - path), 0);
        // Nothing is cached below this point, so nothing is left to mark.
        if (!child)
            return;
        node = child->node;
        path = slash + 1;
    }
}

// ---------------------------------------------------------------------------
// The "TREE" extension.

namespace {

void serialize_node(text_buf *out, const cached_tree_node *node, const char *name, size_t length)
{
    // The child count precedes the children in the output, so it is taken in a first pass. Records
    // without a node are left out of both the count and the output; the two must agree or the data
    // could not be parsed.
    int with_nodes = 0;
    for (int i = 0; i < node->child_count; i++) {
        const cached_tree_child *child = node->children[i];
        // Equal names are caught too, because the test is >= 0. Writing wrongly ordered children
        // would hide a broken invariant on which the binary search depends, so the program stops.
        if (i && child_order(node->children[i - 1], child->name,
                             static_cast<size_t>(child->name_length)) >= 0)
            fatal_exit("cached tree children out of order at '%s'", child->name);
        if (child->node)
            with_nodes++;
    }
    tbuf_append(out, name, length);
    tbuf_append_byte(out, '\0');
    tbuf_printf(out, "%d %d\n", node->entry_count < 0 ? -1 : node->entry_count, with_nodes);
    // The parser decides by the sign of the count whether an id follows, so the id is written
    // under the same condition.
    if (node->entry_count >= 0)
        tbuf_append(out, node->id.hash, content_id_size);
    for (int i = 0; i < node->child_count; i++) {
        const cached_tree_child *child = node->children[i];
        if (child->node)
            serialize_node(out, child->node, child->name, static_cast<size_t>(child->name_length));
    }
}

// One cursor is shared by the whole recursion: each node leaves it just behind its own data, where
// the next sibling or parent continues. It never passes end.
struct parse_cursor {
    const char *at;
    const char *end;
};

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A signed decimal number as the C library reads one (leading white space,
// an optional sign), within the data: false when no digits follow.
bool parse_number(parse_cursor *cursor, long long *value)
{
    // Works on a local position, so a failed read leaves the cursor where it was.
    const char *at = cursor->at;
    while (at < cursor->end && is_space(*at))
        at++;
    bool negative = false;
    if (at < cursor->end && (*at == '+' || *at == '-'))
        negative = *at++ == '-';
    const char *digits = at;
    long long number = 0;
    while (at < cursor->end && *at >= '0' && *at <= '9') {
        // Stops adding digits once the number reaches 2^40, so a long run of digits cannot
        // overflow. The value kept is still far above INT32_MAX, and parse_node refuses it.
        if (number < (1LL << 40))
            number = number * 10 + (*at - '0');
        at++;
    }
    if (at == digits)
        return false;
    *value = negative ? -number : number;
    cursor->at = at;
    return true;
}

// Result of parse_node besides a node: the data is damaged (a node with
// two children of one name included).
constexpr int parse_damaged = -1;

int parse_node(parse_cursor *cursor, int depth, cached_tree_node **out, const char **name,
               size_t *name_length)
{
    // The name is not copied: the result points into the extension data and is valid as long as
    // that data is.
    const char *nul =
        static_cast<const char *>(memchr(cursor->at, '\0', cursor->end - cursor->at));
    if (!nul)
        return parse_damaged;
    *name = cursor->at;
    *name_length = static_cast<size_t>(nul - cursor->at);
    cursor->at = nul + 1;

    long long entries;
    long long children;
    if (!parse_number(cursor, &entries) || !parse_number(cursor, &children))
        return parse_damaged;
    // Checked before the casts to int. Negative values pass: a negative entry count means a stale
    // node without an id, and a negative child count reads no children.
    if (entries > INT32_MAX || children > INT32_MAX)
        return parse_damaged;
    // Anything behind the two numbers is skipped up to a newline or a NUL, either of which ends
    // the line.
    while (cursor->at < cursor->end && *cursor->at != '\0' && *cursor->at != '\n')
        cursor->at++;
    if (cursor->at == cursor->end)
        return parse_damaged;
    cursor->at++;

    // Made after the header has been accepted, so the returns above have nothing to free.
    cached_tree_node *node = ctree_node_new();
    if (entries >= 0) {
        if (cursor->end - cursor->at < static_cast<ptrdiff_t>(content_id_size)) {
            ctree_release(&node);
            return parse_damaged;
        }
        node->entry_count = static_cast<int>(entries);
        memcpy(node->id.hash, cursor->at, content_id_size);
        cursor->at += content_id_size;
    }
    // Nesting deeper than tree readers go is taken as damage: the parser
    // recurses once per level.
    if (children > 0 && static_cast<size_t>(depth) >= tree_depth_limit) {
        ctree_release(&node);
        return parse_damaged;
    }
    // The count comes from the data but cannot cause a long empty run: each child needs bytes of
    // its own, and the first one missing ends the parse.
    for (long long i = 0; i < children; i++) {
        cached_tree_node *sub = nullptr;
        const char *sub_name;
        size_t sub_length;
        int result = parse_node(cursor, depth + 1, &sub, &sub_name, &sub_length);
        if (result) {
            // The failed call has set no sub node, so releasing this node with the children
            // attached so far frees everything.
            ctree_release(&node);
            return result;
        }
        // Inserted at its sorted place, so the tree is searchable even if the data lists the
        // children in another order.
        cached_tree_child *child = ctree_child(node, sub_name, sub_length, 1);
        // A record that has a node already was filled by an earlier child of the same name. The
        // new sub node is not attached yet and needs its own release.
        if (child->node) {
            ctree_release(&sub);
            ctree_release(&node);
            return parse_damaged;
        }
        child->node = sub;
    }
    *out = node;
    return 0;
}

} // namespace

void ctree_serialize(text_buf *out, const cached_tree_node *root)
{
    if (root)
        serialize_node(out, root, "", 0);
}

cached_tree_node *ctree_parse(const char *data, size_t size)
{
    // The root has an empty name, so its data has to begin with the NUL that ends it.
    if (!size || data[0] != '\0')
        return nullptr;
    parse_cursor cursor{data, data + size};
    cached_tree_node *root = nullptr;
    const char *name;
    size_t length;
    // A directory listed twice is damage like any other: the extension is
    // dropped and rebuilt from the entries, never trusted.
    int result = parse_node(&cursor, 0, &root, &name, &length);
    return result ? nullptr : root;
}

// ---------------------------------------------------------------------------
// Priming from a tree object, and the walks of tree unpacking.

namespace {

// Returns the number of entries below the tree, or -1 if any part could not be primed. The id is
// set at once but the count stays -1 until everything succeeded, so a node left half done is
// stale. A tree of one file and a directory of three entries gives 4.
int prime_node(cached_tree_node *node, tree_rec *tree)
{
    node->id = tree->object.id;
    if (tree_load(tree))
        return -1;
    tree_reader reader;
    treerd_init(&reader, tree->buffer, tree->size);
    tree_item item;
    int count = 0;
    int failed = 0;
    while (treerd_next(&reader, &item)) {
        if (!tree_mode_is_dir(item.mode)) {
            count++;
            continue;
        }
        // A directory no index entry can lie below gets no node; the
        // directories holding it stay stale.
        size_t name_length = tree_item_name_length(item);
        if (!idx_path_component_is_valid(item.path, name_length)) {
            // The loop goes on after a failure, so that usable sibling directories still get valid
            // nodes.
            failed = 1;
            continue;
        }
        cached_tree_child *child = ctree_child(node, item.path, name_length, 1);
        // A tree that lists one name twice would otherwise leak the node made for the first.
        ctree_release(&child->node);
        child->node = ctree_node_new();
        int sub = prime_node(child->node, tree_find_or_make(*item.id));
        if (sub < 0)
            failed = 1;
        else
            count += sub;
    }
    if (failed)
        return -1;
    node->entry_count = count;
    return count;
}

} // namespace

void ctree_prime_from_tree(cached_tree_node **slot, tree_rec *tree)
{
    // The result of priming is not needed: on failure the slot still holds a node, with count -1.
    ctree_release(slot);
    *slot = ctree_node_new();
    prime_node(*slot, tree);
}

// Resolves the parent levels first and then looks up this level's name below them. A level without
// parent, prefix or name is the top of the walk and stands for the root.
cached_tree_node *ctree_find_traversal(cached_tree_node *root, const tree_walk_info *info)
{
    if (!root || !info->parent || !info->prefix_length || !info->name.path)
        return root;
    cached_tree_node *node = ctree_find_traversal(root, info->parent);
    if (!node)
        return nullptr;
    // The top level of a walk with a base holds the whole base, '/' and all.
    return find_path_bytes(node, info->name.path, tree_item_name_length(info->name));
}

int ctree_matches_traversal(cached_tree_node *root, const tree_item &item,
                            const tree_walk_info *info)
{
    cached_tree_node *node = ctree_find_traversal(root, info);
    if (!node)
        return 0;
    cached_tree_child *child = ctree_child(node, item.path, tree_item_name_length(item), 0);
    // Neither a stale node (-1) nor an empty one (0) may answer, so a non-zero result is always a
    // number of entries that stand for exactly the item's tree.
    if (!child || !child->node || child->node->entry_count <= 0 ||
        content_id_compare(child->node->id, *item.id))
        return 0;
    return child->node->entry_count;
}
