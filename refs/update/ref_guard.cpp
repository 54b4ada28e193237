// Reference guards: locking one reference, checking its old value, writing
// its new value with the log lines, and committing or rolling back.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/files/path.h"
#include "base/locations/path_buffers.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/store/object_store.h"
#include "refs/log/ref_log.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

ref_guard *ref_last_guard;
void (*ref_guard_before_lock)(const char *name);

namespace {

bool is_zero(const content_id &id)
{
    static const content_id zero{};
    return !memcmp(id.hash, zero.hash, sizeof id.hash);
}

bool same_id(const content_id &a, const content_id &b)
{
    return !memcmp(a.hash, b.hash, sizeof a.hash);
}

// Frees a guard whose lock was never taken.
void free_unlocked(ref_guard *guard)
{
    int saved = errno;
    free(guard->ref_name);
    free(guard->requested_name);
    free(guard);
    errno = saved;
}

// Whether a failed resolution (its errno) found no reference, rather than
// one whose file could not be read.
bool resolution_found_nothing(int error)
{
    return error == ENOENT || error == ENOTDIR || error == EINVAL || error == EISDIR ||
           error == ELOOP;
}

// Refuses a name that may not become a path (errno EINVAL).
bool refuse_unstorable(const char *name)
{
    if (ref_name_is_storable(name))
        return false;
    report_error("'%s' is not a valid reference name: %s", name, ref_name_refusal(name));
    errno = EINVAL;
    return true;
}

} // namespace

ref_guard *ref_guard_take(const char *name, const content_id *expected, int flags,
                          unsigned *type_flags)
{
    if (refuse_unstorable(name))
        return nullptr;
    bool must_exist = expected && !is_zero(*expected);
    auto *guard = static_cast<ref_guard *>(mem_alloc_zeroed(1, sizeof(ref_guard)));
    guard->descriptor = -1;

    unsigned resolved_flags = 0;
    const char *resolved = ref_resolve_chain(name, &guard->old_id, must_exist, &resolved_flags);
    if (!resolved && errno == EISDIR) {
        // A directory stands where the file would be: drop it when it
        // holds no references.
        const char *path = path_in_repo("%s", name);
        if (ref_remove_empty_dirs(path)) {
            int saved = errno;
            report_error("there are still refs under '%s'", path);
            errno = saved;
            free_unlocked(guard);
            return nullptr;
        }
        resolved = ref_resolve_chain(name, &guard->old_id, must_exist, &resolved_flags);
    }
    if (type_flags)
        *type_flags = resolved_flags;
    if (!resolved) {
        int saved = errno;
        report_error("unable to resolve reference %s: %s", name, strerror(saved));
        errno = saved;
        free_unlocked(guard);
        return nullptr;
    }
    // The end of the chain came from a file: it is locked only when it too
    // may become a path.
    if (!(flags & ref_no_deref) && refuse_unstorable(resolved)) {
        free_unlocked(guard);
        return nullptr;
    }
    if (is_zero(guard->old_id) && !ref_name_available(resolved, nullptr, ref_packed_list(nullptr))) {
        free_unlocked(guard);
        errno = ENOTDIR;
        return nullptr;
    }

    const char *locked = (flags & ref_no_deref) ? name : resolved;
    guard->ref_name = mem_dup_text(locked);
    guard->requested_name = mem_dup_text(name);

    char path[path_max_length + 1];
    path_in_repo_into(path, sizeof path, "%s", guard->ref_name);
    if (!strcmp(path, path_bad_text) || path_make_parent_dirs(path)) {
        int saved = errno;
        report_error("unable to create directory for %s", path);
        errno = saved;
        free_unlocked(guard);
        return nullptr;
    }
    if (ref_guard_before_lock)
        ref_guard_before_lock(guard->ref_name);
    guard->lock = static_cast<lock_record *>(mem_alloc_zeroed(1, sizeof(lock_record)));
    // A loose reference that is a symbolic link is replaced itself, as it is
    // removed itself: its value and its log stay under its own name.
    int lock_flags = ((flags & ref_lock_reported) ? 0 : lock_die_on_error) | lock_no_follow;
    guard->descriptor = lock_take(guard->lock, path, lock_flags);
    if (guard->descriptor < 0) {
        int saved = errno;
        if (saved != EEXIST || !(flags & ref_lock_busy_quiet))
            lock_fail_error(path, saved);
        ref_guard_release(guard);
        errno = saved;
        return nullptr;
    }

    // Another writer may have changed the reference between the reading
    // above and the lock: the value that counts, checked against expected
    // and written into the log, is the one read now.
    ref_caches_invalidate();
    unsigned locked_flags = 0;
    if (!ref_resolve_chain(guard->ref_name, &guard->old_id, must_exist, &locked_flags)) {
        report_error("can't verify ref %s", guard->ref_name);
        ref_guard_release(guard);
        return nullptr;
    }
    if (!(flags & ref_no_deref))
        locked_flags |= resolved_flags & ref_flag_symbolic;
    if (type_flags)
        *type_flags = locked_flags;
    guard->force = is_zero(guard->old_id) ||
                   ((flags & ref_no_deref) && (locked_flags & ref_flag_symbolic));
    if (expected && !same_id(guard->old_id, *expected)) {
        char shown[content_id_hex_size + 1];
        memcpy(shown, hex_from_content_id(guard->old_id), sizeof shown);
        report_error("ref %s is at %s but expected %s", guard->ref_name, shown,
                     hex_from_content_id(*expected));
        ref_guard_release(guard);
        return nullptr;
    }
    return guard;
}

