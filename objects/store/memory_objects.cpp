// Objects registered in memory for the run, and the built-in empty tree.
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"

namespace {

// Keeps a growing array of objects that live only in this process and answers lookups by id from
// it. Registering hashes the content, then appends a private copy only when neither the object
// store nor this array already has that id. A lookup goes through the array in order and then
// tries the empty tree, which is found without being registered. The data pointer a lookup gives
// belongs to the record, so callers must not free it.
struct memory_object {
    content_id id;
    int type;
    char *data;
    unsigned long size;
};

memory_object *memory_objects;
size_t memory_count;
size_t memory_capacity;

// The id of the empty tree.
const content_id &empty_tree_id()
{
    static content_id id;
    static bool known;
    if (!known) {
        odb_hash_buffer("", 0, "tree", &id);
        known = true;
    }
    return id;
}

} // namespace

int odb_find_memory_object(const content_id &id, int *type, const void **data,
                           unsigned long *size)
{
    for (size_t i = 0; i < memory_count; i++) {
        if (!content_id_compare(memory_objects[i].id, id)) {
            *type = memory_objects[i].type;
            *data = memory_objects[i].data;
            *size = memory_objects[i].size;
            return 1;
        }
    }
    if (!content_id_compare(empty_tree_id(), id)) {
        *type = obj_type_tree;
        *data = "";
        *size = 0;
        return 1;
    }
    return 0;
}

int odb_register_memory_object(const void *data, size_t length, int type, content_id *out)
{
    // The id is set before the duplicate check, so the caller gets it even when nothing is added.
    odb_hash_buffer(data, length, odb_type_word(type), out);
    int found_type;
    const void *found_data;
    unsigned long found_size;
    if (odb_has_object(*out) || odb_find_memory_object(*out, &found_type, &found_data, &found_size))
        return 0;
    if (memory_count == memory_capacity) {
        // Grows by about half plus a constant, which also gets it off zero: 0, 24, 60, 114.
        memory_capacity = (memory_capacity * 3 + 48) / 2;
        memory_objects = static_cast<memory_object *>(
            mem_resize(memory_objects, memory_capacity * sizeof *memory_objects));
    }
    // Taken only after the resize, which may move the array.
    memory_object &record = memory_objects[memory_count++];
    record.id = *out;
    record.type = type;
    record.data = mem_dup_bytes(data, length);
    record.size = static_cast<unsigned long>(length);
    return 0;
}
