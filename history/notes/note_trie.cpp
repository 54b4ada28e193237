// The notes trie: reading directories on demand, lookups, insertions and
// removals.
#include "history/notes/note_trie.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/settings.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "history/notes/note_combine.h"
#include "history/notes/note_trie_internal.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/store/ref_store.h"

const char notes_ref_variable[] = "VOK_NOTES_REF";
const char notes_default_ref[] = "refs/notes/commits";
const char notes_ref_prefix[] = "refs/notes/";

// Static storage starts as zeros, so require_initialised rejects this trie until notes_init has
// run on it.
note_trie default_note_trie;

namespace {

// The last of the 20 key bytes can hold a directory's prefix length because load_subtree makes
// directory leaves only for prefixes of up to 19 bytes, which occupy bytes 0 to 18.
constexpr int prefix_length_byte = 19;

note_trie *pick(note_trie *trie)
{
    return trie ? trie : &default_note_trie;
}

void require_initialised(const note_trie *trie)
{
    if (!trie->initialised)
        fatal_exit("internal error: the notes trie is used before it is set up");
}

// The slot index of key at a level from 0 to 39: even levels take the high half of a byte, odd
// ones the low half. For a key beginning ab12, levels 0, 1 and 2 give 10, 11 and 1.
int nibble(const content_id &key, int level)
{
    unsigned char byte = key.hash[level / 2];
    return level % 2 ? byte & 0x0f : byte >> 4;
}

note_node *new_node()
{
    return static_cast<note_node *>(mem_alloc_zeroed(1, sizeof(note_node)));
}

note_leaf *new_leaf(const content_id &key, const content_id &value)
{
    auto *leaf = static_cast<note_leaf *>(mem_alloc(sizeof(note_leaf)));
    leaf->key = key;
    leaf->value = value;
    return leaf;
}

// Whether key begins with the prefix that a subtree leaf covers.
bool subtree_covers(const note_leaf *subtree, const content_id &key)
{
    // Only the counted bytes are compared: the leaf of directory ab/cd has length 2 and covers the
    // keys beginning abcd.
    size_t length = subtree->key.hash[prefix_length_byte];
    return !memcmp(subtree->key.hash, key.hash, length);
}

void set_slot(note_slot *slot, note_slot_kind kind, note_leaf *leaf)
{
    slot->kind = kind;
    slot->leaf = leaf;
}

void clear_slot(note_slot *slot)
{
    slot->kind = note_slot_empty;
    slot->leaf = nullptr;
}

// Keeps the list sorted by path. A path that is already there gets the new mode and id, so no path
// occurs twice.
void add_extra(note_trie *trie, const char *path, unsigned mode, const content_id &id)
{
    note_extra_entry **link = &trie->first_extra;
    note_extra_entry *last = trie->last_added_extra;
    // A path beyond the one added last is searched from there instead of from the head, so entries
    // arriving in ascending order do not walk the whole list each time.
    if (last && strcmp(last->path, path) < 0)
        link = &last->next;
    else if (!trie->first_extra || strcmp(trie->first_extra->path, path) > 0)
        link = &trie->first_extra;
    while (*link && strcmp((*link)->path, path) < 0)
        link = &(*link)->next;
    if (*link && !strcmp((*link)->path, path)) {
        (*link)->mode = mode;
        (*link)->id = id;
        trie->last_added_extra = *link;
        return;
    }
    auto *entry = static_cast<note_extra_entry *>(mem_alloc_zeroed(1, sizeof(note_extra_entry)));
    entry->path = mem_dup_text(path);
    entry->mode = mode;
    entry->id = id;
    entry->next = *link;
    *link = entry;
    trie->last_added_extra = entry;
}

// Declared ahead because load_subtree and insert_leaf call each other. It takes over leaf, which
// ends up in a slot or is freed.
void insert_leaf(note_trie *trie, note_node *node, int level, note_leaf *leaf, note_slot_kind kind,
                 note_combine_fn combine);

// Reads the directory of a subtree leaf into node at level. The leaf stays
// the caller's.
void load_subtree(note_trie *trie, const note_leaf *subtree, note_node *node, int level)
{
    int type = 0;
    unsigned long size = 0;
    void *buffer = odb_read_object(subtree->value, &type, &size, nullptr);
    if (!buffer || type != obj_type_tree || treerd_check_buffer(buffer, uint32_t(size)))
        fatal_exit("cannot read the notes tree %s", hex_from_content_id(subtree->value));
    // The entries share their first 2 * prefix digits, while node's place fixes the digits above
    // level. Were level larger, entries could land below a node whose path they do not match.
    // Directory ab, with prefix 1, may be read at levels 0 to 2.
    size_t prefix = subtree->key.hash[prefix_length_byte];
    if (2 * prefix < size_t(level))
        fatal_exit("internal error: a notes directory read below its depth");

    tree_reader reader;
    treerd_init(&reader, buffer, uint32_t(size));
    tree_item item;
    while (treerd_next(&reader, &item)) {
        size_t name_length = tree_item_name_length(item);
        content_id key{};
        memcpy(key.hash, subtree->key.hash, prefix);
        // An even length that fits the remaining bytes keeps the decoding inside key: within ab at
        // most 38 digits are accepted.
        bool hex = name_length % 2 == 0 && name_length <= 2 * (content_id_size - prefix);
        for (size_t i = 0; hex && i < name_length; i += 2) {
            int high = hex_digit_value[static_cast<unsigned char>(item.path[i])];
            int low = hex_digit_value[static_cast<unsigned char>(item.path[i + 1])];
            if (high < 0 || low < 0)
                hex = false;
            else
                key.hash[prefix + i / 2] = static_cast<unsigned char>(high << 4 | low);
        }
        size_t bytes = name_length / 2;
        if (hex && prefix + bytes == content_id_size) {
            // Prefix and name make a full id: in ab, 1 byte and 38 digits give 1 + 19 = 20.
            // Concatenation applies here whatever the trie's own combination is, so different
            // notes listed as ab12... and ab/12... are joined.
            insert_leaf(trie, node, level, new_leaf(key, *item.id), note_slot_note,
                        notes_combine_concatenate);
            continue;
        }
        if (hex && tree_mode_is_dir(item.mode) && name_length == 2) {
            // The directory is recorded, not read: cd inside ab becomes a leaf with the key bytes
            // ab cd and the length 2.
            key.hash[prefix_length_byte] = static_cast<unsigned char>(prefix + 1);
            insert_leaf(trie, node, level, new_leaf(key, *item.id), note_slot_subtree,
                        notes_combine_concatenate);
            continue;
        }
        // Anything else is no note. Its full path is rebuilt from the prefix, one directory for
        // each byte: README inside ab/cd becomes ab/cd/README.
        std::string path;
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < prefix; i++) {
            path += digits[subtree->key.hash[i] >> 4];
            path += digits[subtree->key.hash[i] & 0x0f];
            path += '/';
        }
        path.append(item.path, name_length);
        add_extra(trie, path.c_str(), item.mode, *item.id);
    }
    free(buffer);
}

