/*
 * Keeps one record per object id in a process-wide hash table, and creates, types and loads those
 * records. A find-or-make call looks the id up and, if it is missing, enters a zeroed record from
 * a pool; records are not moved or freed, so pointers to them stay valid and can be compared in
 * place of ids. Loading reads an object, checks it against its hash and fills the record, which
 * may take over the data read. The table, the pools and the maps use no locks, so callers must not
 * change them at the same time. The vector, list and map helpers hold pointers to records and do
 * not own them.
 */
#include "objects/records/object_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/records/tag.h"
#include "objects/store/blob_stream.h"
#include "objects/store/object_store.h"

namespace {

// The process-wide table: slot array, its size and the records entered.
repo_object **table_slots;
// 0 until the first insertion, then 32 and doubling from there. Lookups must test for 0 before
// they take a remainder.
unsigned table_size;
// Does not fall, as records are not removed; this is why a probe may stop at the first empty slot.
unsigned table_count;

// The home slot of an id: its first four bytes as a little-endian number.
unsigned home_slot(const content_id &id, unsigned size)
{
    // The bytes are widened before the shift because a plain byte would become a signed int, and a
    // value of 128 or more shifted by 24 would overflow it. Bytes 01 02 00 00 give 513, which is
    // slot 1 in a table of 32.
    uint32_t value = static_cast<uint32_t>(id.hash[0]) | static_cast<uint32_t>(id.hash[1]) << 8 |
                     static_cast<uint32_t>(id.hash[2]) << 16 |
                     static_cast<uint32_t>(id.hash[3]) << 24;
    return value % size;
}

// Places a record in the first empty slot from its home slot.
void place_record(repo_object **slots, unsigned size, repo_object *record)
{
    // Needs at least one empty slot, or the loop would not end. It does not look for an equal id.
    unsigned slot = home_slot(record->id, size);
    while (slots[slot])
        slot = slot + 1 == size ? 0 : slot + 1;
    slots[slot] = record;
}

void grow_table()
{
    unsigned new_size = table_size < 32 ? 32 : table_size * 2;
    auto **new_slots =
        static_cast<repo_object **>(mem_alloc_zeroed(new_size, sizeof(repo_object *)));
    // Every record has to be placed anew, since its home slot depends on the table size. Just the
    // pointers move, but slot numbers obtained before are no longer valid.
    for (unsigned i = 0; i < table_size; i++)
        if (table_slots[i])
            place_record(new_slots, new_size, table_slots[i]);
    free(table_slots);
    table_slots = new_slots;
    table_size = new_size;
}

// Records are handed out from zeroed blocks that are never freed.
struct record_pool {
    size_t record_size;
    // The next record to hand out, not the start of the block; it moves forward with each one
    // taken.
    char *block;
    size_t left;
};

constexpr size_t pool_block_records = 1024;

// Hands out the next zeroed record, so fields that a caller does not set read as 0 or null.
void *pool_take(record_pool &pool)
{
    // When a block is used up its pointer is one past the end, so it is replaced before it is used
    // again.
    if (!pool.left) {
        pool.block = static_cast<char *>(mem_alloc_zeroed(pool_block_records, pool.record_size));
        pool.left = pool_block_records;
    }
    void *record = pool.block;
    pool.block += pool.record_size;
    pool.left--;
    return record;
}

// A record that can become any kind in place.
union any_record {
    // Each kind begins with a repo_object, which is what lets a record be cast between its header
    // and its full type. The union is as large as its largest member, so a kind can be chosen
    // later without moving the record.
    repo_object object;
    blob_rec blob;
    tree_rec tree;
    commit_rec commit;
    tag_rec tag;
};

// Records entered without a type come from here; the smaller pools below serve records whose kind
// is known from the start and does not change.
record_pool any_pool{sizeof(any_record), nullptr, 0};
record_pool commit_pool{sizeof(commit_rec), nullptr, 0};
record_pool tree_pool{sizeof(tree_rec), nullptr, 0};
record_pool blob_pool{sizeof(blob_rec), nullptr, 0};
record_pool tag_pool{sizeof(tag_rec), nullptr, 0};

// Indexed by type number, so the order must match the obj_type constants.
const char *const type_names[] = {"none", "commit", "tree", "blob", "tag"};

// Steps 2-4 of find-or-make for kinds other than commits: the record, or
// null after an error when it is of another kind.
repo_object *settle_kind(repo_object *object, const content_id &id, int type)
{
    // An untyped record takes the first kind asked of it and keeps it, so a later request for
    // another kind fails below.
    if (object->type == 0)
        object->type = static_cast<unsigned>(type) & 7;
    if (object->type == static_cast<unsigned>(type))
        return object;
    report_error("object %s is a %s, not a %s", hex_from_content_id(id),
                 obj_type_name(static_cast<int>(object->type)), obj_type_name(type));
    return nullptr;
}

// Expects an empty slot and an item not yet in the map. A null item marks a free slot, so null
// cannot be a key.
void map_place(object_map_entry *entries, unsigned size, const repo_object *item, void *value)
{
    unsigned slot = home_slot(item->id, size);
    while (entries[slot].item)
        slot = slot + 1 == size ? 0 : slot + 1;
    entries[slot].item = item;
    entries[slot].value = value;
}

void map_grow(object_map *map)
{
    unsigned old_size = map->size;
    object_map_entry *old_entries = map->entries;
    // Grows by half plus 1500: 0 becomes 1500, then 3750, then 7125. The wide type keeps the
    // tripled size from overflowing before it is halved.
    unsigned new_size = static_cast<unsigned>((3 * static_cast<long long>(old_size) + 3000) / 2);
    map->entries =
        static_cast<object_map_entry *>(mem_alloc_zeroed(new_size, sizeof(object_map_entry)));
    map->size = new_size;
    // Counted again as the entries are placed in the new array.
    map->count = 0;
    for (unsigned i = 0; i < old_size; i++) {
        if (!old_entries[i].item)
            continue;
        map_place(map->entries, new_size, old_entries[i].item, old_entries[i].value);
        map->count++;
    }
    free(old_entries);
}

// The slot holding item, or null when the probe meets an empty slot first.
object_map_entry *map_find(const object_map *map, const repo_object *item)
{
    // An unused map has no array, and the remainder by 0 below would be undefined.
    if (!map->size)
        return nullptr;
    unsigned slot = home_slot(item->id, map->size);
    while (map->entries[slot].item) {
        if (map->entries[slot].item == item)
            return &map->entries[slot];
        slot = slot + 1 == map->size ? 0 : slot + 1;
    }
    return nullptr;
}

} // namespace

