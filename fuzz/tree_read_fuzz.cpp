// Fuzz target: the tree reader and the parallel walk on any bytes.
//
// The input is a 2-byte little-endian length, the first tree's bytes (cut
// short when the input ends first) and then the second tree's bytes. Each
// tree is copied into a block of exactly its size, so that any look past
// its end is a look outside the block. The reader must hand out entries
// that lie inside the block, with non-empty names ending in a NUL just
// before the id, and must consume the block exactly; or it must die, and
// it dies exactly when treerd_check_buffer refuses the bytes. When both
// trees read, they are walked side by side, once with every entry consumed
// at each step and once with only the lowest tree's: either way every entry
// is consumed exactly once, and the entry paths carry the walk's base.
//
// Corrupt tree data is fatal by design (status 128). So that a corrupt
// input ends only its own run, the target installs a fatal routine that
// long-jumps back. Decoding allocates nothing and no object with a
// destructor lives between the jump's two ends; the walk, which allocates,
// only runs on trees that the check accepted.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/report/report.h"
#include "fuzz/fatal_jump.h"
#include "objects/tree/tree.h"

namespace {

struct tree_copy {
    unsigned char *bytes;
    uint32_t size;
    uint32_t entries; // counted by the reader
};

void check_item(const tree_copy &tree, const tree_item &item)
{
    const char *start = reinterpret_cast<const char *>(tree.bytes);
    const char *end = start + tree.size;
    const char *id = reinterpret_cast<const char *>(item.id);
    if (item.path <= start || id <= item.path || id + content_id_size > end)
        abort();
    size_t length = tree_item_name_length(item);
    if (!length || item.path[length] != '\0' || memchr(item.path, '\0', length))
        abort();
}

// Reads every entry: 1 when the reader got through, 0 when it died.
int read_checked(tree_copy *tree)
{
    static tree_reader reader;
    static tree_item previous;
    tree->entries = 0;
    previous = tree_item{};
    fatal_set_handler(fatal_jump_back);
    int read = 0;
    if (!setjmp(fatal_jump_target)) {
        treerd_init(&reader, tree->bytes, tree->size);
        tree_item item;
        while (treerd_next(&reader, &item)) {
            check_item(*tree, item);
            if (previous.path) {
                size_t a = tree_item_name_length(previous);
                size_t b = tree_item_name_length(item);
                if (idx_cmp_tree_order(previous.path, a, previous.mode, item.path, b, item.mode) !=
                    -idx_cmp_tree_order(item.path, b, item.mode, previous.path, a, previous.mode))
                    abort();
            }
            previous = item;
            tree->entries++;
        }
        if (reader.position != tree->bytes + tree->size)
            abort();
        read = 1;
    }
    fatal_set_handler(fatal_default_handler);
    return read;
}

struct walk_check {
    const tree_copy *trees;
    uint32_t consumed[2];
    bool lowest_only;
};

const char walk_base[] = "base/";

int64_t check_step(int count, uint32_t mask, uint32_t dir_mask, const tree_item *items,
                   tree_walk_info *info)
{
    auto *check = static_cast<walk_check *>(info->data);
    if (!mask || (mask >> count) || (dir_mask & ~mask))
        abort();
    const tree_item *named = nullptr;
    for (int i = 0; i < count; i++) {
        if (!(mask & (1u << i))) {
            if (items[i].path)
                abort();
            continue;
        }
        check_item(check->trees[i], items[i]);
        if (tree_mode_is_dir(items[i].mode) != bool(dir_mask & (1u << i)))
            abort();
        size_t length = tree_item_name_length(items[i]);
        if (named && (length != tree_item_name_length(*named) ||
                      memcmp(items[i].path, named->path, length)))
            abort();
        named = &items[i];

        char path[sizeof walk_base + 65536];
        treerd_build_entry_path(path, info, items[i]);
        if (memcmp(path, walk_base, sizeof walk_base - 1) ||
            memcmp(path + sizeof walk_base - 1, items[i].path, length + 1))
            abort();
    }
    uint32_t consumed = check->lowest_only ? mask & (~mask + 1) : mask;
    for (int i = 0; i < count; i++)
        if (consumed & (1u << i))
            check->consumed[i]++;
    return consumed;
}

void walk_checked(const tree_copy *trees, bool lowest_only)
{
    tree_reader readers[2];
    for (int i = 0; i < 2; i++)
        treerd_init(&readers[i], trees[i].bytes, trees[i].size);
    walk_check check{trees, {0, 0}, lowest_only};
    tree_walk_info info;
    treerd_init_walk_info(&info, walk_base);
    info.visit = check_step;
    info.data = &check;
    if (treerd_walk_parallel(2, readers, &info))
        abort();
    for (int i = 0; i < 2; i++)
        if (check.consumed[i] != trees[i].entries)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    size_t first_size = data[0] | static_cast<size_t>(data[1]) << 8;
    data += 2;
    size -= 2;
    if (first_size > size)
        first_size = size;

    tree_copy trees[2];
    trees[0] = {static_cast<unsigned char *>(malloc(first_size ? first_size : 1)),
                static_cast<uint32_t>(first_size), 0};
    trees[1] = {static_cast<unsigned char *>(malloc(size - first_size ? size - first_size : 1)),
                static_cast<uint32_t>(size - first_size), 0};
    memcpy(trees[0].bytes, data, trees[0].size);
    memcpy(trees[1].bytes, data + first_size, trees[1].size);

    bool all_read = true;
    for (tree_copy &tree : trees) {
        int accepted = treerd_check_buffer(tree.bytes, tree.size) == 0;
        int read = read_checked(&tree);
        if (accepted != read)
            abort();
        all_read = all_read && read;
    }
    if (all_read) {
        walk_checked(trees, false);
        walk_checked(trees, true);
    }
    free(trees[0].bytes);
    free(trees[1].bytes);
    return 0;
}
