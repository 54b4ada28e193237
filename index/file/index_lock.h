// The staging index file's lock: taken on the index file of the repository's
// locations and committed over it, or, while an alternate target is set,
// renamed to that path instead. Requires base/files/lock_file.h and the
// repository's locations (base/locations/repo_locations.h).
#pragma once

#include "base/files/lock_file.h"

// Locks the staging index file; a failure is fatal when die is non-zero.
int lock_take_index(lock_record *lock, int die);
// lock_commit, or the rename to the alternate index target when one is set.
int lock_commit_index(lock_record *lock);
// Sets (or with null clears) the path to which lock_commit_index renames.
void lock_set_index_alt_target(const char *path);
