#include "base/files/lock_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/files/io.h"
#include "base/files/signal_cleanup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "platform/platform.h"

const char lock_suffix[] = ".lock";

namespace {

constexpr size_t suffix_length = sizeof(lock_suffix) - 1;

// Every record that was ever linked, newest first.
lock_record *held_locks;
bool cleanup_registered;

bool is_active(const lock_record *lock)
{
    return lock->name[0] != '\0';
}

void register_cleanup()
{
    if (cleanup_registered)
        return;
    cleanup_registered = true;
    sigstack_push_common(lock_signal_cleanup);
    std::atexit(lock_remove_all_at_exit);
}

// The most symbolic links followed from a target to the file it stands for.
constexpr int link_hop_limit = 32;

// The file that target stands for, into a buffer of path_max_length + 1
// bytes: target itself, or the file at the end of its chain of symbolic
// links (a link's relative text is read from the link's directory); the
// last file of the chain need not exist. 0, or -1 with errno set (ELOOP for
// a chain that does not end, ENAMETOOLONG when a path does not fit).
int resolve_links(const char *target, char *resolved)
{
    const size_t room = path_max_length + 1;
    size_t length = strlen(target);
    if (length >= room) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(resolved, target, length + 1);
    for (int hops = 0;; hops++) {
        file_status st;
        if (win_stat_nofollow(resolved, &st) || (st.mode & file_type_mask) != file_type_symlink)
            return 0;
        if (hops == link_hop_limit) {
            errno = ELOOP;
            return -1;
        }
        char text[path_max_length + 1];
        long text_length = compat_read_link(resolved, text, sizeof text);
        if (text_length < 0)
            return errno == ENOSYS || errno == EINVAL ? 0 : -1;
        size_t keep = 0;
        if (!win_root_prefix_length(text)) {
            const char *last = compat_path_last_part(resolved);
            keep = static_cast<size_t>(last - resolved);
        }
        if (keep + static_cast<size_t>(text_length) >= room) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(resolved + keep, text, static_cast<size_t>(text_length) + 1);
    }
}

// Gives the new lock file the permission bits of the regular file it is to
// replace, so that a private file stays private. 0, or -1 with errno set.
int keep_target_mode(const char *lock_name, const char *target)
{
    file_status st;
    if (win_stat_nofollow(target, &st) || (st.mode & file_type_mask) != file_type_regular)
        return 0;
    return compat_change_mode(lock_name, static_cast<int>(st.mode & 07777));
}

// Renames the closed lock file to destination and makes the lock inactive.
int rename_lock_to(lock_record *lock, const char *destination)
{
    if (lock->descriptor >= 0 && lock_close_fd(lock))
        return -1;
    if (win_rename_path(lock->name, destination))
        return -1;
    lock->name[0] = '\0';
    return 0;
}

} // namespace

