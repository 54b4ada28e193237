// Visiting the notes of a trie in id order, with the fan-out the tree has
// at each place; pruning the notes of missing objects.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/output/output.h"
#include "base/report/report.h"
#include "history/notes/note_trie.h"
#include "history/notes/note_trie_internal.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

// Walks a notes trie recursively from its root and hands notes to a callback, with the path each
// would have at the fan-out found on the way down. notes_visit checks the trie and starts
// visit_node, which works out the fan-out node by node and loads unread subtrees unless told to
// keep them. notes_prune runs the same walk with a collecting callback and removes notes only once
// it is over. Paths are built in one static buffer, so a visitor that wants to keep one must copy
// it.
constexpr int prefix_length_byte = 19;
// 40 digits, up to 19 slashes, a closing slash and the NUL.
constexpr size_t path_buffer_size = 62;

char path_buffer[path_buffer_size];

const char hex_digits[] = "0123456789abcdef";

// The fan-out path of the first digit_count hex digits of key.
const char *fanout_path(const content_id &key, int fanout, int digit_count)
{
    if (fanout < 0 || fanout >= 20)
        fatal_exit("internal error: a notes fan-out of %d", fanout);
    size_t at = 0;
    // A slash follows each of the first fanout bytes but never the last digit: a key starting
    // 1234ab gives 12/34ab... at fan-out 1, while a digit_count of 2 gives plain 12.
    for (int digit = 0; digit < digit_count; digit++) {
        unsigned char byte = key.hash[digit / 2];
        path_buffer[at++] = hex_digits[digit % 2 ? byte & 0x0f : byte >> 4];
        if (digit % 2 && digit / 2 < fanout && digit + 1 < digit_count)
            path_buffer[at++] = '/';
    }
    path_buffer[at] = '\0';
    return path_buffer;
}

int visit_node(note_trie *trie, note_node *node, int level, int fanout, int flags,
               note_visit_fn visitor, void *data)
{
    // Only an even level, where whole key bytes are used up, can add a directory, and only if the
    // levels above did. A root whose 16 slots are all nodes or subtrees raises fanout to 1, so
    // level 2 is tested next; otherwise fanout stays 0 and level 2 fails the test.
    if (level % 2 == 0 && level <= 2 * fanout) {
        bool all_deep = true;
        for (const note_slot &slot : node->slots)
            if (slot.kind != note_slot_node && slot.kind != note_slot_subtree)
                all_deep = false;
        if (all_deep)
            fanout++;
    }
    for (int i = 0; i < 16; i++) {
        note_slot *slot = &node->slots[i];
        switch (slot->kind) {
        case note_slot_empty:
            break;
        case note_slot_node:
            if (int result = visit_node(trie, slot->node, level + 1, fanout, flags, visitor, data))
                return result;
            break;
        case note_slot_note: {
            const note_leaf *leaf = slot->leaf;
            if (int result = visitor(leaf->key, leaf->value, fanout_path(leaf->key, fanout, 40),
                                     data))
                return result;
            break;
        }
        case note_slot_subtree: {
            const note_leaf *leaf = slot->leaf;
            bool fits = level <= 2 * fanout;
            if (fits && (flags & notes_visit_keep_fanout)) {
                if (flags & notes_visit_report_dirs) {
                    // Byte 19 of a subtree's key holds its prefix length in bytes, so 1 there
                    // means 2 digits and a path such as 12/.
                    int digits = 2 * leaf->key.hash[prefix_length_byte];
                    if (fanout + digits >= 59)
                        fatal_exit("internal error: a notes path too long for its buffer");
                    const char *path = fanout_path(leaf->key, fanout, digits);
                    // The path already lies in path_buffer, so the slash is added in a separate
                    // buffer.
                    char with_slash[path_buffer_size];
                    snprintf(with_slash, sizeof with_slash, "%s/", path);
                    if (int result = visitor(leaf->key, leaf->value, with_slash, data))
                        return result;
                }
                break;
            }
            notes_load_subtree_in_slot(trie, slot, node, level);
            // This relies on the load having replaced the subtree; its notes are then visited at
            // their place in the order.
            i--; // the same slot again
            break;
        }
        }
    }
    return 0;
}

struct prune_list {
    std::vector<content_id> missing;
};

int collect_missing(const content_id &key, const content_id &, const char *, void *data)
{
    if (!odb_has_object(key))
        static_cast<prune_list *>(data)->missing.push_back(key);
    return 0;
}

} // namespace

const char *notes_fanout_path(const content_id &key, int fanout)
{
    return fanout_path(key, fanout, 40);
}

int notes_visit(note_trie *trie, int flags, note_visit_fn visitor, void *data)
{
    if (!trie)
        trie = &default_note_trie;
    if (!trie->initialised)
        fatal_exit("internal error: the notes trie is used before it is set up");
    return visit_node(trie, trie->root, 0, 0, flags, visitor, data);
}

void notes_prune(note_trie *trie, int flags)
{
    if (!trie)
        trie = &default_note_trie;
    prune_list list;
    // Without the keep flag subtrees are loaded, so their notes are checked too. Removal waits for
    // the end because visit_node holds pointers into the nodes it walks.
    notes_visit(trie, 0, collect_missing, &list);
    // Testing before the decrement ends the loop after index 0 and copes with an empty list.
    for (size_t i = list.missing.size(); i-- > 0;) {
        const content_id &object = list.missing[i];
        if (flags & notes_prune_verbose)
            out_printf("%s\n", hex_from_content_id(object));
        if (!(flags & notes_prune_dry_run))
            notes_remove(trie, object);
    }
}