// Returns the record whatever its kind and whether or not it is parsed, or null. The probe ends
// because the table keeps about half of its slots empty.
repo_object *obj_table_find(const content_id &id)
{
    if (!table_size)
        return nullptr;
    unsigned slot = home_slot(id, table_size);
    while (repo_object *record = table_slots[slot]) {
        if (!content_id_compare(record->id, id))
            return record;
        slot = slot + 1 == table_size ? 0 : slot + 1;
    }
    return nullptr;
}

// The caller must have found that the id is missing: a second record for the same id would sit
// behind the first and never be found. The header fields are set here; the rest stays as the
// allocator left it.
repo_object *obj_table_insert(const content_id &id, int type, void *record)
{
    auto *object = static_cast<repo_object *>(record);
    object->parsed = 0;
    object->used = 0;
    object->type = static_cast<unsigned>(type) & 7;
    object->marks = 0;
    object->id = id;
    // With 32 slots, 15 records give 30, below 31, but 16 give 32, so the 17th insertion doubles
    // the table first. The test for size 0 keeps the subtraction from wrapping to a huge limit
    // that would prevent the first growth.
    if (2 * table_count >= (table_size ? table_size - 1 : 0))
        grow_table();
    place_record(table_slots, table_size, object);
    table_count++;
    return object;
}

repo_object *obj_find_or_make_untyped(const content_id &id)
{
    if (repo_object *object = obj_table_find(id))
        return object;
    // Taken from the pool of largest records, so that a later find-or-make call can settle its
    // kind in place.
    return obj_table_insert(id, 0, obj_alloc_any());
}

unsigned obj_table_size()
{
    return table_size;
}

// Null means an empty slot as well as an index past the end. A walk over the slots must not insert
// records, as growth would rearrange them.
repo_object *obj_table_slot(unsigned index)
{
    return index < table_size ? table_slots[index] : nullptr;
}

void *obj_alloc_any()
{
    return pool_take(any_pool);
}

commit_rec *obj_alloc_commit()
{
    return static_cast<commit_rec *>(pool_take(commit_pool));
}

tree_rec *obj_alloc_tree()
{
    return static_cast<tree_rec *>(pool_take(tree_pool));
}

blob_rec *obj_alloc_blob()
{
    return static_cast<blob_rec *>(pool_take(blob_pool));
}

tag_rec *obj_alloc_tag()
{
    return static_cast<tag_rec *>(pool_take(tag_pool));
}

// Null when the id is already held as another kind, so callers have to test the result; the cast
// passes the null through.
blob_rec *blob_find_or_make(const content_id &id)
{
    repo_object *object = obj_table_find(id);
    if (!object)
        return reinterpret_cast<blob_rec *>(obj_table_insert(id, obj_type_blob, obj_alloc_blob()));
    return reinterpret_cast<blob_rec *>(settle_kind(object, id, obj_type_blob));
}

