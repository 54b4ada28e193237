// Walking several trees side by side, one name at a time, and the full
// paths of the entries a walk hands out.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/tree/tree.h"

namespace {

// A name pointer of an entry consumed before the cursor reached it.
struct skip_node {
    const char *name;
    skip_node *next;
};

// One tree of a walk: its cursor and the entries it must pass over.
struct tree_walk_slot {
    tree_reader reader;
    skip_node *skip;
};

const char empty_name[] = "";

// The level above a walk that starts with a base path.
tree_walk_info root_info;

bool on_skip_list(const tree_walk_slot &slot, const char *name)
{
    for (const skip_node *node = slot.skip; node; node = node->next)
        if (node->name == name)
            return true;
    return false;
}

// Moves the cursor past entries consumed earlier, dropping their nodes.
void pass_skipped(tree_walk_slot *slot)
{
    while (slot->reader.size) {
        skip_node **link = &slot->skip;
        while (*link && (*link)->name != slot->reader.entry.path)
            link = &(*link)->next;
        if (!*link)
            return;
        skip_node *node = *link;
        *link = node->next;
        free(node);
        treerd_advance(&slot->reader);
    }
}

// Plain byte order, a name sorting before its own extensions.
int compare_names(const tree_item &a, const tree_item &b)
{
    size_t length_a = tree_item_name_length(a);
    size_t length_b = tree_item_name_length(b);
    int order = memcmp(a.path, b.path, length_a < length_b ? length_a : length_b);
    if (order)
        return order;
    return length_a < length_b ? -1 : length_a > length_b ? 1 : 0;
}

bool same_name(const tree_item &item, const char *name, size_t length)
{
    return tree_item_name_length(item) == length && !memcmp(item.path, name, length);
}

// The entry of exactly that name in the slot's tree at or after the
// cursor, or an empty item. Looks ahead only through entries that sort
// before the name as a directory, where the name can still occur.
tree_item treerd_find_entry(const tree_walk_slot &slot, const char *name, size_t length)
{
    tree_reader ahead = slot.reader;
    while (ahead.size) {
        const tree_item &entry = ahead.entry;
        if (entry.path == slot.reader.entry.path || !on_skip_list(slot, entry.path)) {
            if (same_name(entry, name, length))
                return entry;
            if (idx_cmp_tree_order(entry.path, tree_item_name_length(entry), entry.mode, name,
                                   length, tree_mode_dir) >= 0)
                break;
        }
        treerd_advance(&ahead);
    }
    return tree_item{};
}

// Writes the path of info's level, each level's name with its '/', into
// the first prefix length bytes of the buffer.
void write_level_paths(char *buffer, const tree_walk_info *info)
{
    for (const tree_walk_info *level = info; level && level->prefix_length; level = level->parent) {
        size_t name_length = tree_item_name_length(level->name);
        memcpy(buffer + level->prefix_length - name_length - 1, level->name.path, name_length);
        buffer[level->prefix_length - 1] = '/';
    }
}

int clamp_result(int64_t result)
{
    return result < INT_MIN ? INT_MIN : static_cast<int>(result);
}

} // namespace

void treerd_init_walk_info(tree_walk_info *info, const char *base)
{
    *info = tree_walk_info{};
    size_t length = base ? strlen(base) : 0;
    if (!length || (length == 1 && base[0] == '/')) {
        info->name.path = empty_name;
        info->name.id = reinterpret_cast<const content_id *>(empty_name + 1);
        return;
    }
    if (base[length - 1] == '/')
        length--;
    info->name.path = base;
    info->name.id = reinterpret_cast<const content_id *>(base + length + 1);
    info->prefix_length = length + 1;
    info->depth = tree_path_depth(base, length) + 1;
    info->parent = &root_info;
}

int treerd_walk_parallel(int count, const tree_reader *readers, tree_walk_info *info)
{
    if (count < 0 || count > tree_walk_max_trees)
        fatal_exit("cannot walk %d trees at once (at most %d)", count, tree_walk_max_trees);
    auto *slots = static_cast<tree_walk_slot *>(mem_alloc_zeroed(count, sizeof(tree_walk_slot)));
    auto *items = static_cast<tree_item *>(mem_alloc_zeroed(count, sizeof(tree_item)));
    for (int i = 0; i < count; i++)
        slots[i].reader = readers[i];

    int64_t remembered = 0;
    int64_t failed = 0;
    for (;;) {
        const tree_item *smallest = nullptr;
        for (int i = 0; i < count; i++) {
            pass_skipped(&slots[i]);
            if (slots[i].reader.size &&
                (!smallest || compare_names(slots[i].reader.entry, *smallest) < 0))
                smallest = &slots[i].reader.entry;
        }
        if (!smallest)
            break;
        // The name stays in the buffer while the cursor that gave it moves on.
        const char *name = smallest->path;
        size_t length = tree_item_name_length(*smallest);

        uint32_t mask = 0;
        uint32_t dir_mask = 0;
        for (int i = 0; i < count; i++) {
            items[i] = treerd_find_entry(slots[i], name, length);
            if (!items[i].path)
                continue;
            mask |= 1u << i;
            if (tree_mode_is_dir(items[i].mode))
                dir_mask |= 1u << i;
        }
        if (!mask)
            break;

        int64_t result = info->visit(count, mask, dir_mask, items, info);
        if (result < 0) {
            if (!info->keep_going) {
                failed = result;
                break;
            }
            remembered = result;
        }
        uint32_t consumed = mask & static_cast<uint32_t>(static_cast<uint64_t>(result));
        for (int i = 0; i < count; i++) {
            if (!(consumed & (1u << i)))
                continue;
            if (items[i].path == slots[i].reader.entry.path) {
                treerd_advance(&slots[i].reader);
            } else {
                auto *node = static_cast<skip_node *>(mem_alloc(sizeof(skip_node)));
                node->name = items[i].path;
                node->next = slots[i].skip;
                slots[i].skip = node;
            }
        }
    }

    for (int i = 0; i < count; i++) {
        while (slots[i].skip) {
            skip_node *node = slots[i].skip;
            slots[i].skip = node->next;
            free(node);
        }
    }
    free(slots);
    free(items);
    return clamp_result(failed ? failed : remembered);
}

tree_walk_info treerd_walk_level_below(tree_walk_info *info, const tree_item &directory)
{
    tree_walk_info child = *info;
    child.parent = info;
    child.name = directory;
    child.prefix_length = info->prefix_length + tree_item_name_length(directory) + 1;
    child.depth = info->depth + 1;
    if (tree_directory_too_deep(child.depth, child.prefix_length)) {
        std::string base(info->prefix_length, '\0');
        write_level_paths(base.data(), info);
        tree_die_too_deep(*directory.id, base.data(), base.size());
    }
    return child;
}

char *treerd_build_entry_path(char *buffer, const tree_walk_info *info, const tree_item &item)
{
    size_t length = tree_item_name_length(item);
    memcpy(buffer + info->prefix_length, item.path, length);
    buffer[info->prefix_length + length] = '\0';
    write_level_paths(buffer, info);
    return buffer;
}