// Takes the subtree out of the slot and reads it into node.
void unfold_subtree(note_trie *trie, note_slot *slot, note_node *node, int level)
{
    note_leaf *subtree = slot->leaf;
    // Emptied before the read, because the directory's entries go into this same node. If the leaf
    // stayed, insert_leaf would find it covering them and unfold it again without end.
    clear_slot(slot);
    load_subtree(trie, subtree, node, level);
    free(subtree);
}

// Follows the nibbles of the key down until leaf meets an empty slot, its own key, or a note that
// it covers as a directory. Notes with equal keys are combined before a split is reached, so
// splitting stops at the first digit in which the keys differ.
void insert_leaf(note_trie *trie, note_node *node, int level, note_leaf *leaf, note_slot_kind kind,
                 note_combine_fn combine)
{
    for (;;) {
        note_slot *slot = &node->slots[nibble(leaf->key, level)];
        switch (slot->kind) {
        case note_slot_empty:
            set_slot(slot, kind, leaf);
            return;
        case note_slot_node:
            node = slot->node;
            level++;
            continue;
        case note_slot_note:
            if (kind == note_slot_note) {
                note_leaf *stored = slot->leaf;
                // The stored leaf stays and only its value changes. Equal values skip the
                // combination, so adding the same note twice does not double its text.
                if (!content_id_compare(stored->key, leaf->key)) {
                    if (content_id_compare(stored->value, leaf->value) &&
                        combine(&stored->value, leaf->value))
                        fatal_exit("failed to combine the notes %s and %s for the object %s",
                                   hex_from_content_id(stored->value),
                                   hex_from_content_id(leaf->value),
                                   hex_from_content_id(leaf->key));
                    free(leaf);
                    return;
                }
            } else if (subtree_covers(leaf, slot->leaf->key)) {
                // The arriving directory covers the note in this slot and may hold a note for the
                // same object, so it cannot stay unread: its entries are inserted into this node
                // at once.
                load_subtree(trie, leaf, node, level);
                free(leaf);
                return;
            }
            break;
        case note_slot_subtree:
            if (subtree_covers(slot->leaf, leaf->key)) {
                // The stored directory may already have a note for this key, so it is read first
                // and the same node is tried again.
                unfold_subtree(trie, slot, node, level);
                continue;
            }
            break;
        }
        // Two different entries share the slot: one level more.
        note_node *split = new_node();
        // The occupant moves down before slot->node is set, since both pointers share the union.
        // With 12... stored and 13... arriving at the root, slot 1 becomes a node, 12... goes to
        // its slot 2 and the next round puts 13... into slot 3.
        insert_leaf(trie, split, level + 1, slot->leaf, slot->kind, combine);
        slot->kind = note_slot_node;
        slot->node = split;
        node = split;
        level++;
    }
}