tree_rec *tree_find_or_make(const content_id &id)
{
    repo_object *object = obj_table_find(id);
    if (!object)
        return reinterpret_cast<tree_rec *>(obj_table_insert(id, obj_type_tree, obj_alloc_tree()));
    return reinterpret_cast<tree_rec *>(settle_kind(object, id, obj_type_tree));
}

commit_rec *commit_find_or_make(const content_id &id)
{
    repo_object *object = obj_table_find(id);
    if (!object)
        return reinterpret_cast<commit_rec *>(
            obj_table_insert(id, obj_type_commit, obj_alloc_commit()));
    // An untyped record becomes a commit before the check, which then decides whether the record
    // may be returned as one.
    if (object->type == 0)
        object->type = obj_type_commit;
    return commit_check_type(object, id, 0);
}

tag_rec *tag_find_or_make(const content_id &id)
{
    repo_object *object = obj_table_find(id);
    if (!object)
        return reinterpret_cast<tag_rec *>(obj_table_insert(id, obj_type_tag, obj_alloc_tag()));
    return reinterpret_cast<tag_rec *>(settle_kind(object, id, obj_type_tag));
}

// No content is kept for a blob, so being parsed just means that it was found and, when loaded by
// id, verified.
int blob_mark_parsed(blob_rec *blob)
{
    blob->object.parsed = 1;
    return 0;
}

const char *obj_type_name(int type)
{
    // Type 0 yields "none"; numbers outside the table yield null, which callers must expect.
    return type >= 0 && type <= obj_type_tag ? type_names[type] : nullptr;
}

int obj_type_from_name(const char *name)
{
    // Starts after "none", so that this name is refused like an unknown one. An unknown name ends
    // the process.
    for (int type = obj_type_commit; type <= obj_type_tag; type++)
        if (!strcmp(name, type_names[type]))
            return type;
    fatal_exit("invalid object type \"%s\"", name);
}

// When data_kept is set to 1 the record owns data and the caller must not free it; otherwise,
// including on failure, it stays with the caller.
repo_object *obj_build_from_data(const content_id &id, int type, unsigned long size, void *data,
                                 int *data_kept)
{
    *data_kept = 0;
    switch (type) {
    case obj_type_blob: {
        blob_rec *blob = blob_find_or_make(id);
        if (!blob)
            return nullptr;
        blob_mark_parsed(blob);
        return &blob->object;
    }
    case obj_type_tree: {
        tree_rec *tree = tree_find_or_make(id);
        if (!tree)
            return nullptr;
        // A tree parsed earlier keeps its buffer, since others may be reading it; the new copy is
        // then left to the caller.
        if (!tree->object.parsed) {
            tree->buffer = data;
            tree->size = static_cast<uint32_t>(size);
            tree->object.parsed = 1;
            *data_kept = 1;
        }
        return &tree->object;
    }
    case obj_type_commit: {
        commit_rec *commit = commit_find_or_make(id);
        // Parsing comes first, so a text that fails to parse is not attached to the record.
        if (!commit || commit_parse_text(commit, data, size) < 0)
            return nullptr;
        if (!commit->text) {
            commit->text = static_cast<char *>(data);
            *data_kept = 1;
        }
        return &commit->object;
    }
    case obj_type_tag: {
        // data_kept stays 0 for tags, so the caller frees the text after the parse.
        tag_rec *tag = tag_find_or_make(id);
        if (!tag || tag_parse_text(tag, data, size) < 0)
            return nullptr;
        return &tag->object;
    }
    default:
        report_warning("object %s has the unknown type %d", hex_from_content_id(id), type);
        return nullptr;
    }
}

repo_object *obj_load_by_id(const content_id &id)
{
    int type = 0;
    unsigned long size = 0;
    if (odb_is_large_blob(id, &size)) {
        // Checked in pieces, never held whole.
        odb_stream *stream = odb_stream_open(id, &type, &size);
        if (!stream || odb_stream_check_rest(stream))
            return nullptr;
        blob_rec *blob = blob_find_or_make(id);
        if (!blob || blob_mark_parsed(blob))
            return nullptr;
        return &blob->object;
    }
    // The read may report another id than the one asked for. The hash is checked against that id,
    // while the record is still entered under the requested one.
    content_id read_id = id;
    void *data = odb_read_object(id, &type, &size, &read_id);
    if (!data)
        return nullptr;
    const char *name = obj_type_name(type);
    // A type without a name cannot be hashed here; it goes on to obj_build_from_data, which warns
    // and returns null.
    if (type > 0 && name && odb_check_hash(read_id, data, size, name) < 0) {
        free(data);
        report_error("object %s does not match its content", hex_from_content_id(read_id));
        return nullptr;
    }
    int kept = 0;
    repo_object *object = obj_build_from_data(id, type, size, data, &kept);
    // Also covers a failed build and an object that was already filled.
    if (!kept)
        free(data);
    return object;
}

