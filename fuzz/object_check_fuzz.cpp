// Fuzz target: the object checks and the link enumeration on any bytes.
//
// The first input byte picks the kind (commit, tree or tag, by its value
// modulo 3) and, by its top bit, the strict check. The rest is the object's
// content, built into a new record named by a run counter as the object
// store would hand it over (a NUL after the content, which a commit keeps
// as its text). A tree's buffer is a block of exactly the content's size.
// The checks must come back with a result and never read outside the
// content; the problems found go to a callback that only counts them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/record_ids.h"
#include "objects/commit/commit.h"
#include "objects/records/object_check.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

int count_problem(repo_object *, int severity, const char *, ...)
{
    if (severity != 1 && severity != 2)
        abort();
    return 1;
}

int count_link(repo_object *object, int type, void *data)
{
    if (!object)
        abort();
    ++*static_cast<int *>(data);
    return type == obj_type_commit || type == obj_type_tree || type == obj_type_blob ||
                   type == obj_link_any_type
               ? 0
               : -100;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const int kinds[] = {obj_type_commit, obj_type_tree, obj_type_tag};
    int type = kinds[data[0] % 3];
    int strict = data[0] >> 7;
    data++;
    size--;

    content_id id = fuzz_next_record_id();
    repo_object *object = nullptr;
    if (type == obj_type_tree) {
        tree_rec *tree = tree_find_or_make(id);
        void *buffer = malloc(size ? size : 1);
        memcpy(buffer, data, size);
        tree_set_buffer(tree, buffer, static_cast<uint32_t>(size));
        object = &tree->object;
    } else {
        char *copy = static_cast<char *>(malloc(size + 1));
        memcpy(copy, data, size);
        copy[size] = '\0';
        int kept = 0;
        object = obj_build_from_data(id, type, size, copy, &kept);
        if (!kept)
            free(copy);
        if (!object)
            return 0;
    }

    int problems = objchk_check_object(object, strict, count_problem);
    if (problems < 0)
        abort();
    int links = 0;
    if (objchk_for_each_link(object, count_link, &links) == -100)
        abort();
    return 0;
}
