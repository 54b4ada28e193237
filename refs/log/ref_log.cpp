// Appending lines to reference logs, and taking back the lines of changes
// that were not made.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/config/settings.h"
#include "base/files/io.h"
#include "base/files/path.h"
#include "base/files/signal_cleanup.h"
#include "base/ident/ident.h"
#include "base/locations/path_buffers.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "platform/platform.h"
#include "refs/log/ref_log.h"
#include "refs/names/ref_names.h"
#include "refs/update/ref_update.h"

// Appends lines to reference logs so that a failed or abandoned line can be undone. Both public
// append routines go through append_marked, which notes the log's earlier length and then calls
// append_line; that has refhist_prepare_file create or check the log before opening it again to
// write. A pending line leaves its mark in a process-wide stack of four, emptied by
// refhist_settle_pending or, if the program ends first, by the exit or signal handler.
const char refhist_dir_name[] = "logs";

namespace {

const char notes_prefix[] = "refs/notes/";

// Whether a missing log of name is created.
bool log_may_be_created(const char *name)
{
    for (const char *prefix : {ref_branch_prefix, ref_remote_prefix, notes_prefix})
        if (!strncmp(name, prefix, strlen(prefix)))
            return true;
    // The head must match as a whole name; the references above qualify by prefix.
    return !strcmp(name, ref_head_name);
}

// Appends message with leading and trailing white space dropped and every
// run of white space made one space.
size_t append_normalised(char *out, const char *message)
{
    size_t length = 0;
    // A space is owed rather than written, and paid just before the next visible byte, so trailing
    // white space never reaches out. Requiring length > 0 drops leading space: "  fix \n bug\n"
    // gives "fix bug", length 7. The result has no terminating NUL and is never longer than
    // message.
    bool pending_space = false;
    for (const char *at = message; *at; at++) {
        if (byte_is_space(static_cast<unsigned char>(*at))) {
            pending_space = length > 0;
            continue;
        }
        if (pending_space)
            out[length++] = ' ';
        pending_space = false;
        out[length++] = *at;
    }
    return length;
}

// Where a log stood before a line was appended to it.
struct log_mark {
    char path[path_max_length + 1]; // empty when there is nothing to take back
    int64_t size;                   // the earlier length, or -1 when there was no log
};

// The marks of the pending lines, oldest first.
constexpr int pending_capacity = 4;
log_mark pending[pending_capacity];
int pending_count;
bool pending_cleanup_registered;

void mark_log(const char *name, log_mark *mark)
{
    // An empty path makes take_back do nothing, so a refused name, an overlong path or something
    // other than a regular file is left untouched.
    mark->path[0] = '\0';
    if (!ref_name_is_storable(name))
        return;
    path_in_repo_into(mark->path, sizeof mark->path, "%s/%s", refhist_dir_name, name);
    file_status st;
    if (!strcmp(mark->path, path_bad_text))
        mark->path[0] = '\0';
    else if (win_stat_nofollow(mark->path, &st))
        mark->size = -1;
    else if ((st.mode & file_type_mask) == file_type_regular)
        mark->size = st.size;
    else
        mark->path[0] = '\0';
}

int take_back(const log_mark &mark)
{
    if (!mark.path[0])
        return 0;
    if (mark.size < 0) {
        // A log that is already gone is fine: the append may have failed before creating it.
        if (win_remove_file(mark.path) && errno != ENOENT)
            return report_error("unable to remove %s: %s", mark.path, strerror(errno));
        return 0;
    }
    int fd = win_open_path(mark.path, O_WRONLY | compat_open_binary, 0);
    if (fd < 0)
        return report_error("unable to restore %s: %s", mark.path, strerror(errno));
    int failed = compat_truncate_descriptor(fd, mark.size);
    // Saved because closing the descriptor may change errno before the message is built.
    int saved = errno;
    compat_close_descriptor(fd);
    if (failed)
        return report_error("unable to restore %s: %s", mark.path, strerror(saved));
    return 0;
}

void take_back_pending()
{
    // Newest first, because several marks may belong to one log. With marks at 300 and 420 bytes,
    // cutting to 420 and then 300 restores the log; the other order would ask for 420 last.
    while (pending_count > 0)
        take_back(pending[--pending_count]);
}

void take_back_pending_on_signal(int signal_number)
{
    take_back_pending();
    // This handler is taken off before the signal is raised again, so that it does not simply run
    // a second time.
    sigstack_pop(signal_number);
    raise(signal_number);
}

int append_line(const char *name, const content_id &old_id, const content_id &new_id,
                const char *message);

// Appends with the log marked first; a failed append is taken back.
int append_marked(const char *name, const content_id &old_id, const content_id &new_id,
                  const char *message, log_mark *mark)
{
    mark_log(name, mark);
    if (!append_line(name, old_id, new_id, message))
        return 0;
    take_back(*mark);
    // The mark is spent: the exit handler may still find it counted in the pending array and must
    // not act on it again.
    mark->path[0] = '\0';
    return -1;
}

} // namespace