repo_object *obj_parsed_or_load(const content_id &id)
{
    repo_object *object = obj_table_find(id);
    // A record can exist just because something refers to its id, so being in the table is not
    // enough.
    return object && object->parsed ? object : obj_load_by_id(id);
}

int obj_present(const content_id &id)
{
    const repo_object *object = obj_table_find(id);
    // A parsed record saves a lookup in the store; an unparsed one proves nothing about whether
    // the object exists.
    return (object && object->parsed) || odb_has_object(id);
}

// The name is stored as a pointer and must outlive the vector. The returned entry is valid until
// the next append, which may move the array.
object_vector_entry *obj_vector_append_entry(repo_object *item, const char *name,
                                             object_vector *vector, unsigned mode)
{
    if (vector->count >= vector->capacity) {
        // Capacity goes from 0 to 64, then to 192.
        vector->capacity = (vector->capacity + 32) * 2;
        vector->entries = static_cast<object_vector_entry *>(
            mem_resize(vector->entries, vector->capacity * sizeof(object_vector_entry)));
    }
    object_vector_entry *entry = &vector->entries[vector->count++];
    entry->item = item;
    entry->name = name;
    entry->mode = mode;
    return entry;
}

object_vector_entry *obj_vector_append(repo_object *item, const char *name, object_vector *vector)
{
    return obj_vector_append_entry(item, name, vector, obj_no_mode);
}

// Works in place and keeps the order of the remaining entries: names b, a, b sort to positions 1,
// 0, 2, position 2 is dropped, and b, a remain.
void obj_vector_drop_name_duplicates(object_vector *vector)
{
    uint32_t count = vector->count;
    if (count < 2)
        return;
    // Sort positions by name, then position, so that the first occurrence of
    // each name leads its run; every later member of a run is dropped.
    auto *order = static_cast<uint32_t *>(mem_alloc(count * sizeof(uint32_t)));
    auto *drop = static_cast<unsigned char *>(mem_alloc_zeroed(count, 1));
    for (uint32_t i = 0; i < count; i++)
        order[i] = i;
    // A null name counts as an empty one, so the two are duplicates of each other.
    auto name_of = [vector](uint32_t i) {
        const char *name = vector->entries[i].name;
        return name ? name : "";
    };
    std::sort(order, order + count, [&](uint32_t a, uint32_t b) {
        int cmp = strcmp(name_of(a), name_of(b));
        return cmp ? cmp < 0 : a < b;
    });
    for (uint32_t i = 1; i < count; i++)
        if (!strcmp(name_of(order[i - 1]), name_of(order[i])))
            drop[order[i]] = 1;
    uint32_t kept = 0;
    // kept never passes i, so no entry is overwritten before it is read.
    for (uint32_t i = 0; i < count; i++)
        if (!drop[i])
            vector->entries[kept++] = vector->entries[i];
    vector->count = kept;
    free(order);
    free(drop);
}

// Adds at the front, so the list runs from the newest item to the oldest.
object_list *obj_list_push(repo_object *item, object_list **list)
{
    auto *node = static_cast<object_list *>(mem_alloc(sizeof(object_list)));
    node->item = item;
    node->next = *list;
    *list = node;
    return node;
}

int obj_list_contains(const object_list *list, const repo_object *item)
{
    for (; list; list = list->next)
        if (list->item == item)
            return 1;
    return 0;
}

// Null stands for a missing item as well as for a stored null value.
void *obj_map_get(const object_map *map, const repo_object *item)
{
    object_map_entry *entry = map_find(map, item);
    return entry ? entry->value : nullptr;
}

void *obj_map_put(object_map *map, const repo_object *item, void *value)
{
    // Grown before the lookup, because growing moves the entries and would leave a found one
    // dangling. At 1500 slots the limit is 1000, so the 1001st item grows the map; at size 0 the
    // first one does. A third of the slots stay free, so probes end.
    if (map->count + 1 > 2 * map->size / 3)
        map_grow(map);
    if (object_map_entry *entry = map_find(map, item)) {
        void *previous = entry->value;
        entry->value = value;
        return previous;
    }
    map_place(map->entries, map->size, item, value);
    map->count++;
    return nullptr;
}
