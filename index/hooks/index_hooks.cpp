// Installing the index layer's hooks.
#include "index/hooks/index_hooks.h"

#include <cstring>

#include "base/locations/repo_locations.h"
#include "index/convert/convert.h"
#include "index/entry/entry_refresh.h"
#include "index/entry/entry_status.h"
#include "index/file/path_rule.h"
#include "index/file/staging_index.h"
#include "objects/records/object_check.h"
#include "objects/store/object_store.h"
#include "refs/revision/revision.h"

namespace {

// Has static storage, so the pointer that index_install_hooks hands to the object store stays
// valid for the life of the process.
const odb_blob_conversion blob_conversion = {conv_for_repository, conv_may_change_for_repository,
                                             conv_stream_for_repository};

} // namespace

// Searches for the path at stage 0, which sorts before its other stages, and then walks forward
// over the entries of the same path. Asking for stage 2 of a path held at 1 and 3 returns -1 with
// *other_stage 1.
int index_lookup_path(const char *path, int stage, content_id *id, int *other_stage)
{
    *other_stage = -1;
    if (!repo_dir_known())
        return -1;
    staging_index *index = &default_staging_index;
    idx_load(index);
    size_t length = strlen(path);
    int position = idx_find_pos(index, path, idx_make_flags(length, 0));
    // A miss encodes the insertion point as -point - 1, so -4 means position 3. Any higher stages
    // of the path begin there.
    if (position < 0)
        position = -position - 1;
    for (; position < static_cast<int>(index->count); position++) {
        const staged_entry *entry = index->entries[position];
        if (idx_entry_name_differs(entry, path, length))
            break;
        if (idx_entry_stage(entry) == stage) {
            *id = entry->id;
            return 0;
        }
        // Keeps the first stage passed over. It can therefore be set on success too: asking for
        // stage 3 of a path held at 2 and 3 returns 0 with *other_stage 2.
        if (*other_stage < 0)
            *other_stage = idx_entry_stage(entry);
    }
    return -1;
}

void index_install_hooks()
{
    odb_set_blob_conversion(&blob_conversion);
    revname_set_index_lookup(index_lookup_path);
    idx_checks.stat_changes = idx_entry_stat_changes;
    idx_checks.content_differs = idx_entry_content_differs;
    idx_checks.refresh = idx_refresh_entry;
    // Strict object checks (received packs) hold tree entry names to the
    // working tree's path rule.
    objchk_entry_name_rule = idx_path_component_is_valid;
}
