// Renaming a reference together with its log, putting both back when a
// step fails.
#include <cerrno>
#include <cstring>

#include "base/config/settings.h"
#include "base/files/path.h"
#include "base/locations/path_buffers.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "platform/platform.h"
#include "refs/log/ref_log.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

// Carries a reference to a new name by parking its value and its log under the temporary names
// below, deleting the old reference, clearing the new name, then moving the log in and writing the
// value. From the deletion on, a failing step goes through roll_back, which rewrites the old
// reference from the value held in memory and brings the log back from wherever it had got to. The
// order matters because ref_remove also deletes the log of the name it removes.
const char ref_rename_temp_name[] = "RENAME_TEMP";
const char ref_rename_temp_log[] = "logs/.rename-temp";

namespace {

struct rename_paths {
    char old_log[path_max_length + 1];
    char new_log[path_max_length + 1];
    char temp_log[path_max_length + 1];
};

// Writes id to name as a new value (forced), with the message: 0 / -1.
int force_write(const char *name, const content_id &id, const content_id *old_id,
                const char *message)
{
    ref_guard *guard = ref_guard_take(name, nullptr, ref_lock_reported, nullptr);
    if (!guard)
        return -1;
    // Needed when old_id below equals id, as in the final write of a rename: an unforced write of
    // an unchanged value does nothing.
    guard->force = 1;
    // The new name has no value by then, so the guard would otherwise carry a zero old value.
    if (old_id)
        guard->old_id = *old_id;
    return ref_guard_write(guard, id, message);
}

// Moves the temporary log to path, clearing an empty directory tree in the
// way once: 0 / -1 with errno set.
int move_log_into_place(const char *temp_log, char *path)
{
    if (path_make_parent_dirs(path))
        return -1;
    if (!win_rename_path(temp_log, path))
        return 0;
    // These errors can mean that a directory occupies the path: logs/refs/heads/a may remain as an
    // empty directory after refs/heads/a/b is gone. Other errors are final.
    if (errno != EISDIR && errno != ENOTDIR && errno != ENOTEMPTY && errno != EEXIST)
        return -1;
    // Fails when the tree still holds a file, so another reference's log is not swept away.
    if (ref_remove_empty_dirs(path))
        return -1;
    return win_rename_path(temp_log, path);
}

// Puts the old reference and its log back: always 1.
int roll_back(const char *old_name, const content_id &value, const rename_paths &paths,
              bool log_existed, bool log_moved)
{
    // What the failed step read is not trusted for putting things back.
    ref_caches_invalidate();
    // The mode is shared by the whole process, so it is changed just for the restoring write and
    // then put back.
    int saved_mode = ref_logging_mode;
    ref_logging_mode = 0;
    if (force_write(old_name, value, nullptr, nullptr))
        report_error("unable to restore the ref '%s'", old_name);
    ref_logging_mode = saved_mode;
    if (log_existed) {
        // After a failed final write the log is already under the new name; after an earlier
        // failure it is still at the temporary path.
        const char *from = log_moved ? paths.new_log : paths.temp_log;
        if (win_rename_path(from, paths.old_log))
            report_error("unable to restore the log of '%s' from %s: %s", old_name, from,
                         strerror(errno));
    }
    return 1;
}

} // namespace

int ref_rename_with_log(const char *old_name, const char *new_name, const char *message)
{
    if (!ref_name_is_storable(old_name) || !ref_name_is_storable(new_name))
        return report_error("refusing to rename '%s' to '%s': not a valid reference name",
                            old_name, new_name);
    rename_paths paths;
    path_in_repo_into(paths.old_log, sizeof paths.old_log, "%s/%s", refhist_dir_name, old_name);
    path_in_repo_into(paths.new_log, sizeof paths.new_log, "%s/%s", refhist_dir_name, new_name);
    path_in_repo_into(paths.temp_log, sizeof paths.temp_log, "%s", ref_rename_temp_log);

    file_status st;
    bool log_existed = !win_stat_nofollow(paths.old_log, &st);
    if (log_existed && (st.mode & file_type_mask) == file_type_symlink)
        return report_error("reflog for %s is a symlink", old_name);

    content_id value;
    unsigned flags = 0;
    if (!ref_resolve_chain(old_name, &value, 1, &flags))
        return report_error("refname %s not found", old_name);
    // Only the resolved id is carried over, so a symbolic reference would arrive as a plain one.
    if (flags & ref_flag_symbolic)
        return report_error("refname %s is a symbolic ref, renaming it is not supported",
                            old_name);

    // A clashing name may be packed or loose, so both lists are asked. Nothing has changed yet, so
    // there is nothing to undo.
    if (!ref_name_available(new_name, old_name, ref_packed_list(nullptr)) ||
        !ref_name_available(new_name, old_name, ref_loose_list(nullptr)))
        return 1;

    if (force_write(ref_rename_temp_name, value, nullptr, message))
        return report_error("unable to copy '%s' to '%s'", old_name, ref_rename_temp_name);

    // Must come before ref_remove, which would unlink the log. On failure the old reference is
    // still in place, so a plain return is enough.
    if (log_existed && win_rename_path(paths.old_log, paths.temp_log))
        return report_error("unable to move logfile logs/%s to %s: %s", old_name,
                            ref_rename_temp_log, strerror(errno));

    // Passing value as the expected id makes the deletion fail if the reference has changed since
    // it was resolved.
    if (ref_remove(old_name, &value, ref_no_deref | ref_lock_reported)) {
        report_error("unable to delete old %s", old_name);
        return roll_back(old_name, value, paths, log_existed, false);
    }

    content_id existing;
    if (!ref_read_id(new_name, &existing) &&
        ref_remove(new_name, nullptr, ref_no_deref | ref_lock_reported)) {
        // EISDIR means a directory stands where the new reference's file belongs; if it holds no
        // files it is removed and the rename goes on.
        if (errno != EISDIR || ref_remove_empty_dirs(path_in_repo("%s", new_name))) {
            report_error("unable to delete existing %s", new_name);
            return roll_back(old_name, value, paths, log_existed, false);
        }
    }

    bool log_moved = false;
    // Done after the new name is cleared, since that deletion would take this log with it, and
    // before the final write, so that its entry follows the old history.
    if (log_existed) {
        if (move_log_into_place(paths.temp_log, paths.new_log)) {
            report_error("unable to move logfile %s to logs/%s: %s", ref_rename_temp_log,
                         new_name, strerror(errno));
            return roll_back(old_name, value, paths, log_existed, false);
        }
        log_moved = true;
    }

    if (force_write(new_name, value, &value, message)) {
        report_error("unable to write the ref '%s'", new_name);
        return roll_back(old_name, value, paths, log_existed, log_moved);
    }
    return 0;
}
