#include "index/file/index_lock.h"

#include <cstdlib>

#include "base/locations/repo_locations.h"
#include "base/report/memory.h"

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
