// Peeling a reference to the first object that is not a tag.
#include <cstring>

#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "refs/store/ref_store.h"

namespace {

// The packed node of name, or null.
const ref_node *find_packed(const char *name)
{
    for (const ref_node *node = ref_packed_list(nullptr); node; node = node->next)
        if (!strcmp(node->name, name))
            return node;
    return nullptr;
}

} // namespace

int ref_peel_to_id(const char *name, content_id *id)
{
    content_id base;
    const ref_node *current = ref_current_node;
    if (current && (current->name == name || !strcmp(current->name, name))) {
        if (current->flags & ref_flag_peeled) {
            *id = current->peeled;
            return 0;
        }
        base = current->id;
    } else {
        unsigned flags = 0;
        const char *resolved = ref_resolve_chain(name, &base, 1, &flags);
        if (!resolved)
            return -1;
        if (flags & ref_flag_packed) {
            const ref_node *packed = find_packed(resolved);
            if (packed && (packed->flags & ref_flag_peeled)) {
                *id = packed->peeled;
                return 0;
            }
        }
    }
    repo_object *object = obj_table_find(base);
    if ((!object || !object->parsed) && !content_id_compare(odb_lookup_replacement(base), base)) {
        // Only a tag peels: a known type, or the type a pack stores, settles
        // most references without reading their objects.
        int type = object && object->type ? static_cast<int>(object->type)
                                          : odb_packed_object_type(base, nullptr);
        if (type > 0 && type != obj_type_tag)
            return -1;
    }
    if (!object || !object->parsed)
        object = obj_load_by_id(base);
    if (!object || object->type != obj_type_tag)
        return -1;
    repo_object *peeled = tag_peel_object(object, name, 0);
    if (!peeled)
        return -1;
    *id = peeled->id;
    return 0;
}
