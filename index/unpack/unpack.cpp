// Unpacking trees into the staging index: the walk, the checks and the
// working-tree update.
#include "index/unpack/unpack.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config/advice.h"
#include "base/config/settings.h"
#include "base/locations/repo_locations.h"
#include "base/output/output.h"
#include "base/output/progress.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "index/attributes/attributes.h"
#include "index/checkout/checkout.h"
#include "index/entry/entry_status.h"
#include "index/file/cached_tree.h"
#include "index/worktree/dir_scan.h"
#include "index/worktree/leading_path.h"
#include "index/unpack/unpack_rules.h"
#include "index/worktree/worktree_ops.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/store/ref_store.h"

namespace {

// The sparse-checkout file inside the repository directory.
const char sparse_file_name[] = "info/sparse-checkout";

// Indexed by the error kind, so the order here must follow the kinds' numbering. These are
// one-path texts; message_of falls back to them while the settings hold no text for that kind.
const char *const default_messages[unpack_error_kinds] = {
    "Entry '%s' has local changes that the merge would overwrite.",
    "Entry '%s' does not match the index.",
    "Updating '%s' would lose untracked files in it.",
    "Untracked file '%s' would be overwritten.",
    "Untracked file '%s' would be removed.",
    "Entry '%s' overlaps with '%s'; cannot bind.",
    "Entry '%s' does not match the index; cannot leave the sparse checkout.",
    "Working-tree file '%s' would be overwritten by the sparse checkout update.",
    "Working-tree file '%s' would be removed by the sparse checkout update.",
};

// Name-hash state belongs to one index. A copy that carried these bits over would claim a place in
// a hash it was never linked into.
const uint32_t walk_marks = idx_flag_hashed | idx_flag_unhashed;

// Allocated on the first unpack and reused by later ones. It is recognised by its address, so it
// must not be copied into a slot or freed along with the entries around it.
staged_entry *shared_placeholder;

} // namespace

// The result's entries are carved from blocks rather than allocated one by
// one: a tree unpack copies every entry of the index. The blocks go with
// the entries to the index that takes the result, and so last until the
// process ends, as its entries would; a result nothing takes frees them.
struct unpack_entry_block {
    unpack_entry_block *next;
    // Counts the bytes of this block already given out, which is also the offset of the next
    // entry.
    size_t used;
    size_t size;
    // The start is 8-byte aligned, but later entries keep that alignment only while the sizes
    // handed out are multiples of 8.
    alignas(8) char bytes[];
};

