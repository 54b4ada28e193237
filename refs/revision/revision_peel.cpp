// Peeling an object through tags, and from a commit to its tree, until it
// has the wanted type.
#include <cstring>

#include "base/report/report.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "refs/revision/revision.h"

namespace {

// Reads the object's record when it has not been parsed yet: 0 / -1.
int make_parsed(repo_object *object)
{
    if (object->parsed)
        return 0;
    // Only success is reported: the caller goes on with the record it already holds and relies on
    // the load having filled it.
    return obj_load_by_id(object->id) ? 0 : -1;
}

} // namespace

// With an object given, name serves only for the error message and may be null; without one, name
// is resolved first. A zero length means the whole of name.
repo_object *revname_peel_to_type(const char *name, size_t length, repo_object *object,
                                  int wanted_type)
{
    if (name && !length)
        length = strlen(name);
    if (!object) {
        content_id id;
        if (!name || revname_resolve_basic(name, length, &id))
            return nullptr;
        object = obj_load_by_id(id);
        if (!object)
            return nullptr;
    }
    // Each pass parses, tests, then takes one step: a tag of a commit with a tree wanted goes tag,
    // commit, tree. Testing before stepping means a wanted tag is returned unpeeled.
    for (;;) {
        if (make_parsed(object))
            return nullptr;
        if (static_cast<int>(object->type) == wanted_type)
            return object;
        if (object->type == obj_type_tag) {
            object = reinterpret_cast<tag_rec *>(object)->tagged;
        } else if (object->type == obj_type_commit) {
            tree_rec *tree = reinterpret_cast<commit_rec *>(object)->tree;
            object = tree ? &tree->object : nullptr;
        } else {
            // Trees and blobs lead nowhere further, so the search ends here.
            if (name)
                report_error("%.*s: expected %s type, but the object dereferences to %s type",
                             static_cast<int>(length), name, obj_type_name(wanted_type),
                             obj_type_name(static_cast<int>(object->type)));
            return nullptr;
        }
        if (!object)
            return nullptr;
    }
}
