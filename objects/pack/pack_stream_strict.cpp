// Strict mode of the pack stream indexer: every object's structure is
// checked, the objects it links to are marked, and after resolution every
// marked object must be in the pack or in the object store with the type
// the links gave it.
#include <cstring>

#include "objects/commit/commit.h"
#include "objects/pack/pack_stream_index.h"
#include "objects/records/object_check.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"

namespace {

// Marks of the object table's records owned by the indexer (flags-word bits
// 25 and 26).
constexpr unsigned link_seen_mark = 1u << 20;
constexpr unsigned verified_mark = 1u << 21;

int idxbuild_check_link(repo_object *object, int type, void *data)
{
    auto *state = static_cast<idxbuild_state *>(data);
    if (!object)
        return -1;
    if (type != obj_link_any_type && object->type != static_cast<unsigned>(type))
        return idxbuild_fail(state, "object type mismatch at %s", hex_from_content_id(object->id));
    object->marks |= link_seen_mark;
    return 0;
}

} // namespace

int idxbuild_verify_strict(idxbuild_state *state, const content_id &id, int type,
                           unsigned char *data, size_t size)
{
    if (type == obj_type_blob) {
        blob_rec *blob = blob_find_or_make(id);
        if (!blob)
            return idxbuild_fail(state, "invalid blob object %s", hex_from_content_id(id));
        blob->object.marks |= verified_mark;
        return 0;
    }
    int kept = 0;
    repo_object *object = obj_build_from_data(id, type, size, data, &kept);
    if (!object)
        return idxbuild_fail(state, "invalid %s object %s", odb_type_word(type),
                             hex_from_content_id(id));
    int result = 0;
    if (objchk_check_object(object, 1, objchk_print_problem))
        result = idxbuild_fail(state, "object %s does not pass the object checks",
                               hex_from_content_id(id));
    else if (objchk_for_each_link(object, idxbuild_check_link, state)) {
        if (!state->error[0])
            idxbuild_fail(state, "cannot follow the links of %s", hex_from_content_id(id));
        result = -1;
    }
    // The caller owns the data: the record lets go of it.
    if (kept && object->type == obj_type_tree) {
        auto *tree = reinterpret_cast<tree_rec *>(object);
        tree->buffer = nullptr;
        tree->size = 0;
        tree->object.parsed = 0;
    } else if (kept && object->type == obj_type_commit) {
        reinterpret_cast<commit_rec *>(object)->text = nullptr;
    }
    if (!result)
        object->marks |= verified_mark;
    return result;
}

int idxbuild_check_connectivity(idxbuild_state *state)
{
    unsigned size = obj_table_size();
    for (unsigned i = 0; i < size; i++) {
        repo_object *object = obj_table_slot(i);
        if (!object || !(object->marks & link_seen_mark) || (object->marks & verified_mark))
            continue;
        int type = odb_object_type(object->id, nullptr);
        if (type < 0 || static_cast<unsigned>(type) != object->type) {
            const char *word = odb_type_word(static_cast<int>(object->type));
            return idxbuild_fail(state, "linked %s %s is neither in the pack nor stored",
                                 word ? word : "object", hex_from_content_id(object->id));
        }
        object->marks |= verified_mark;
    }
    return 0;
}