ref_guard *ref_guard_take_checked(const char *name, const content_id *expected, int flags)
{
    int check = ref_check_name(name);
    if (check != ref_name_valid && check != ref_name_one_level) {
        report_error("'%s' is not a valid reference name: %s", name, ref_name_refusal(name));
        errno = EINVAL;
        return nullptr;
    }
    return ref_guard_take(name, expected, flags, nullptr);
}

ref_guard *ref_guard_take_under_top(const char *name, const content_id *expected, int flags)
{
    if (ref_check_name(name) != ref_name_valid)
        return nullptr;
    const char *full = path_fmt("%s%s", ref_top_prefix, name);
    if (!strcmp(full, path_bad_text))
        return nullptr;
    char copy[path_max_length + 1];
    strcpy(copy, full);
    return ref_guard_take(copy, expected, flags, nullptr);
}

int ref_guard_commit(ref_guard *guard)
{
    if (lock_commit(guard->lock))
        return -1;
    guard->descriptor = -1;
    return 0;
}

int ref_guard_close(ref_guard *guard)
{
    if (lock_close_fd(guard->lock))
        return -1;
    guard->descriptor = -1;
    return 0;
}

void ref_guard_release(ref_guard *guard)
{
    if (!guard)
        return;
    if (guard->lock)
        lock_rollback(guard->lock);
    free_unlocked(guard);
}

int ref_guard_write(ref_guard *guard, const content_id &new_id, const char *message)
{
    if (!guard)
        return -1;
    if (!guard->force && same_id(guard->old_id, new_id)) {
        ref_guard_release(guard);
        return 0;
    }
    int type = odb_has_object(new_id) ? odb_object_type(new_id, nullptr) : -1;
    if (type < 0) {
        report_error("trying to write ref %s with nonexistent object %s", guard->ref_name,
                     hex_from_content_id(new_id));
        ref_guard_release(guard);
        return -1;
    }
    if (type != obj_type_commit &&
        (!strcmp(guard->ref_name, ref_head_name) ||
         !strncmp(guard->ref_name, ref_branch_prefix, strlen(ref_branch_prefix)))) {
        report_error("trying to write non-commit object %s to branch %s",
                     hex_from_content_id(new_id), guard->ref_name);
        ref_guard_release(guard);
        return -1;
    }

    char line[content_id_hex_size + 1];
    memcpy(line, hex_from_content_id(new_id), content_id_hex_size);
    line[content_id_hex_size] = '\n';
    if (io_write_full(guard->descriptor, line, sizeof line) != static_cast<long>(sizeof line) ||
        ref_guard_close(guard)) {
        report_error("unable to write to %s", guard->lock->name);
        ref_guard_release(guard);
        return -1;
    }
    ref_caches_invalidate();

    // The log lines go in before the commit and are taken back when the
    // commit does not happen, so that no log records a change that was
    // never made.
    bool logged = !refhist_append_pending(guard->ref_name, guard->old_id, new_id, message);
    if (logged && strcmp(guard->ref_name, guard->requested_name))
        logged = !refhist_append_pending(guard->requested_name, guard->old_id, new_id, message);
    if (logged && strcmp(guard->requested_name, ref_head_name)) {
        // A branch that the head points at gets the same line in the head's
        // log, also the unborn branch that this update creates. A head that
        // cannot be read is an error, not a head elsewhere.
        content_id head_id;
        unsigned head_flags = 0;
        const char *head_end = ref_resolve_chain(ref_head_name, &head_id, 0, &head_flags);
        if (!head_end && !resolution_found_nothing(errno)) {
            report_error("unable to read %s: %s", ref_head_name, strerror(errno));
            logged = false;
        } else if (head_end && (head_flags & ref_flag_symbolic) &&
                   !strcmp(head_end, guard->ref_name)) {
            logged = !refhist_append_pending(ref_head_name, guard->old_id, new_id, message);
        }
    }
    bool committed = logged && !ref_guard_commit(guard);
    if (logged && !committed)
        report_error("couldn't set %s", guard->ref_name);
    refhist_settle_pending(committed);
    ref_guard_release(guard);
    return committed ? 0 : -1;
}

int ref_update_or_report(const char *message, const char *name, const content_id &new_id,
                         const content_id *expected, int flags, int policy)
{
    ref_last_guard = ref_guard_take_checked(name, expected, flags);
    if (!ref_last_guard) {
        if (policy == ref_policy_fatal)
            fatal_exit("cannot lock the ref '%s'", name);
        if (policy == ref_policy_report)
            report_error("cannot lock the ref '%s'", name);
        return 1;
    }
    ref_guard *guard = ref_last_guard;
    ref_last_guard = nullptr;
    if (ref_guard_write(guard, new_id, message) < 0) {
        if (policy == ref_policy_fatal)
            fatal_exit("cannot update the ref '%s'", name);
        if (policy == ref_policy_report)
            report_error("cannot update the ref '%s'", name);
        return 1;
    }
    return 0;
}
