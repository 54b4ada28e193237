// Deleting references: the loose file, the packed line and the log.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/files/path_buffers.h"
#include "base/report/report.h"
#include "platform/platform.h"
#include "refs/log/ref_log.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

namespace {

// The packed file's lock while a deletion rewrites it.
lock_record packed_lock;

constexpr size_t packed_line_size = 359;

} // namespace

int ref_packed_drop(const char *name)
{
    const ref_node *list = ref_packed_list(nullptr);
    if (ref_packed_unreadable())
        return report_error("cannot delete '%s' from packed refs", name);
    const ref_node *found = list;
    while (found && strcmp(found->name, name))
        found = found->next;
    if (!found)
        return 0;

    const char *path = path_in_repo("%s", ref_packed_file_name);
    char packed_path[path_max_length + 1];
    strcpy(packed_path, path);
    int fd = lock_take(&packed_lock, packed_path, 0);
    if (fd < 0) {
        lock_fail_error(packed_path, errno);
        return report_error("cannot delete '%s' from packed refs", name);
    }
    for (const ref_node *node = list; node; node = node->next) {
        if (node == found)
            continue;
        char line[packed_line_size];
        int length = snprintf(line, sizeof line, "%s %s\n", hex_from_content_id(node->id),
                              node->name);
        if (length < 0 || static_cast<size_t>(length) >= sizeof line)
            fatal_exit("too long a refname '%s'", node->name);
        io_write_all_or_quit(fd, line, static_cast<size_t>(length));
    }
    if (lock_commit(&packed_lock)) {
        int saved = errno;
        lock_rollback(&packed_lock);
        return report_error("cannot delete '%s' from packed refs: %s", name, strerror(saved));
    }
    return 0;
}

int ref_remove(const char *name, const content_id *expected, int flags)
{
    unsigned type_flags = 0;
    ref_guard *guard =
        ref_guard_take(name, expected, flags & (ref_no_deref | ref_lock_reported), &type_flags);
    if (!guard)
        return 1;
    // The packed line goes first: while the loose file stays it hides the
    // packed value, so a failure at any step never brings an older value
    // back.
    if (ref_packed_drop(guard->ref_name)) {
        ref_caches_invalidate();
        ref_guard_release(guard);
        return 1;
    }
    int result = 0;
    bool only_packed = !(type_flags & ref_flag_symbolic) && (type_flags & ref_flag_packed);
    if (!only_packed) {
        // The reference file is the lock file's name without its suffix.
        char file[sizeof guard->lock->name];
        strcpy(file, guard->lock->name);
        file[strlen(file) - strlen(lock_suffix)] = '\0';
        if (io_unlink_reporting(file) < 0 && errno != ENOENT)
            result = 1;
    }
    if (io_unlink_reporting(path_in_repo("%s/%s", refhist_dir_name, guard->ref_name)) < 0 &&
        errno != ENOENT)
        result = 1;
    ref_caches_invalidate();
    ref_guard_release(guard);
    return result;
}
