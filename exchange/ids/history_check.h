// Whether objects that arrived from another repository came with their
// whole history: the check that runs before a reference may point at
// them. A walk of the program's own rev-list over everything below the
// ids that no existing reference reaches must find every object. Requires
// the child processes (base/process/run_command.h) and the object store.
#pragma once

#include <cstddef>

#include "objects/hash/content_id.h"

// 1 when every id is in the store with everything below it that existing
// references do not reach, else 0.
int ids_history_complete(const content_id *ids, size_t count);

// ids_history_complete with the walk reading its grafts from graft_file
// (null: the repository's own), so that a shallow boundary not yet written
// is seen.
int ids_history_complete_with_grafts(const content_id *ids, size_t count, const char *graft_file);