// The slot where key is or would be, reading the directories on the way.
note_slot *search_slot(note_trie *trie, note_node **node, int *level, const content_id &key)
{
    // Each round goes one level down or replaces an unread directory by its entries. On return
    // node and level describe where the slot lies. The slot may hold another key with the same
    // leading digits, so callers compare the full key.
    for (;;) {
        note_slot *first = &(*node)->slots[0];
        if (first->kind == note_slot_subtree && subtree_covers(first->leaf, key)) {
            unfold_subtree(trie, first, *node, *level);
            continue;
        }
        note_slot *slot = &(*node)->slots[nibble(key, *level)];
        if (slot->kind == note_slot_node) {
            *node = slot->node;
            ++*level;
            continue;
        }
        if (slot->kind == note_slot_subtree && subtree_covers(slot->leaf, key)) {
            unfold_subtree(trie, slot, *node, *level);
            continue;
        }
        return slot;
    }
}

void free_node(note_node *node)
{
    for (note_slot &slot : node->slots) {
        if (slot.kind == note_slot_node)
            free_node(slot.node);
        else if (slot.kind != note_slot_empty)
            free(slot.leaf);
    }
    free(node);
}

// The number of occupied slots, and the last one.
int occupied(note_node *node, note_slot **last)
{
    int count = 0;
    for (note_slot &slot : node->slots)
        if (slot.kind != note_slot_empty) {
            count++;
            *last = &slot;
        }
    return count;
}

} // namespace

void notes_load_subtree_in_slot(note_trie *trie, note_slot *slot, note_node *node, int level)
{
    unfold_subtree(trie, slot, node, level);
}

const char *notes_default_ref_name()
{
    // An empty variable or setting counts as not set. The result is borrowed; notes_init keeps its
    // own copy.
    const char *variable = win_env_get(notes_ref_variable);
    if (variable && *variable)
        return variable;
    if (notes_ref_cfg && *notes_ref_cfg)
        return notes_ref_cfg;
    return notes_default_ref;
}

void notes_init(note_trie *trie, const char *ref_name, note_combine_fn combine, int flags)
{
    trie = pick(trie);
    // A second set-up would lose the nodes and extra entries of the first, so notes_free has to
    // come in between.
    if (trie->initialised)
        fatal_exit("internal error: the notes trie is set up twice");
    if (!ref_name)
        ref_name = notes_default_ref_name();
    *trie = note_trie{};
    trie->root = new_node();
    trie->ref_name = mem_dup_text(ref_name);
    trie->combine = combine ? combine : notes_combine_concatenate;
    trie->initialised = 1;

    content_id id;
    // When the reference yields no id the trie simply stays empty, and notes can be added to it.
    if ((flags & notes_init_empty) || ref_read_id(ref_name, &id))
        return;
    commit_rec *commit = commit_from_id_peeled(id, 1);
    if (!commit || commit_load(commit) || !commit->tree)
        fatal_exit("cannot read the notes tree of %s (%s)", ref_name, hex_from_content_id(id));
    // A leaf on the stack with prefix length 0 stands for the top directory; load_subtree does not
    // free it. Reading never sets changed, so a fresh trie has nothing to commit.
    note_leaf root{};
    root.value = commit->tree->object.id;
    load_subtree(trie, &root, trie->root, 0);
}

void notes_free(note_trie *trie)
{
    trie = pick(trie);
    if (trie->root)
        free_node(trie->root);
    for (note_extra_entry *entry = trie->first_extra; entry;) {
        note_extra_entry *next = entry->next;
        free(entry->path);
        free(entry);
        entry = next;
    }
    free(trie->ref_name);
    *trie = note_trie{};
}

const content_id *notes_get(note_trie *trie, const content_id &object)
{
    trie = pick(trie);
    require_initialised(trie);
    note_node *node = trie->root;
    int level = 0;
    note_slot *slot = search_slot(trie, &node, &level, object);
    // The pointer leads into the leaf, so a later addition or removal may change or free what it
    // names.
    if (slot->kind == note_slot_note && !content_id_compare(slot->leaf->key, object))
        return &slot->leaf->value;
    return nullptr;
}