int lock_take_file(lock_record *lock, const char *target, int flags)
{
    // A target that is a symbolic link is locked, and replaced, at the file
    // the link stands for: the link stays as it is.
    char resolved[sizeof(lock->name)];
    if (flags & lock_no_follow) {
        if (strlen(target) >= sizeof resolved) {
            errno = ENAMETOOLONG;
            return -1;
        }
        strcpy(resolved, target);
    } else if (resolve_links(target, resolved)) {
        return -1;
    }
    size_t length = strlen(resolved);
    if (length + suffix_length >= sizeof(lock->name)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char name[sizeof(lock->name)];
    memcpy(name, resolved, length);
    memcpy(name + length, lock_suffix, suffix_length + 1);

    // The record joins the list, still inactive, before the file exists, so
    // that a signal arriving once the file is made finds it there.
    register_cleanup();
    lock->name[0] = '\0';
    lock->descriptor = -1;
    lock->owner = compat_process_id();
    if (!lock->on_list) {
        lock->next = held_locks;
        held_locks = lock;
        lock->on_list = 1;
    }

    int open_flags = O_RDWR | O_CREAT | O_EXCL | compat_open_binary;
    if (flags & lock_no_follow)
        open_flags |= compat_open_nofollow;
    int fd = win_open_path(name, open_flags, 0666);
    if (fd < 0)
        return -1;
    // The first byte of the name is written last: a clean-up that runs in
    // between sees an inactive lock, never half a name.
    lock->descriptor = fd;
    memcpy(lock->name + 1, name + 1, length + suffix_length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    lock->name[0] = name[0];

    if (keep_target_mode(lock->name, resolved) || path_apply_shared_mode(lock->name, 0)) {
        int saved = errno;
        report_error("cannot fix the permissions of '%s'", lock->name);
        errno = saved;
        return -1;
    }
    return fd;
}

int lock_take(lock_record *lock, const char *target, int flags)
{
    int fd = lock_take_file(lock, target, flags);
    if (fd < 0 && (flags & lock_die_on_error)) {
        // The message names the lock file that could not be made.
        int saved = errno;
        char resolved[sizeof(lock->name)];
        if (!(flags & lock_no_follow) && !resolve_links(target, resolved))
            target = resolved;
        lock_fail_fatal(target, saved);
    }
    return fd;
}

int lock_take_for_append(lock_record *lock, const char *target, int flags)
{
    int fd = lock_take(lock, target, flags);
    if (fd < 0)
        return -1;
    int original = win_open_path(target, O_RDONLY | compat_open_binary, 0);
    if (original < 0) {
        if (errno == ENOENT)
            return fd;
        if (flags & lock_die_on_error)
            fatal_errno_exit("cannot open '%s' for copying", target);
        int saved = errno;
        report_error("cannot open '%s' for copying: %s", target, strerror(saved));
        lock_close_fd(lock);
        errno = saved;
        return -1;
    }
    if (copy_fd_contents(original, fd)) {
        if (flags & lock_die_on_error)
            exit(exit_fatal);
        lock_close_fd(lock);
        return -1;
    }
    return fd;
}

int lock_commit(lock_record *lock)
{
    if (!is_active(lock)) {
        errno = EINVAL;
        return -1;
    }
    char target[sizeof(lock->name)];
    size_t length = strlen(lock->name) - suffix_length;
    memcpy(target, lock->name, length);
    target[length] = '\0';
    return rename_lock_to(lock, target);
}

int lock_commit_to(lock_record *lock, const char *destination)
{
    if (!is_active(lock)) {
        errno = EINVAL;
        return -1;
    }
    return rename_lock_to(lock, destination);
}

int lock_close_fd(lock_record *lock)
{
    // A fresh, zeroed record is inactive with descriptor 0, which is not its
    // own to close.
    if (!is_active(lock) || lock->descriptor < 0)
        return 0;
    int fd = lock->descriptor;
    lock->descriptor = -1;
    return compat_close_descriptor(fd);
}

int lock_rollback(lock_record *lock)
{
    if (!is_active(lock))
        return 0;
    lock_close_fd(lock);
    int result = io_unlink_reporting(lock->name);
    lock->name[0] = '\0';
    return result;
}

lock_scope::~lock_scope()
{
    int saved = errno;
    lock_rollback(&lock);
    errno = saved;
}

char *lock_failure_text(const char *target, int error)
{
    const char *absolute = path_make_absolute(target);
    text_buf text;
    tbuf_setup(&text, 0);
    if (error == EEXIST)
        tbuf_printf(&text,
                    "unable to create '%s%s': %s.\n\n"
                    "Another vok process seems to be working in this repository, or an\n"
                    "earlier one stopped without cleaning up. Make sure that no other vok\n"
                    "process is running, then remove the file by hand to continue.",
                    absolute, lock_suffix, strerror(error));
    else
        tbuf_printf(&text, "unable to create '%s%s': %s", absolute, lock_suffix,
                    strerror(error));
    return tbuf_take_data(&text, nullptr);
}

void lock_fail_fatal(const char *target, int error)
{
    char *text = lock_failure_text(target, error);
    fatal_exit("%s", text);
}

int lock_fail_error(const char *target, int error)
{
    char *text = lock_failure_text(target, error);
    report_error("%s", text);
    free(text);
    return -1;
}

void lock_remove_all_at_exit()
{
    // The records stay on the list: they live until the process ends. Each
    // is made inactive before its file goes, so that a clean-up which
    // interrupts this one skips it.
    int me = compat_process_id();
    for (lock_record *lock = held_locks; lock; lock = lock->next) {
        if (lock->owner != me || !is_active(lock))
            continue;
        char name[sizeof(lock->name)];
        memcpy(name, lock->name, sizeof(name));
        lock->name[0] = '\0';
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (lock->descriptor >= 0)
            compat_close_descriptor(lock->descriptor);
        lock->descriptor = -1;
        win_remove_file(name);
    }
}

void lock_signal_cleanup(int signal_number)
{
    lock_remove_all_at_exit();
    sigstack_pop(signal_number);
    std::raise(signal_number);
}
