// The staging index file's lock: taken on the index file of the repository's
// locations and committed over it, or, while an alternate target is set,
// renamed to that path instead. Requires base/files/lock_file.h, the
// repository's locations (base/locations/repo_locations.h) and, to write an
// index into the lock, the staging index.
#pragma once

#include "base/files/lock_file.h"

struct staging_index;

// Locks the staging index file; a failure is fatal when die is non-zero.
int lock_take_index(lock_record *lock, int die);
// lock_commit, or the rename to the alternate index target when one is set.
int lock_commit_index(lock_record *lock);
// Sets (or with null clears) the path to which lock_commit_index renames.
void lock_set_index_alt_target(const char *path);
// Writes the index into the held lock (fd its descriptor) and commits it,
// as idx_write_fd and lock_commit_index; when no alternate target is set and
// the index file already holds exactly these bytes, the lock is rolled back
// instead and the file stays as it is. 0, or -1 when either step fails.
int lock_write_index(lock_record *lock, int fd, staging_index *index);