void notes_add(note_trie *trie, const content_id &object, const content_id &note,
               note_combine_fn combine)
{
    trie = pick(trie);
    require_initialised(trie);
    if (!combine)
        combine = trie->combine;
    if (content_id_is_null(note)) {
        // No note to store: only what the combination makes of the one
        // that is there counts.
        const content_id *current = notes_get(trie, object);
        if (!current)
            return;
        // The combination works on a copy, whose result then decides: unchanged, removed or
        // replaced. Overwriting yields the zero id and so removes the note; ignoring and
        // concatenating leave it alone.
        content_id value = *current;
        if (combine(&value, note))
            fatal_exit("failed to combine the notes %s and %s for the object %s",
                       hex_from_content_id(*current), hex_from_content_id(note),
                       hex_from_content_id(object));
        if (!content_id_compare(value, *current))
            return;
        trie->changed = 1;
        if (content_id_is_null(value))
            notes_remove(trie, object);
        else
            insert_leaf(trie, trie->root, 0, new_leaf(object, value), note_slot_note,
                        notes_combine_overwrite);
        return;
    }
    trie->changed = 1;
    insert_leaf(trie, trie->root, 0, new_leaf(object, note), note_slot_note, combine);
    // A combination that gives the zero id takes the note away.
    const content_id *stored = notes_get(trie, object);
    // Looked up afresh because insert_leaf frees the new leaf when it combines it into a stored
    // one.
    if (stored && content_id_is_null(*stored))
        notes_remove(trie, object);
}

int notes_remove(note_trie *trie, const content_id &object)
{
    trie = pick(trie);
    require_initialised(trie);
    note_node *node = trie->root;
    int level = 0;
    note_slot *slot = search_slot(trie, &node, &level, object);
    if (slot->kind != note_slot_note || content_id_compare(slot->leaf->key, object))
        return 1;
    free(slot->leaf);
    clear_slot(slot);
    trie->changed = 1;

    // The chain of nodes down to the one that held the note.
    std::vector<note_slot *> chain;
    // search_slot has already read the directories on this path, so each slot from the root down
    // to node holds an inner node.
    note_node *at = trie->root;
    for (int depth = 0; at != node; depth++) {
        note_slot *down = &at->slots[nibble(object, depth)];
        chain.push_back(down);
        at = down->node;
    }
    // Bottom up: an empty node goes; a node left with one note hands it to
    // its parent. A node left with one inner node or directory stays, so
    // that what lies below keeps its place.
    while (!chain.empty()) {
        // With 12... and 13... below root slot 1, removing 12... leaves one note in that node; the
        // node is freed and 13... moves into root slot 1. The root is not in the chain and stays
        // even when empty.
        note_slot *parent_slot = chain.back();
        note_node *current = parent_slot->node;
        note_slot *last = nullptr;
        int count = occupied(current, &last);
        if (count == 0) {
            free(current);
            clear_slot(parent_slot);
        } else if (count == 1 && last->kind == note_slot_note) {
            note_leaf *leaf = last->leaf;
            free(current);
            set_slot(parent_slot, note_slot_note, leaf);
        } else {
            break;
        }
        chain.pop_back();
    }
    return 0;
}

int notes_copy(note_trie *trie, const content_id &from, const content_id &to, int force,
               note_combine_fn combine)
{
    trie = pick(trie);
    const content_id *source = notes_get(trie, from);
    // Copied out, since source points into the trie and notes_add may change or free that leaf.
    content_id note = source ? *source : content_id{};
    const content_id *existing = notes_get(trie, to);
    if (existing && !force)
        return 1;
    // Without a source the zero id goes to the combination. With no note on either side nothing
    // happens and the result is still 0.
    if (source)
        notes_add(trie, to, note, combine);
    else if (existing)
        notes_add(trie, to, content_id{}, combine);
    return 0;
}

note_trie **notes_load_tries(const char *const *ref_names)
{
    size_t count = 0;
    while (ref_names && ref_names[count])
        count++;
    // The extra zeroed element is the terminator; a null list gives an array holding just that.
    auto **tries = static_cast<note_trie **>(mem_alloc_zeroed(count + 1, sizeof(note_trie *)));
    for (size_t i = 0; i < count; i++) {
        tries[i] = static_cast<note_trie *>(mem_alloc_zeroed(1, sizeof(note_trie)));
        notes_init(tries[i], ref_names[i], notes_combine_ignore, 0);
    }
    return tries;
}

void notes_free_tries(note_trie **tries)
{
    if (!tries)
        return;
    for (note_trie **trie = tries; *trie; trie++) {
        // notes_free releases what the trie owns but not the structure itself, which
        // notes_load_tries allocated. The loop must stop at the null, as notes_free would take it
        // for the default trie.
        notes_free(*trie);
        free(*trie);
    }
    free(tries);
}
