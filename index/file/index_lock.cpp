/*
 * Puts a new staging index in place through a lock file; one process-wide alternate path, while
 * set, redirects the commits made here.
 */
#include "index/file/index_lock.h"

#include <cstdlib>

#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "index/file/staging_index.h"

namespace {

char *index_alt_target;

} // namespace

int lock_take_index(lock_record *lock, int die)
{
    return lock_take(lock, repo_index_file_path(), die ? lock_die_on_error : 0);
}

int lock_commit_index(lock_record *lock)
{
    if (!index_alt_target)
        return lock_commit(lock);
    return lock_commit_to(lock, index_alt_target);
}

void lock_set_index_alt_target(const char *path)
{
    free(index_alt_target);
    index_alt_target = path ? mem_dup_text(path) : nullptr;
}

int lock_write_index(lock_record *lock, int fd, staging_index *index)
{
    // With an alternate target the write is unconditional, because equality with the current index
    // says nothing about the file at the other path.
    if (index_alt_target)
        return idx_write_fd(index, fd) || lock_commit_index(lock) ? -1 : 0;
    int written = idx_write_fd_unless_same(index, fd, repo_index_file_path());
    if (written < 0)
        return -1;
    if (written)
        return lock_rollback(lock) ? -1 : 0;
    return lock_commit_index(lock) ? -1 : 0;
}
