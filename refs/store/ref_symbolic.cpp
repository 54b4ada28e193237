/*
 * Points one reference at another by replacing its file as a whole. Both names are checked first,
 * then the old and new ids are read for the log, and the text is written to a lock file beside the
 * reference. A pending log line is added before the rename and settled by its outcome, so log and
 * file agree. The caches are dropped last, because they may still hold the old target.
 */
#include "refs/store/ref_symbolic.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/files/path.h"
#include "base/locations/path_buffers.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "platform/platform.h"
#include "refs/log/ref_log.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"

const char ref_symbolic_prefix[] = "ref:";

namespace {

const char head_name[] = "HEAD";

// The content written is at most this long, terminator included.
constexpr size_t content_limit = 1000;


// Stricter than the check of the target: apart from HEAD, a name must lie below refs/ and pass the
// name check, since it becomes a path that is written.
bool name_may_be_written(const char *name)
{
    if (!strcmp(name, head_name))
        return true;
    return !strncmp(name, ref_top_prefix, strlen(ref_top_prefix)) &&
           ref_check_name(name) == ref_name_valid;
}

// A target that could not be followed (ref_name_is_storable) is refused.
bool target_may_be_named(const char *target)
{
    return ref_name_is_storable(target);
}

// Why name_may_be_written refuses name.
const char *write_refusal(const char *name)
{
    const char *reason = ref_name_refusal(name);
    return reason ? reason : "only HEAD and names below refs/ can be written";
}

// Removes the lock file after a failure; a failed removal is a warning.
void drop_lock_file(const char *lock_path)
{
    io_unlink_reporting(lock_path);
}

} // namespace

// A null message means that no log line is written. Failures up to the rename leave the old file
// in place.
int ref_write_symbolic(const char *name, const char *target, const char *message)
{
    if (!name_may_be_written(name))
        return report_error("refusing to write the symbolic reference '%s': not a valid "
                            "reference name: %s",
                            name, write_refusal(name));
    if (!target_may_be_named(target))
        return report_error("refusing to point '%s' at '%s': not a valid reference name: %s",
                            name, target, ref_name_refusal(target));
    mem_owned_text path(path_in_repo_dup("%s", name));
    if (!strcmp(path.text, path_bad_text))
        return report_error("the path of the reference '%s' is too long", name);
    content_id old_id{};
    // A reference without a value is logged with a zero id. The reset matters because a failed
    // read may have changed old_id.
    if (message && ref_read_id(name, &old_id))
        old_id = content_id{};
    // The new value for the log is the target's; read before the lock file
    // is made, since a read may end the program.
    content_id new_id{};
    // A target that does not resolve, such as a branch not made yet, is allowed but gives no log
    // line.
    bool log_line = message && !ref_read_id(target, &new_id);
    if (path_make_parent_dirs(path.text))
        return report_error("unable to create the directories for %s: %s", path.text,
                            strerror(errno));

    char content[content_limit];
    int length = snprintf(content, sizeof(content), "%s %s\n", ref_symbolic_prefix, target);
    // snprintf returns the length the whole text needs, so a result of 1000 or more means it was
    // cut. The prefix, blank and newline take 6, so a target of 993 characters fits and one of 994
    // does not.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(content))
        return report_error("the symbolic reference target is too long: %s", target);

    size_t path_length = strlen(path.text);
    mem_owned_text lock_path(mem_alloc_text(path_length + strlen(lock_suffix)));
    memcpy(lock_path.text, path.text, path_length);
    strcpy(lock_path.text + path_length, lock_suffix);

    // O_EXCL makes the call fail when the lock file exists, so two writers cannot both go on.
    int fd = win_open_path(lock_path.text, O_WRONLY | O_CREAT | O_EXCL | compat_open_binary,
                           0666);
    if (fd < 0)
        return report_error("unable to create %s: %s", lock_path.text, strerror(errno));
    bool written = io_write_full(fd, content, static_cast<size_t>(length)) == length;
    // Kept because closing may change errno before the failed write is reported.
    int saved = errno;
    // The descriptor is closed in either case, but a close error counts only when the write
    // worked, so the first cause is the one reported.
    if (compat_close_descriptor(fd) && written) {
        written = false;
        saved = errno;
    }
    if (!written) {
        report_error("unable to write the symbolic reference %s: %s", lock_path.text,
                     strerror(saved));
        drop_lock_file(lock_path.text);
        return -1;
    }
    // The log line goes in before the file is replaced and is taken back
    // when that fails.
    if (log_line && refhist_append_pending(name, old_id, new_id, message)) {
        drop_lock_file(lock_path.text);
        return -1;
    }
    if (win_rename_path(lock_path.text, path.text)) {
        // Reported before the lock file is removed, since the removal may change errno.
        report_error("unable to replace %s: %s", path.text, strerror(errno));
        drop_lock_file(lock_path.text);
        refhist_settle_pending(false);
        return -1;
    }
    refhist_settle_pending(true);
    ref_caches_invalidate();
    if (path_apply_shared_mode(path.text, 0))
        return report_error("unable to set the shared permissions of %s", lock_path.text);
    return 0;
}