int refhist_prepare_file(const char *name, char *buffer, size_t size)
{
    if (!ref_name_is_storable(name))
        return report_error("refusing to write the log of '%s': not a valid reference name",
                            name);
    path_in_repo_into(buffer, size, "%s/%s", refhist_dir_name, name);
    if (!strcmp(buffer, path_bad_text))
        return report_error("the log path of '%s' is too long", name);
    // Any non-zero mode counts as on here; append_line replaces a negative, undecided mode before
    // it calls.
    bool create = ref_logging_mode && log_may_be_created(name);
    int fd;
    if (create) {
        if (path_make_parent_dirs(buffer))
            return report_error("unable to create directory for %s", buffer);
        fd = win_open_path(buffer, O_WRONLY | O_APPEND | O_CREAT | compat_open_binary, 0666);
        // A log directory can outlive its logs: after a branch a/b is gone, its directory a may
        // block the log of a new branch a. It is cleared if empty and the open is tried once more.
        if (fd < 0 && errno == EISDIR) {
            // An empty directory tree stands in the way of the log.
            if (ref_remove_empty_dirs(buffer))
                return report_error("there are still logs under '%s'", buffer);
            fd = win_open_path(buffer, O_WRONLY | O_APPEND | O_CREAT | compat_open_binary,
                               0666);
        }
        if (fd < 0)
            return report_error("unable to append to %s: %s", buffer, strerror(errno));
    } else {
        fd = win_open_path(buffer, O_WRONLY | O_APPEND | compat_open_binary, 0);
        if (fd < 0) {
            // A log that does not exist and may not be created is no error. The caller learns of
            // it from its own open.
            if (errno == ENOENT)
                return 0;
            return report_error("unable to append to %s: %s", buffer, strerror(errno));
        }
    }
    path_apply_shared_mode(buffer, 0);
    close(fd);
    return 0;
}

int refhist_append(const char *name, const content_id &old_id, const content_id &new_id,
                   const char *message)
{
    log_mark mark;
    return append_marked(name, old_id, new_id, message, &mark);
}

int refhist_append_pending(const char *name, const content_id &old_id, const content_id &new_id,
                           const char *message)
{
    if (pending_count == pending_capacity)
        fatal_exit("too many log lines pending at once");
    if (!pending_cleanup_registered) {
        pending_cleanup_registered = true;
        std::atexit(take_back_pending);
        sigstack_push_common(take_back_pending_on_signal);
    }
    // Counted before anything is written, so that an end of the program in
    // the middle of the append takes it back too.
    log_mark *mark = &pending[pending_count];
    // Emptied before the slot is counted, so an exit between the two steps does not act on a stale
    // path from an earlier use of the slot.
    mark->path[0] = '\0';
    pending_count++;
    if (append_marked(name, old_id, new_id, message, mark)) {
        // append_marked has already undone the line, so just the slot is given back.
        pending_count--;
        return -1;
    }
    return 0;
}

int refhist_settle_pending(bool made)
{
    int result = 0;
    while (pending_count > 0) {
        const log_mark &mark = pending[--pending_count];
        // When the change was made the marks are merely dropped. A failure does not stop the loop,
        // so the remaining lines are still taken back.
        if (!made && take_back(mark))
            result = -1;
    }
    return result;
}

namespace {

int append_line(const char *name, const content_id &old_id, const content_id &new_id,
                const char *message)
{
    // Decided at the first append and kept for later ones: off in a bare repository, on otherwise.
    if (ref_logging_mode < 0)
        ref_logging_mode = repo_is_bare_mode() ? 0 : 1;
    char path[path_max_length + 1];
    if (refhist_prepare_file(name, path, sizeof path))
        return -1;
    int fd = win_open_path(path, O_WRONLY | O_APPEND | compat_open_binary, 0);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0; // no log, and none wanted
        return report_error("unable to append to %s: %s", path, strerror(errno));
    }

    const char *identity = ident_committer_line(0);
    size_t identity_length = strlen(identity);
    size_t message_length = message ? strlen(message) : 0;
    // The extra 100 bytes have to hold both hex ids, the two spaces, the TAB and the newline. The
    // raw message length is enough because normalising never lengthens it.
    size_t capacity = message_length + identity_length + 100;
    mem_owned_text line(mem_alloc_text(capacity));
    char *out = line.text;
    size_t length = 0;
    memcpy(out, hex_from_content_id(old_id), content_id_hex_size);
    length += content_id_hex_size;
    out[length++] = ' ';
    memcpy(out + length, hex_from_content_id(new_id), content_id_hex_size);
    length += content_id_hex_size;
    out[length++] = ' ';
    memcpy(out + length, identity, identity_length);
    length += identity_length;
    if (message) {
        // The TAB's place is remembered so that a message of nothing but white space can drop it
        // again, ending the line right after the identity.
        size_t tab_at = length++;
        out[tab_at] = '\t';
        size_t written = append_normalised(out + length, message);
        if (written)
            length += written;
        else
            length = tab_at;
    }
    out[length++] = '\n';

    bool failed = length > capacity ||
                  io_write_full(fd, out, length) != static_cast<long>(length);
    // A write error may surface only at close, so that counts as a failed append too, and
    // append_marked then cuts off whatever was written.
    if (close(fd))
        failed = true;
    if (failed)
        return report_error("unable to append to %s", path);
    return 0;
}

} // namespace