namespace {

constexpr size_t entry_block_size = 256 * 1024;

// The blocks of results handed to an index, kept in reach.
unpack_entry_block *handed_blocks;

// Takes the next bytes of the newest block. Only that block is tried: with 100 bytes left and 120
// asked for, a new block goes in front and the 100 bytes stay unused. The memory is not zeroed, so
// the caller has to fill the whole entry.
staged_entry *result_entry_alloc(unpack_settings *s, size_t size)
{
    unpack_entry_block *block = s->result_blocks;
    if (!block || block->size - block->used < size) {
        // An entry larger than the standard block gets a block of exactly its own size, so no path
        // length is refused here.
        size_t room = size > entry_block_size ? size : entry_block_size;
        block = static_cast<unpack_entry_block *>(mem_alloc(sizeof(unpack_entry_block) + room));
        block->next = s->result_blocks;
        block->used = 0;
        block->size = room;
        s->result_blocks = block;
    }
    auto *entry = reinterpret_cast<staged_entry *>(block->bytes + block->used);
    block->used += size;
    return entry;
}

// The head moves on before its block is freed, so the settings end with a null list and a second
// call does nothing. Entry pointers into these blocks are dead afterwards.
void free_result_blocks(unpack_settings *s)
{
    while (unpack_entry_block *block = s->result_blocks) {
        s->result_blocks = block->next;
        free(block);
    }
}

// Moves the blocks to the process-wide list without freeing or copying them, so the entry pointers
// an index has taken stay valid. The settings are left with an empty list, and discarding a later
// result cannot reach those entries.
void hand_over_result_blocks(unpack_settings *s)
{
    while (unpack_entry_block *block = s->result_blocks) {
        s->result_blocks = block->next;
        block->next = handed_blocks;
        handed_blocks = block;
    }
}

// Compares addresses and not contents. A null entry is no placeholder, even while the settings
// have none set.
bool is_placeholder(const unpack_settings *s, const staged_entry *entry)
{
    return entry && entry == s->conflict_placeholder;
}

// The message with each "%s" replaced by the next argument (never used
// as a printf format, since the arguments come from trees and files).
std::string fill_message(const char *format, const char *first, const char *second)
{
    std::string out;
    const char *args[2] = {first, second};
    int used = 0;
    for (const char *p = format; *p; p++) {
        // A "%s" beyond the second, or one whose argument is null, becomes empty text, and "%%"
        // becomes a single '%'. For example "100%% of '%s'" with "a" gives "100% of 'a'". Text put
        // in is not scanned again, so a path containing "%s" stays as it is.
        if (p[0] == '%' && p[1] == 's') {
            out += used < 2 && args[used] ? args[used] : "";
            used++;
            p++;
        } else if (p[0] == '%' && p[1] == '%') {
            out += '%';
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

// The kind is used as an index without a range check, so it must lie from 0 to below
// unpack_error_kinds.
const char *message_of(const unpack_settings *s, int kind)
{
    return s->messages[kind] ? s->messages[kind] : default_messages[kind];
}

// The visited mark sits on the source index's own entries and outlasts a run. A mark left behind
// would make the next unpack pass over that entry, so this runs before the walk, after it and on
// the failure path.
void clear_visited(staging_index *index)
{
    if (!index)
        return;
    for (uint32_t i = 0; i < index->count; i++)
        index->entries[i]->flags &= ~idx_flag_unpacked;
}

void free_rejected(unpack_settings *s)
{
    // The loop variable refers to the array element itself, so every list head ends null and the
    // function may be called again.
    for (auto &list : s->rejected) {
        while (list) {
            unpack_rejected *next = list->next;
            free(list);
            list = next;
        }
    }
}

// The result's entries are its own copies, handed to nobody yet.
void discard_result(unpack_settings *s)
{
    // The hash links run through the entries (hash_next), so the name hash is released while the
    // blocks holding the entries still exist.
    idx_name_hash_free(&s->result);
    free_result_blocks(s);
    free(s->result.entries);
    s->result.entries = nullptr;
    s->result.count = s->result.capacity = 0;
}

// Gives back -1 in every case, so callers can return it directly. A null message means that the
// cause was reported elsewhere or needs no text. It can run twice in one failing unpack, in
// visit_path and again in unpack_into_index; the second call finds the pointers already cleared.
int unpack_fail(unpack_settings *s, const char *message)
{
    discard_result(s);
    if (message && !s->gently)
        report_error("%s", message);
    return -1;
}

// Reports what show_all_errors collected: 1 when anything was reported.
int report_rejected(unpack_settings *s)
{
    int any = 0;
    for (int kind = 0; kind < unpack_error_kinds; kind++) {
        if (!s->rejected[kind])
            continue;
        std::string lines;
        // unpack_reject_path adds at the front, so paths are listed in the reverse of the order in
        // which they were refused. The whole list then fills the first "%s" of one message.
        for (const unpack_rejected *node = s->rejected[kind]; node; node = node->next) {
            lines += '\t';
            lines += node->path;
            lines += '\n';
        }
        report_error("%s", fill_message(message_of(s, kind), lines.c_str(), nullptr).c_str());
        any = 1;
    }
    free_rejected(s);
    return any;
}

// ---------------------------------------------------------------------------
// Order of index entries against the walk.

// Tree order, except that a file and a directory of the same name are
// equal: the index side is a file.
int compare_file_dir(const char *name1, size_t length1, const char *name2, size_t length2,
                     uint32_t mode2)
{
    size_t common = length1 < length2 ? length1 : length2;
    int order = memcmp(name1, name2, common);
    if (order)
        return order < 0 ? -1 : 1;
    if (length1 == length2)
        return 0;
    // The names agree up to the shorter length, so the next byte decides, with '/' standing in
    // after a tree's directory. Entry "lib.c" against directory "lib" compares '.' with '/' and
    // sorts before it; "lib0" sorts after it; "lib/a.c" counts as equal, and so does a file "lib"
    // through the test for equal lengths.
    unsigned char next1 = common < length1 ? static_cast<unsigned char>(name1[common]) : 0;
    unsigned char next2 = common < length2 ? static_cast<unsigned char>(name2[common])
                          : tree_mode_is_dir(mode2) ? '/'
                                                    : 0;
    if (next1 == next2 || (next1 == '/' && !next2) || (next2 == '/' && !next1))
        return 0;
    return next1 < next2 ? -1 : 1;
}

// Declared ahead because compare_entry and compare_entry_level call each other, one level up at
// each step.
int compare_entry(const staged_entry *entry, const tree_walk_info *info, const tree_item &item);

// Places the entry against the directory being walked, by comparing it with that directory's name
// in the parent level. The recursion ends at the top level, which holds every entry and so gives
// 0.
int compare_entry_level(const staged_entry *entry, const tree_walk_info *info)
{
    if (!info->parent)
        return 0;
    return compare_entry(entry, info->parent, info->name);
}

int compare_entry(const staged_entry *entry, const tree_walk_info *info, const tree_item &item)
{
    int order = compare_entry_level(entry, info);
    if (order)
        return order;
    size_t length = idx_entry_path_length(entry);
    size_t prefix = info->prefix_length;
    // The level comparison treats a file and a directory of one name as equal, so a file "lib"
    // gets this far at level "lib/". Its length 3 is below the prefix length 4: it is not inside,
    // and it sorts before everything that is.
    if (length < prefix)
        return -1;
    return compare_file_dir(entry->path + prefix, length - prefix, item.path,
                            tree_item_name_length(item), item.mode);
}

bool entry_in_walk_path(const staged_entry *entry, const tree_walk_info *info)
{
    if (!info->prefix_length)
        return true;
    // Equality alone is not enough, since a file "lib" also equals the level "lib/". The prefix
    // length counts the closing '/', so an entry inside is longer than it and has the '/' at its
    // last prefix byte: "lib/a.c" has it at index 3.
    if (compare_entry_level(entry, info))
        return false;
    return idx_entry_path_length(entry) > info->prefix_length &&
           entry->path[info->prefix_length - 1] == '/';
}

// The full directory path a level stands for, with its '/'.
void level_path(std::string *out, const tree_walk_info *info)
{
    out->clear();
    std::string parts;
    // Goes from the innermost level outwards and puts each name in front, so "b/" becomes "a/b/".
    // The level without a prefix ends it and adds nothing.
    for (const tree_walk_info *level = info; level && level->prefix_length; level = level->parent) {
        std::string name(level->name.path, tree_item_name_length(level->name));
        parts = name + "/" + parts;
    }
    *out = parts;
}

// The position in the source index of the item's entry: p, -2 - p when the
// index holds entries below the name from p on, or -1.
int find_index_pos(unpack_settings *s, const tree_walk_info *info, const tree_item &item)
{
    staging_index *index = s->src_index;
    const char *name = item.path;
    size_t name_length = tree_item_name_length(item);
    size_t prefix = info->prefix_length;
    // The scan starts at the shared cursor and skips visited entries. It moves the cursor itself
    // only while the visited entries form an unbroken run from it, so no unvisited entry is left
    // behind.
    for (int position = s->index_position; position < static_cast<int>(index->count);
         position++) {
        staged_entry *entry = index->entries[position];
        if (entry->flags & idx_flag_unpacked) {
            if (position == s->index_position)
                s->index_position = position + 1;
            continue;
        }
        if (!entry_in_walk_path(entry, info)) {
            // Past the level's directory: nothing further can be inside it.
            if (prefix && compare_entry_level(entry, info) > 0)
                break;
            continue;
        }
        const char *rest = entry->path + prefix;
        size_t rest_length = idx_entry_path_length(entry) - prefix;
        const char *slash = static_cast<const char *>(memchr(rest, '/', rest_length));
        size_t component = slash ? static_cast<size_t>(slash - rest) : rest_length;
        int order = memcmp(rest, name, component < name_length ? component : name_length);
        if (!order)
            order = component < name_length ? -1 : component > name_length ? 1 : 0;
        // Only the first component below the level is compared. At level "src/" with name "lib",
        // entry "src/lib/a.c" at position 7 gives -9, and -2 - (-9) leads back to 7. The offset of
        // 2 keeps position 0 apart from the plain -1.
        if (!order)
            return slash ? -2 - position : position;
        if (order < 0)
            continue;
        // Entries such as "lib.c" sort between a file "lib" and the entries under "lib/", because
        // '.' is lower than '/'. The scan must go past them to find the directory's entries; at
        // "lib0" it can stop.
        if (rest_length > name_length && !memcmp(rest, name, name_length) &&
            static_cast<unsigned char>(rest[name_length]) < '/')
            continue;
        return -1;
    }
    return -1;
}

// Moves the cursor over a run of visited entries and stops at the first unvisited one or at the
// index's count. It does not move back.
void advance_position(unpack_settings *s)
{
    staging_index *index = s->src_index;
    while (s->index_position < static_cast<int>(index->count) &&
           (index->entries[s->index_position]->flags & idx_flag_unpacked))
        s->index_position++;
}

void mark_visited(unpack_settings *s, staged_entry *entry)
{
    entry->flags |= idx_flag_unpacked;
    staging_index *index = s->src_index;
    // The cursor moves only when this very entry is under it, compared by address. The entry must
    // therefore be the source index's own and not a copy.
    if (s->index_position < static_cast<int>(index->count) &&
        index->entries[s->index_position] == entry)
        advance_position(s);
}

void mark_same_name_visited(unpack_settings *s, const staged_entry *entry)
{
    staging_index *index = s->src_index;
    size_t length = idx_entry_path_length(entry);
    // An unmerged path has no stage 0 entry, so the lookup gives a negative number that encodes
    // where one would go: -5 means position 4. The path's higher stages start there and lie side
    // by side, and the loop marks each of them.
    int position = idx_find_pos(index, entry->path, idx_make_flags(length, 0));
    if (position < 0)
        position = -position - 1;
    for (; position < static_cast<int>(index->count); position++) {
        staged_entry *other = index->entries[position];
        if (idx_entry_name_differs(other, entry->path, length))
            break;
        other->flags |= idx_flag_unpacked;
    }
    advance_position(s);
}

staged_entry *next_unvisited(unpack_settings *s)
{
    advance_position(s);
    staging_index *index = s->src_index;
    if (s->index_position < static_cast<int>(index->count))
        return index->entries[s->index_position];
    return nullptr;
}

// In a merge, slots[0] is the index's entry and slots[1] onwards hold the trees' entries in order.
// A null slot means that side has nothing at the path. A negative result is a refusal.
int call_rule(unpack_settings *s, staged_entry **slots)
{
    return s->merge_fn(slots, s);
}

// An index entry with no tree entry: 0 or -1.
int unpack_index_entry(staged_entry *entry, unpack_settings *s)
{
    staged_entry *slots[unpack_max_trees + 1] = {};
    slots[0] = entry;
    mark_visited(s, entry);
    if (idx_entry_stage(entry) && s->skip_unmerged) {
        // Only this stage is copied as it stands. The path's other stages are still unvisited and
        // come through here one by one.
        unpack_add_entry(s, entry, 0, 0);
        return 0;
    }
    int result = call_rule(s, slots);
    // The rule has decided for the whole path, so its remaining stages are marked too. Left
    // unmarked, each would reach the rule again as a path of its own.
    if (idx_entry_stage(entry))
        mark_same_name_visited(s, entry);
    return result < 0 ? -1 : 0;
}

// Reduces a tree's mode to the forms an index entry uses. Of the permissions only the owner's
// execute bit counts, so two files that differ in group bits compare equal in unpack_same_entry.
// Directories do not come here from visit_path, where their slot takes the placeholder.
uint32_t canonical_mode(uint32_t mode)
{
    uint32_t type = mode & tree_mode_type_mask;
    if (type == tree_mode_symlink)
        return tree_mode_symlink;
    if (type == tree_mode_dir || type == tree_mode_nested)
        return tree_mode_nested;
    return (mode & tree_mode_owner_execute) ? tree_mode_executable : tree_mode_file;
}

// 1 when every present item names a single safe path component.
bool items_are_safe(int count, uint32_t mask, const tree_item *items, const tree_walk_info *info)
{
    for (int i = 0; i < count; i++) {
        if (!(mask & (1u << i)))
            continue;
        size_t length = tree_item_name_length(items[i]);
        // A name holding a '/' would put the entry in another directory than the one being walked,
        // out of the order the index comparison relies on, so it is refused before any path is
        // built from it.
        if (memchr(items[i].path, '/', length) ||
            !idx_path_component_is_valid(items[i].path, length)) {
            std::string path;
            level_path(&path, info);
            path.append(items[i].path, length);
            report_error("tree entry '%s' is not a valid path", path.c_str());
            return false;
        }
    }
    return true;
}

void print_debug(int count, uint32_t mask, uint32_t dir_mask, const tree_item *items,
                 const tree_walk_info *info)
{
    std::string path;
    level_path(&path, info);
    out_printf("walk %u %u %d '%s'\n", mask, dir_mask, count, path.c_str());
    // Bit i of the mask is printed as tree i + 1: mask 5 with three trees shows trees 1 and 3, and
    // "(none)" for tree 2.
    for (int i = 0; i < count; i++) {
        if (mask & (1u << i))
            out_printf("  tree %d: %06o %.*s\n", i + 1, items[i].mode,
                   static_cast<int>(tree_item_name_length(items[i])), items[i].path);
        else
            out_printf("  tree %d: (none)\n", i + 1);
    }
}

int64_t visit_path(int count, uint32_t mask, uint32_t dir_mask, const tree_item *items,
                   tree_walk_info *info);

// Opens the directory's tree on every side that has one and walks them together one level down.
// Sides without the directory get an empty reader, so a tree keeps its bit and its slot number at
// every depth. The buffers back the readers and are freed only after the walk below has ended.
int walk_below(int count, uint32_t dir_mask, const tree_item *items, tree_walk_info *info,
               const tree_item &name_item, uint32_t conflicts)
{
    auto *s = static_cast<unpack_settings *>(info->data);
    tree_walk_info child = treerd_walk_level_below(info, name_item);
    child.conflicts = conflicts;

    tree_reader readers[unpack_max_trees];
    void *buffers[unpack_max_trees] = {};
    for (int i = 0; i < count; i++) {
        if (dir_mask & (1u << i))
            buffers[i] = treerd_init_from_id(&readers[i], items[i].id);
        else
            treerd_init_from_id(&readers[i], nullptr);
    }
    // The cursor is moved for speed only: to the first entry under the directory, or to the end
    // when the index holds nothing there, so searches below stop at once. Restoring it afterwards
    // keeps the entries jumped over within reach of the outer level.
    int saved = s->index_position;
    if (!s->index_in_order) {
        int position = find_index_pos(s, info, name_item);
        if (position <= -2)
            s->index_position = -2 - position;
        else if (position == -1)
            s->index_position = static_cast<int>(s->src_index->count);
    }
    int result = treerd_walk_parallel(count, readers, &child);
    if (!s->index_in_order)
        s->index_position = saved;
    for (int i = 0; i < count; i++)
        free(buffers[i]);
    return result;
}

// Two trees with the same directory on both sides: every path below keeps
// what the index holds, so the index's entries are taken over without
// reading the trees. With as_tree set (one tree, whose directory the
// index's cached tree says the index holds), each entry stands for the
// tree's entry too and goes through the merge function as such. 1 when
// taken, 0 when the walk must descend.
int keep_unchanged_dir(unpack_settings *s, tree_walk_info *info, const tree_item &name_item,
                       bool as_tree = false)
{
    staging_index *index = s->src_index;
    // The search may move the cursor. It is put back because this function can still answer 0 and
    // leave the directory to the ordinary walk.
    int saved = s->index_position;
    int position = find_index_pos(s, info, name_item);
    s->index_position = saved;
    if (position == -1)
        return 1;
    // The index holds a file under the directory's name, which the merge rule has to judge path by
    // path.
    if (position >= 0)
        return 0;
    position = -2 - position;
    std::string dir;
    level_path(&dir, info);
    dir.append(name_item.path, tree_item_name_length(name_item));
    dir += '/';
    // Entries below one directory lie side by side in the sorted index, so the range ends at the
    // first path without the "dir/" prefix. The whole range is examined before anything is taken
    // over: an answer of 0 leaves no half-copied directory for the walk to add again.
    int end = position;
    for (; end < static_cast<int>(index->count); end++) {
        const staged_entry *entry = index->entries[end];
        if (strncmp(entry->path, dir.c_str(), dir.size()))
            break;
        if (idx_entry_stage(entry) || (entry->flags & (idx_flag_conflicted | idx_flag_sparse)))
            return 0;
        if (as_tree && (entry->flags & (idx_flag_removed | idx_flag_placeholder)))
            return 0;
    }
    for (int i = position; i < end; i++) {
        staged_entry *entry = index->entries[i];
        if (entry->flags & idx_flag_unpacked)
            continue;
        if (as_tree) {
            // Index side and tree side are the same entry, so the rule sees a path that the tree
            // leaves as it is.
            staged_entry *slots[2] = {entry, entry};
            if (s->merge_fn(slots, s) < 0)
                return -1;
        } else if (unpack_add_entry(s, entry, 0, 0) < 0) {
            return -1;
        }
        entry->flags |= idx_flag_unpacked;
    }
    advance_position(s);
    return 1;
}

// Handles one name at one level: first it brings the index up to the name, then it gives file
// entries to the merge rule, then it descends if any tree has a directory. Bit i of mask says that
// tree i has the name, and bit i of dir_mask that it is a directory there. Returning mask lets the
// walk go on; a negative value reports failure.
int64_t visit_path(int count, uint32_t mask, uint32_t dir_mask, const tree_item *items,
                   tree_walk_info *info)
{
    auto *s = static_cast<unpack_settings *>(info->data);
    staging_index *index = s->src_index;
    staged_entry *slots[unpack_max_trees + 1] = {};
    const tree_item *name_item = nullptr;
    for (int i = 0; i < count && !name_item; i++)
        if (mask & (1u << i))
            name_item = &items[i];
    if (!name_item)
        return mask;
    if (!items_are_safe(count, mask, items, info))
        return unpack_fail(s, nullptr);
    if (s->debug_unpack)
        print_debug(count, mask, dir_mask, items, info);

    if (s->merge) {
        // Index entries that sort before the name exist in no tree and go to the rule alone, each
        // turn marking at least one as visited. The loop ends with slots[0] set to the entry of
        // exactly this path, or null when the index has none.
        for (;;) {
            staged_entry *entry = nullptr;
            if (s->index_in_order) {
                entry = next_unvisited(s);
            } else {
                // Out of order, only an exact match is looked up. Index entries that no tree has
                // are left for the loop after the walk in unpack_into_index.
                int position = find_index_pos(s, info, *name_item);
                if (position >= 0)
                    entry = index->entries[position];
            }
            if (!entry)
                break;
            int order = compare_entry(entry, info, *name_item);
            if (order > 0)
                break;
            if (order < 0) {
                if (unpack_index_entry(entry, s) < 0)
                    return unpack_fail(s, nullptr);
                continue;
            }
            // The comparison also calls an entry below the name equal: "lib/a.c" has length 7
            // against 3 for "lib". It belongs to the descent, so the index has no entry for the
            // name itself.
            if (idx_entry_path_length(entry) >
                info->prefix_length + tree_item_name_length(*name_item))
                break;
            // An unmerged path is kept as the index has it: all its stages are copied and what the
            // trees hold at this name is passed over.
            if (idx_entry_stage(entry) && s->skip_unmerged) {
                size_t length = idx_entry_path_length(entry);
                int position = idx_find_pos(index, entry->path, idx_make_flags(length, 0));
                if (position < 0)
                    position = -position - 1;
                for (; position < static_cast<int>(index->count); position++) {
                    staged_entry *same = index->entries[position];
                    if (idx_entry_name_differs(same, entry->path, length))
                        break;
                    if (unpack_add_entry(s, same, 0, 0) < 0)
                        return unpack_fail(s, nullptr);
                    same->flags |= idx_flag_unpacked;
                }
                advance_position(s);
                return mask;
            }
            slots[0] = entry;
            break;
        }
    }

    if (mask != dir_mask || slots[0]) {
        // In a merge, bit 0 of info->conflicts stands for the index and bit i + 1 for tree i, so
        // the shift lines it up with mask. Adding dir_mask gives the placeholder to each tree that
        // has a directory here, since a directory has no entry of its own.
        uint32_t conflicts = (s->merge ? info->conflicts >> 1 : info->conflicts) | dir_mask;
        int offset = s->merge ? 1 : 0;
        std::string path;
        for (int i = 0; i < count; i++) {
            if (!(mask & (1u << i)))
                continue;
            if (conflicts & (1u << i)) {
                slots[i + offset] = s->conflict_placeholder;
                continue;
            }
            size_t length = info->prefix_length + tree_item_name_length(items[i]);
            staged_entry *entry = idx_entry_alloc(length);
            treerd_build_entry_path(entry->path, info, items[i]);
            if (!idx_path_is_valid(entry->path)) {
                report_error("tree entry '%s' is not a valid path", entry->path);
                free(entry);
                // Frees what was built for the earlier trees of this name. slots[0] of a merge is
                // left out, because it belongs to the source index.
                for (int j = 0; j < i + offset; j++)
                    if (j >= offset && slots[j] && !is_placeholder(s, slots[j]))
                        free(slots[j]);
                return unpack_fail(s, nullptr);
            }
            int stage = 0;
            if (s->merge) {
                int tree = i + 1;
                // Trees before the head get stage 1, the head stage 2 and later ones stage 3; with
                // head_index 2 and three trees that is 1, 2, 3. Without a merge the stage stays 0.
                stage = tree < s->head_index ? 1 : tree == s->head_index ? 2 : 3;
            }
            entry->mode = canonical_mode(items[i].mode);
            entry->id = *items[i].id;
            entry->flags = idx_make_flags(length, stage);
            slots[i + offset] = entry;
        }
        int result = 0;
        if (s->merge) {
            result = call_rule(s, slots);
        } else {
            // Without a merge no rule is asked: the trees' entries are added in tree order, and
            // the first refusal ends it.
            for (int i = 0; i < count && result >= 0; i++)
                if (slots[i] && !is_placeholder(s, slots[i]))
                    result = unpack_add_entry(s, slots[i], 0, 0);
        }
        // The trees' entries live only for this call, so a merge function must copy whatever it
        // keeps, as unpack_add_entry does.
        for (int i = offset; i <= count; i++)
            if (slots[i] && !is_placeholder(s, slots[i]))
                free(slots[i]);
        if (result < 0)
            return unpack_fail(s, nullptr);
        // The index entry is marked only after the rule has run. For an unmerged entry every stage
        // of the path is marked, so that none of them comes up again.
        if (slots[0] && s->merge) {
            if (idx_entry_stage(slots[0]))
                mark_same_name_visited(s, slots[0]);
            else
                mark_visited(s, slots[0]);
        }
    }

    if (dir_mask) {
        uint32_t conflicts = info->conflicts;
        if (s->merge) {
            uint32_t files = mask & ~dir_mask;
            // The trees' file bits move up by one to make room for the index at bit 0. A file in
            // the second tree (2) together with an index entry gives 4 | 1 = 5.
            conflicts |= (files << 1) | (slots[0] ? 1u : 0u);
        } else {
            conflicts |= mask & ~dir_mask;
        }
        if (s->index_in_order && count == 1 && dir_mask == 1 && s->src_index->cache_tree) {
            int below = ctree_matches_traversal(s->src_index->cache_tree, *name_item, info);
            if (below > 0) {
                // The count says how many index entries the matching directory covers. With the
                // cursor at 40 and 12 entries below, it moves to 52; those entries are neither
                // marked nor shown to the rule.
                s->index_position += below;
                return mask;
            }
        }
        // Equal directory ids in both trees mean that nothing below differs between them, so a
        // two-tree merge keeps the index's entries there. The shortcut is taken only for this
        // merge function and with the special modes off, since a custom rule, sparse patterns or
        // debug output need to see each path.
        if (s->merge && count == 2 && dir_mask == 3 && mask == 3 && !conflicts &&
            s->merge_fn == unpack_merge_two_trees && !s->initial_checkout &&
            s->skip_sparse && !s->debug_unpack && !s->index_in_order &&
            !memcmp(items[0].id, items[1].id, sizeof(content_id))) {
            int kept = keep_unchanged_dir(s, info, *name_item);
            if (kept < 0)
                return unpack_fail(s, nullptr);
            if (kept)
                return mask;
        }
        // A three-way merge of a directory that no tree changed, while the
        // index's cached tree says the index holds just that directory:
        // the index entries stand, and the trees need not be read.
        if (s->merge && count == 3 && dir_mask == 7 && mask == 7 && !conflicts &&
            s->merge_fn == unpack_merge_three_way && s->head_index == 2 &&
            s->skip_sparse && !s->debug_unpack && !s->index_in_order &&
            s->src_index->cache_tree &&
            !memcmp(items[0].id, items[1].id, sizeof(content_id)) &&
            !memcmp(items[1].id, items[2].id, sizeof(content_id)) &&
            ctree_matches_traversal(s->src_index->cache_tree, *name_item, info) > 0) {
            int kept = keep_unchanged_dir(s, info, *name_item);
            if (kept < 0)
                return unpack_fail(s, nullptr);
            if (kept)
                return mask;
        }
        // One tree whose directory the index's cached tree says the index
        // holds: each entry below is the tree's entry, and the tree need
        // not be read.
        if (s->merge && count == 1 && dir_mask == 1 && mask == 1 && !conflicts &&
            s->merge_fn == unpack_merge_one_tree && s->skip_sparse && !s->debug_unpack &&
            !s->index_in_order && s->src_index->cache_tree &&
            ctree_matches_traversal(s->src_index->cache_tree, *name_item, info) > 0) {
            int kept = keep_unchanged_dir(s, info, *name_item, true);
            if (kept < 0)
                return unpack_fail(s, nullptr);
            if (kept)
                return mask;
        }
        if (walk_below(count, dir_mask, items, info, *name_item, conflicts) < 0)
            return -1;
    }
    return mask;
}

// ---------------------------------------------------------------------------
// Sparse checkout.

bool outside_sparse(const staged_entry *entry, const unpack_settings *s)
{
    if (!s->sparse_patterns)
        return false;
    size_t length = idx_entry_path_length(entry);
    const char *base = strrchr(entry->path, '/');
    base = base ? base + 1 : entry->path;
    // Only a match result of 1 puts the path inside; every other result counts as outside. Without
    // patterns every path is inside.
    return ign_match_list(entry->path, length, base, nullptr, s->sparse_patterns) != 1;
}

bool sparse_active(const unpack_settings *s)
{
    return !s->skip_sparse && s->sparse_patterns;
}

int verify_uptodate_as(const staged_entry *entry, unpack_settings *s, int kind);
int verify_absent_as(const staged_entry *entry, int kind, unpack_settings *s);

// One list serves the whole process, and the settings only point to it. An unpack started while
// another is running would free the patterns the first still uses.
ignore_list sparse_list;
char *sparse_text; // the file text the rules of sparse_list point into

void release_sparse_list()
{
    ign_list_release(&sparse_list);
    free(sparse_text);
    sparse_text = nullptr;
}

int sparse_pass(unpack_settings *s)
{
    bool any_inside = false;
    staging_index *result = &s->result;
    for (uint32_t i = 0; i < result->count; i++) {
        staged_entry *entry = result->entries[i];
        bool was = (entry->flags & idx_flag_sparse) != 0;
        // An unmerged entry counts as inside whatever the patterns say, so its path stays in the
        // working tree.
        bool now = idx_entry_stage(entry) ? false : outside_sparse(entry, s);
        // The path was outside and stays outside, so there is no file to write. If the entry is
        // being removed there is no file to delete either, and both requests are dropped.
        if (was && now) {
            entry->flags &= ~idx_flag_update;
            if (entry->flags & idx_flag_removed)
                entry->flags &= ~idx_flag_wt_remove;
        } else if (was && !now) {
            // A path coming into the sparse area has had no file of its own on disk. Whatever is
            // found there is something else, so this check comes before the write is requested.
            if (verify_absent_as(entry, unpack_would_lose_orphaned, s))
                return -1;
            entry->flags |= idx_flag_update;
        } else if (!was && now) {
            if (!(entry->flags & idx_flag_update) &&
                verify_uptodate_as(entry, s, unpack_sparse_not_uptodate_file))
                return -1;
            entry->flags |= idx_flag_wt_remove;
        }
        if (now)
            entry->flags |= idx_flag_sparse;
        else
            entry->flags &= ~idx_flag_sparse;
        if (!now)
            any_inside = true;
    }
    // An empty result is allowed. Only a result that has entries, all of them outside the
    // patterns, is refused.
    if (result->count && !any_inside)
        return unpack_fail(s, "the sparse checkout would leave no entry in the working tree");
    return 0;
}

// ---------------------------------------------------------------------------
// Paths that are both a file and a directory of the result.

// 0, or -1 after an error naming a path whose leading directory is also an
// entry: such a result cannot be written without replacing one by the
// other.
int check_result_paths(unpack_settings *s)
{
    staging_index *result = &s->result;
    std::string checked;
    for (uint32_t i = 0; i < result->count; i++) {
        const staged_entry *entry = result->entries[i];
        if (entry->flags & idx_flag_removed)
            continue;
        const char *slash = strrchr(entry->path, '/');
        if (!slash)
            continue;
        size_t dir_length = static_cast<size_t>(slash - entry->path);
        // Neighbouring entries mostly share a directory, so the last one examined is remembered as
        // its path plus one stage digit: "src/lib" at stage 0 is kept as "src/lib0". The stage is
        // part of the key because the lookups below are made per stage.
        if (checked.size() == dir_length + 1 && !memcmp(checked.data(), entry->path, dir_length) &&
            checked[dir_length] == '0' + idx_entry_stage(entry))
            continue;
        // Tries each leading directory from the deepest up: for "a/b/c.txt" first "a/b" (length
        // 3), then "a" (length 1), then 0 ends the loop. An entry already marked removed does not
        // count as a clash.
        for (size_t length = dir_length; length;) {
            std::string dir(entry->path, length);
            int position = idx_find_pos(result, dir.c_str(),
                                        idx_make_flags(length, idx_entry_stage(entry)));
            if (position >= 0 && !(result->entries[position]->flags & idx_flag_removed)) {
                std::string message = "'" + dir + "' is both a file and a directory";
                return unpack_fail(s, message.c_str());
            }
            while (length && entry->path[length - 1] != '/')
                length--;
            if (length)
                length--;
        }
        checked.assign(entry->path, dir_length);
        checked += static_cast<char>('0' + idx_entry_stage(entry));
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Applying the result.

int apply_result(unpack_settings *s)
{
    // Deletes first and writes afterwards, so that a new file can take the place of a removed
    // directory, or the reverse. Without s->update the disk is left alone, but the entries are
    // still dropped and their flags cleared. Failures are counted and do not stop the remaining
    // files.
    staging_index *result = &s->result;
    checkout_state state;
    state.flags = checkout_force | checkout_quiet | checkout_refresh;
    progress_meter *meter = nullptr;
    unsigned done = 0;
    if (s->update) {
        // The files that define attributes may themselves still be waiting to be written, so the
        // result is consulted ahead of the working tree.
        attr_set_source_order(attr_source_index_first, result);
        if (s->verbose_update) {
            unsigned total = 0;
            for (uint32_t i = 0; i < result->count; i++)
                if (result->entries[i]->flags & (idx_flag_update | idx_flag_wt_remove))
                    total++;
            meter = progress_start_delayed("Updating files", total, 50, 1);
        }
    }
    int failures = 0;
    for (uint32_t i = 0; i < result->count; i++) {
        const staged_entry *entry = result->entries[i];
        if (!(entry->flags & idx_flag_wt_remove))
            continue;
        if (meter)
            progress_show(meter, ++done);
        if (!s->update)
            continue;
        size_t length = idx_entry_path_length(entry);
        if (wt_leading_path_blocked(entry->path, length))
            continue;
        // A file that is already gone counts as removed, and its directory is still scheduled for
        // removal.
        if (win_remove_file(entry->path) && errno != ENOENT) {
            file_status st;
            if (!win_stat_nofollow(entry->path, &st) &&
                (st.mode & file_type_mask) == file_type_directory) {
                // A nested repository link leaves an empty directory.
                if (win_remove_dir(entry->path))
                    continue;
            } else {
                report_error("unable to remove '%s': %s", entry->path, strerror(errno));
                failures++;
                continue;
            }
        }
        wt_leading_path_forget(entry->path, length);
        wt_schedule_dir_removal(entry->path, length);
    }
    // The entries had to stay until now because the loop above finds its work through them. From
    // here on the result holds only what the index will keep.
    idx_drop_removed(result);
    // Emptied directories must go before the writes below, which may need the same name for a
    // file.
    if (s->update)
        wt_prune_scheduled_dirs();
    for (uint32_t i = 0; i < result->count; i++) {
        staged_entry *entry = result->entries[i];
        if (!(entry->flags & idx_flag_update))
            continue;
        // Cleared even when nothing is written, so the flag does not travel into the index that
        // takes the result.
        entry->flags &= ~idx_flag_update;
        if (meter)
            progress_show(meter, ++done);
        if (s->update && wt_write_staged_entry(entry, &state, nullptr) < 0)
            failures++;
    }
    progress_stop(&meter);
    // The attribute source is reset with a null index, so it no longer refers to the result once
    // that is handed over or discarded.
    if (s->update)
        attr_set_source_order(attr_source_worktree_first, nullptr);
    return failures ? unpack_files_unwritten : 0;
}

void read_sparse_patterns(unpack_settings *s)
{
    // Patterns matter only when the working tree is updated. Setting skip_sparse here also
    // switches off the later sparse pass and the sparse tests in the verify functions.
    if (!sparse_paths_on || !s->update)
        s->skip_sparse = 1;
    if (s->skip_sparse)
        return;
    std::string path = std::string(repo_dir_path()) + "/" + sparse_file_name;
    release_sparse_list();
    // A rules file that cannot be read turns the sparse handling off for this run and does not
    // fail the unpack.
    if (ign_read_rules_file(path.c_str(), "", 0, &sparse_text, &sparse_list, 0) < 0)
        s->skip_sparse = 1;
    else
        s->sparse_patterns = &sparse_list;
}

} // namespace

// ---------------------------------------------------------------------------

void unpack_settings_init(unpack_settings *settings)
{
    *settings = unpack_settings{};
    // With -1 no tree number equals or precedes the head, so a merge would give stage 3 to every
    // tree's entry. A caller that cares about stages sets it first.
    settings->head_index = -1;
}

// Records or prints one refusal and returns -1 either way, so the caller can pass it on. When
// errors are collected the path is copied into the node, as it may belong to a short-lived tree
// entry, and printing waits for report_rejected.
int unpack_reject_path(unpack_settings *s, int kind, const char *path)
{
    if (s->show_all_errors) {
        size_t length = strlen(path);
        auto *node = static_cast<unpack_rejected *>(mem_alloc(sizeof(unpack_rejected) + length + 1));
        memcpy(node->path, path, length + 1);
        node->next = s->rejected[kind];
        s->rejected[kind] = node;
        return -1;
    }
    report_error("%s", fill_message(message_of(s, kind), path, nullptr).c_str());
    return -1;
}

int unpack_add_entry(unpack_settings *s, const staged_entry *entry, uint32_t set, uint32_t clear)
{
    size_t length = idx_entry_path_length(entry);
    size_t size = idx_entry_alloc_size(length);
    // An index entry like any other: the index that takes it keeps it. The
    // copy covers the whole allocation, so it needs no zeroing first.
    staged_entry *copy = result_entry_alloc(s, size);
    memcpy(copy, entry, size);
    // The copy starts outside every hash and unvisited, whatever state the original was in.
    copy->hash_next = nullptr;
    copy->flags &= ~(walk_marks | idx_flag_unpacked);
    // Removing an entry also asks for its working-tree file to go, so callers need only set the
    // one flag. Since clear is applied before set, a bit named in both ends up set.
    if (set & idx_flag_removed)
        set |= idx_flag_wt_remove;
    copy->flags = (copy->flags & ~clear) | set;
    // The walk adds paths in order: one that sorts after every entry is
    // appended, and the file/directory check of the whole result follows
    // the walk (check_result_paths). Otherwise, without the replacing
    // option, a kept file below which a tree puts another file is refused
    // rather than silently dropped. Every entry met here was held to the
    // path rule already: the index's when it was read or staged, a tree's
    // when the walk made it.
    staging_index *result = &s->result;
    int options = idx_insert_may_add | idx_insert_path_checked;
    if (!result->count) {
        options = idx_insert_append | idx_insert_path_checked;
    } else {
        // The comparison takes in the flags as well as the path, so the stages of one path can be
        // appended in turn. An equal or earlier entry takes the general insert instead.
        const staged_entry *last = result->entries[result->count - 1];
        if (idx_cmp_name_flags(last->path, last->flags, copy->path, copy->flags) < 0)
            options = idx_insert_append | idx_insert_path_checked;
    }
    // A refused copy stays in its block until the result goes.
    if (idx_insert_entry(result, copy, options) < 0)
        return -1;
    return 0;
}

int unpack_same_entry(const staged_entry *a, const staged_entry *b)
{
    if (!a && !b)
        return 1;
    if (!a || !b)
        return 0;
    // A conflicted entry equals nothing, not even itself. Otherwise mode and content id decide;
    // file times and other recorded data play no part.
    if ((a->flags | b->flags) & idx_flag_conflicted)
        return 0;
    return a->mode == b->mode && !memcmp(a->id.hash, b->id.hash, content_id_size);
}

namespace {

int verify_uptodate_as(const staged_entry *entry, unpack_settings *s, int kind)
{
    if (s->index_only)
        return 0;
    // A reset, or an entry known to be up to date, needs no look at the disk. Entries marked trust
    // or sparse are examined all the same, because those marks keep changes to their files from
    // being noticed elsewhere.
    if (!(entry->flags & (idx_flag_trust | idx_flag_sparse)) &&
        (s->reset || (entry->flags & idx_flag_uptodate)))
        return 0;
    size_t length = idx_entry_path_length(entry);
    file_status st;
    if (wt_leading_path_blocked(entry->path, length) & (lead_missing | lead_link))
        return 0;
    if (win_stat_nofollow(entry->path, &st)) {
        // A missing file has no local changes that could be lost.
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;
    } else {
        if (!idx_entry_check_stat(s->src_index, entry, st,
                                  idx_check_ignore_trust | idx_check_sparse_too))
            return 0;
        if ((entry->mode & tree_mode_type_mask) == tree_mode_nested)
            return 0;
    }
    if (s->gently)
        return -1;
    return unpack_reject_path(s, kind, entry->path);
}

int verify_absent_as(const staged_entry *entry, int kind, unpack_settings *s)
{
    // Nothing will be written when only the index is concerned or no update is asked for. A reset
    // may overwrite untracked files unless protect_untracked is set.
    if (s->index_only || (s->reset && !s->protect_untracked) || !s->update)
        return 0;
    size_t length = idx_entry_path_length(entry);
    if (wt_leading_path_blocked(entry->path, length))
        return 0;
    file_status st;
    if (win_stat_nofollow(entry->path, &st))
        return 0;
    // On a file system that ignores case, the file found may be a tracked one under another
    // spelling, "README" for "Readme". If it is unchanged it is not untracked, and nothing would
    // be lost.
    if (path_case_folding) {
        const staged_entry *tracked = idx_name_hash_find(s->src_index, entry->path, length, 1);
        if (tracked && !idx_entry_check_stat(s->src_index, tracked, st,
                                             idx_check_ignore_trust | idx_check_sparse_too))
            return 0;
    }
    uint32_t type = entry->mode & tree_mode_type_mask;
    if (s->untracked_scan) {
        int hint = type == tree_mode_dir || type == tree_mode_nested ? wt_kind_directory
                   : type == tree_mode_symlink                       ? wt_kind_symlink
                                                                      : wt_kind_file;
        // Excluded files count as expendable, but only when the caller supplied a scan with the
        // exclusion rules. The entry's type goes along as a hint for rules that apply to
        // directories.
        if (ign_path_is_excluded(s->untracked_scan, entry->path, &hint))
            return 0;
    }
    if ((st.mode & file_type_mask) == file_type_directory) {
        if (type == tree_mode_nested) {
            content_id head;
            if (!ref_resolve_nested(entry->path, "HEAD", &head))
                return 0;
        }
        std::string dir(entry->path, length);
        // The closing '/' makes the lookup land at the first entry inside the directory and not at
        // neighbours such as "lib.c".
        dir += '/';
        staging_index *index = s->src_index;
        int position = idx_find_pos(index, dir.c_str(), idx_make_flags(dir.size(), 0));
        if (position < 0)
            position = -position - 1;
        for (; position < static_cast<int>(index->count); position++) {
            staged_entry *below = index->entries[position];
            if (strncmp(below->path, dir.c_str(), dir.size()))
                break;
            if (idx_entry_stage(below))
                continue;
            // Replacing the directory deletes the tracked files below it, so each must be
            // unchanged. It is then recorded as removed and marked visited, which keeps the walk
            // from adding it back.
            if (unpack_verify_uptodate(below, s))
                return -1;
            unpack_add_entry(s, below, idx_flag_removed, 0);
            below->flags |= idx_flag_unpacked;
        }
        advance_position(s);
        dir_scan scan;
        if (s->untracked_scan && s->untracked_scan->per_dir_file_name)
            scan.per_dir_file_name = s->untracked_scan->per_dir_file_name;
        scan.flags = scan_dirs_as_entries;
        // The tracked files have been dealt with, so whatever the scan still finds is untracked.
        // One such item is enough to refuse.
        size_t found = wt_scan_read_tree(&scan, dir.c_str(), dir.size(), nullptr);
        dir_scan_release(&scan);
        if (!found)
            return 0;
        if (s->gently)
            return -1;
        return unpack_reject_path(s, unpack_not_uptodate_dir, entry->path);
    }
    // The file may belong to an entry this same unpack has already recorded as removed. In that
    // case it is tracked and about to go.
    int position = idx_find_pos(&s->result, entry->path, idx_make_flags(length, 0));
    if (position >= 0 && (s->result.entries[position]->flags & idx_flag_removed))
        return 0;
    if (s->gently)
        return -1;
    return unpack_reject_path(s, kind, entry->path);
}

} // namespace

// Lets off paths outside the sparse patterns, which have no file in the working tree to protect.
// sparse_pass calls verify_uptodate_as directly, because the entries it checks are just the ones
// this test would skip.
int unpack_verify_uptodate(const staged_entry *entry, unpack_settings *s)
{
    if (sparse_active(s) && outside_sparse(entry, s))
        return 0;
    return verify_uptodate_as(entry, s, unpack_not_uptodate_file);
}

int unpack_verify_absent(const staged_entry *entry, int kind, unpack_settings *s)
{
    if (sparse_active(s) && outside_sparse(entry, s))
        return 0;
    return verify_absent_as(entry, kind, s);
}

// Puts new_entry into the result at stage 0 and returns 1, or -1 when a working-tree file stands
// in the way. The old entry decides the check: none means the path must be free, an unchanged one
// needs no check, and a differing one must match its file. The entry is built in a scratch copy,
// since unpack_add_entry makes its own.
int unpack_merged_entry(const staged_entry *new_entry, const staged_entry *old,
                        unpack_settings *s)
{
    uint32_t set = 0;
    cached_tree_node *tree = s->src_index ? s->src_index->cache_tree : nullptr;
    size_t length = idx_entry_path_length(new_entry);
    size_t size = idx_entry_alloc_size(length);
    auto *entry = static_cast<staged_entry *>(mem_alloc(size));
    memcpy(entry, new_entry, size);
    if (!old) {
        if (unpack_verify_absent(entry, unpack_would_lose_untracked_overwritten, s)) {
            free(entry);
            return -1;
        }
        set |= idx_flag_update;
        if (sparse_active(s) && outside_sparse(entry, s))
            set |= idx_flag_sparse;
        ctree_mark_path_stale(tree, entry->path);
    } else if ((old->flags & idx_flag_conflicted) || idx_entry_stage(old)) {
        // What the work tree holds of an unmerged path is no version of it.
        ctree_mark_path_stale(tree, old->path);
        set |= idx_flag_update;
    } else if (unpack_same_entry(old, entry)) {
        // The content is unchanged, so the old entry's recorded file data is kept and no update is
        // requested. Without it the entry would look changed against its file and have to be read
        // again. The hash bits stay those of the copy.
        uint32_t keep = entry->flags & walk_marks;
        memcpy(entry, old, offsetof(staged_entry, flags));
        entry->flags = (old->flags & ~walk_marks) | keep;
    } else {
        if (unpack_verify_uptodate(old, s)) {
            free(entry);
            return -1;
        }
        set |= idx_flag_update;
        // A path that was outside the sparse area stays marked so until sparse_pass compares it
        // with the patterns, which needs to know the earlier state.
        if (old->flags & idx_flag_sparse)
            set |= idx_flag_sparse;
        ctree_mark_path_stale(tree, old->path);
    }
    entry->flags &= ~(idx_flag_stage_mask | idx_flag_unpacked | idx_flag_conflicted);
    int result = unpack_add_entry(s, entry, set, 0);
    free(entry);
    return result < 0 ? -1 : 1;
}

// Returns 0 when the index had no entry, since there is nothing to remove and only an untracked
// file to look out for. Otherwise it records the removal and returns 1. The removed entry stays in
// the result until apply_result has deleted its file.
int unpack_deleted_entry(const staged_entry *entry, const staged_entry *old,
                         unpack_settings *s)
{
    if (!old) {
        if (unpack_verify_absent(entry, unpack_would_lose_untracked_removed, s))
            return -1;
        return 0;
    }
    if (!(old->flags & idx_flag_conflicted) && unpack_verify_uptodate(old, s))
        return -1;
    if (unpack_add_entry(s, entry, idx_flag_removed, idx_flag_unpacked) < 0)
        return -1;
    ctree_mark_path_stale(s->src_index ? s->src_index->cache_tree : nullptr, entry->path);
    return 1;
}

// Builds the whole result in memory, runs every check and only then touches the disk and the
// destination index, so a refused unpack leaves both as they were. Returns 0,
// unpack_files_unwritten when some files failed, or -1. The source index must be set before each
// call, because a successful run clears that pointer.
int unpack_into_index(int count, const tree_reader *readers, unpack_settings *s)
{
    // The slot, reader and buffer arrays of the walk have fixed sizes based on this limit.
    if (count > unpack_max_trees)
        fatal_exit("cannot unpack more than %d trees", unpack_max_trees);
    read_sparse_patterns(s);

    staging_index *src = s->src_index;
    // A result left by an earlier run went to its index.
    hand_over_result_blocks(s);
    s->result = staging_index{};
    s->result.state = idx_state_read;
    s->result.timestamp_seconds = src->timestamp_seconds;
    s->result.timestamp_nanoseconds = src->timestamp_nanoseconds;
    s->merge_size = count;
    clear_visited(src);
    if (!shared_placeholder)
        shared_placeholder = idx_entry_alloc(0);
    s->conflict_placeholder = shared_placeholder;
    wt_leading_path_reset_shared();

    if (count > 0) {
        tree_walk_info info;
        treerd_init_walk_info(&info, s->prefix);
        info.visit = visit_path;
        info.data = s;
        // When errors are collected the walk goes on after a refusal, so one run can name every
        // path in the way. The loop over s->rejected further down turns what was collected into a
        // failure.
        info.keep_going = s->show_all_errors;
        if (s->prefix && *s->prefix) {
            std::string prefix = s->prefix;
            if (prefix.back() != '/')
                prefix += '/';
            // The trees are placed under the prefix, so index entries sorting before it meet no
            // tree entry and go to the rule now. unpack_index_entry marks each as visited and so
            // moves the cursor on. The loop stops at the first entry inside the prefix.
            while (s->index_position < static_cast<int>(src->count)) {
                staged_entry *entry = src->entries[s->index_position];
                if (entry->flags & idx_flag_unpacked) {
                    s->index_position++;
                    continue;
                }
                if (!strncmp(entry->path, prefix.c_str(), prefix.size()))
                    break;
                if (unpack_index_entry(entry, s) < 0)
                    goto failed;
            }
        }
        if (treerd_walk_parallel(count, readers, &info) < 0)
            goto failed;
    }
    // Index entries that no tree reached are still unvisited, such as those sorting after the last
    // tree name. Each gets its turn with the rule here.
    if (s->merge) {
        for (int i = s->index_position; i < static_cast<int>(src->count); i++) {
            staged_entry *entry = src->entries[i];
            if (entry->flags & idx_flag_unpacked)
                continue;
            if (unpack_index_entry(entry, s) < 0)
                goto failed;
        }
    }
    clear_visited(src);
    if (s->trivial_merges_only && s->nontrivial_merge) {
        unpack_fail(s, "a merge of file contents would be needed");
        goto failed;
    }
    // The patterns are applied once the result is complete, because the test for an empty working
    // tree has to see every entry.
    if (!s->skip_sparse && s->result.count && sparse_pass(s) < 0)
        goto failed;
    if (check_result_paths(s) < 0)
        goto failed;
    for (int kind = 0; kind < unpack_error_kinds; kind++)
        if (s->rejected[kind])
            goto failed;
    {
        // Source entries are copies in the result; the cached tree moves over.
        s->result.cache_tree = src->cache_tree;
        src->cache_tree = nullptr;
        // From here on the result stands alone. The destination may be the same index as the
        // source, and its entry array is replaced below.
        s->src_index = nullptr;
        int result = apply_result(s);
        idx_name_hash_free(&s->result);
        if (s->dst_index) {
            staging_index *dst = s->dst_index;
            idx_name_hash_free(dst);
            // Frees the array of pointers only, not the old entries themselves. When destination
            // and source are one index, its cached tree was already taken out above and is not
            // released here.
            free(dst->entries);
            if (dst->cache_tree && dst->cache_tree != s->result.cache_tree)
                ctree_release(&dst->cache_tree);
            dst->entries = s->result.entries;
            dst->count = s->result.count;
            dst->capacity = s->result.capacity;
            dst->cache_tree = s->result.cache_tree;
            dst->timestamp_seconds = s->result.timestamp_seconds;
            dst->timestamp_nanoseconds = s->result.timestamp_nanoseconds;
            dst->state |= idx_state_read;
            dst->changed = 1;
            // The array now belongs to the destination. Clearing it here keeps a later
            // discard_result from freeing it a second time.
            s->result.entries = nullptr;
            s->result.count = s->result.capacity = 0;
            hand_over_result_blocks(s);
        } else {
            // Nothing takes the result: the source keeps its cached tree.
            src->cache_tree = s->result.cache_tree;
            s->result.cache_tree = nullptr;
            discard_result(s);
        }
        release_sparse_list();
        s->sparse_patterns = nullptr;
        return result;
    }

failed:
    // All failures end here: marks off, collected errors printed, then the patterns and the
    // partial result released. The cached tree has not moved yet at this point, so the source
    // still has it.
    clear_visited(src);
    if (s->show_all_errors && report_rejected(s))
        out_line("Nothing was changed.");
    free_rejected(s);
    release_sparse_list();
    s->sparse_patterns = nullptr;
    return unpack_fail(s, nullptr);
}

void unpack_settings_release(unpack_settings *s)
{
    for (int kind = 0; kind < unpack_error_kinds; kind++) {
        // A message may point at the settings' own text, and that pointer is cleared before the
        // text is freed. Texts the caller supplied are left in place.
        if (s->messages[kind] == s->owned_messages[kind])
            s->messages[kind] = nullptr;
        free(s->owned_messages[kind]);
        s->owned_messages[kind] = nullptr;
    }
}

void unpack_set_command_messages(unpack_settings *s, const char *command)
{
    // The command's name is used as it is in the sentences, apart from "checkout", which reads as
    // "changing branch".
    const char *shown = !strcmp(command, "checkout") ? "changing branch" : command;
    bool advice = advice_switches.worktree_change != 0;
    for (auto &text : s->owned_messages) {
        free(text);
        text = nullptr;
    }
    // The "%s" takes a whole list whose lines each start with a tab and end with a newline. The
    // advice can therefore follow it directly and still begin on its own line.
    std::string local = std::string("Local changes to these files would be overwritten by ") +
                        shown + ":\n%s";
    if (advice)
        local += std::string("Commit them or set them aside before ") + shown + ".";
    s->owned_messages[unpack_would_overwrite] = mem_dup_text(local.c_str());
    s->owned_messages[unpack_not_uptodate_file] = mem_dup_text(local.c_str());
    for (int kind : {unpack_would_lose_untracked_overwritten, unpack_would_lose_untracked_removed}) {
        std::string untracked = std::string("These untracked working-tree files would be ") +
                                (kind == unpack_would_lose_untracked_overwritten ? "overwritten"
                                                                                 : "removed") +
                                " by " + shown + ":\n%s";
        if (advice)
            untracked += std::string("Move them away or remove them before ") + shown + ".";
        s->owned_messages[kind] = mem_dup_text(untracked.c_str());
    }
    s->owned_messages[unpack_not_uptodate_dir] =
        mem_dup_text("Updating these directories would lose untracked files in them:\n%s");
    s->owned_messages[unpack_bind_overlap] = mem_dup_text("Entry '%s' overlaps with '%s'; cannot bind.");
    s->owned_messages[unpack_sparse_not_uptodate_file] =
        mem_dup_text("These entries do not match the index and cannot leave the sparse checkout:\n%s");
    s->owned_messages[unpack_would_lose_orphaned] =
        mem_dup_text("These working-tree files would be overwritten by the sparse checkout update:\n%s");
    s->owned_messages[unpack_sparse_spare] =
        mem_dup_text("These working-tree files would be removed by the sparse checkout update:\n%s");
    // Every message is replaced, including any the caller had set before.
    for (int kind = 0; kind < unpack_error_kinds; kind++)
        s->messages[kind] = s->owned_messages[kind];
    // These texts are worded for lists of paths, so errors must be collected and not printed one
    // at a time.
    s->show_all_errors = 1;
}
