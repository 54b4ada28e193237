// Replacement objects: the table of replaced ids, read once per repository
// from the replacement references, and the lookup that object reads go
// through.
#include <cstdlib>
#include <cstring>

#include "base/locations/replace_setting.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/text/hex.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

// The references installed with odb_set_ref_source, or null.
const odb_ref_source *odb_installed_ref_source();

namespace {

struct replacement {
    content_id original;
    content_id replaced_by;
};

replacement *replacements;
size_t replacement_count;
size_t replacement_capacity;
// The repository directory the table was read for: entering another
// repository reads it again.
char *loaded_for;

int compare_originals(const void *a, const void *b)
{
    return memcmp(static_cast<const replacement *>(a)->original.hash,
                  static_cast<const replacement *>(b)->original.hash, content_id_size);
}

// Registers one replacement reference; its name below the namespace is the
// replaced object's id in hex. Other names are ignored.
int register_replacement(const char *name, const content_id &id, unsigned, void *)
{
    content_id original;
    if (strlen(name) != content_id_hex_size || hex_to_content_id(name, original.hash))
        return 0;
    mem_grow_array(replacements, replacement_count + 1, replacement_capacity);
    replacements[replacement_count++] = {original, id};
    return 0;
}

void load_replacements()
{
    const char *repo_dir = repo_dir_path();
    if (loaded_for && !strcmp(loaded_for, repo_dir))
        return;
    free(loaded_for);
    loaded_for = mem_dup_text(repo_dir);
    replacement_count = 0;
    if (const odb_ref_source *source = odb_installed_ref_source())
        source->visit_replacements(register_replacement, nullptr);
    if (replacement_count > 1)
        compat_sort(replacements, replacement_count, sizeof *replacements, compare_originals);
}

} // namespace

content_id odb_lookup_replacement(const content_id &id)
{
    if (!replace_lookup_on)
        return id;
    load_replacements();
    if (!replacement_count)
        return id;
    replacement key{id, {}};
    const void *found = bsearch(&key, replacements, replacement_count, sizeof *replacements,
                                compare_originals);
    if (!found)
        return id;
    return static_cast<const replacement *>(found)->replaced_by;
}
