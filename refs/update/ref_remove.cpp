// Deleting references: the loose file, the packed line and the log.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/locations/path_buffers.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "platform/platform.h"
#include "refs/log/ref_log.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

namespace {

// The packed file's lock while a deletion rewrites it.
lock_record packed_lock;

// 1 when the packed-file line (without its newline) is the reference line
// of name: 40 hex digits, a blank and the name.
bool is_line_of(const char *line, size_t length, const char *name)
{
    const size_t hex = content_id_hex_size;
    content_id id;
    size_t name_length = strlen(name);
    return length == hex + 1 + name_length && byte_is_space(static_cast<unsigned char>(line[hex])) &&
           !hex_to_content_id(line, id.hash) && !memcmp(line + hex + 1, name, name_length);
}

// The packed file's rewrite without one reference, made under its lock
// from the file as read then.
struct packed_edit {
    text_buf kept; // the file without the reference's lines (set up by the caller)
    bool dropped;  // whether the file held the reference
};

// Takes the packed file's lock, reads the file and, when it holds the
// reference, writes it without it into the lock: 0 with the lock held, or
// -1 after an error. What the process read of the file before counts for
// nothing: another writer may have rewritten it since. Every line but the
// reference's own and the peeled lines after it is kept as it is, the
// header and the other references' peeled values too.
int packed_edit_begin(const char *name, packed_edit *edit)
{
    char packed_path[path_max_length + 1];
    snprintf(packed_path, sizeof packed_path, "%s", path_in_repo("%s", ref_packed_file_name));
    if (lock_take(&packed_lock, packed_path, 0) < 0) {
        lock_fail_error(packed_path, errno);
        return report_error("cannot delete '%s' from packed refs", name);
    }
    text_buf old;
    tbuf_scope old_scope(old);
    tbuf_setup(&old, 0);
    if (tbuf_read_path(&old, packed_path, 0) < 0 && errno != ENOENT) {
        int saved = errno;
        lock_rollback(&packed_lock);
        return report_error("cannot delete '%s' from packed refs: %s", name, strerror(saved));
    }
    bool dropping = false;
    const char *at = old.data, *end = old.data + old.length;
    while (at < end) {
        const char *newline = static_cast<const char *>(memchr(at, '\n', size_t(end - at)));
        size_t length = newline ? size_t(newline - at) : size_t(end - at);
        if (dropping && length && at[0] == '^') {
            // a peeled value of the dropped reference
        } else if (is_line_of(at, length, name)) {
            edit->dropped = dropping = true;
        } else {
            dropping = false;
            tbuf_append(&edit->kept, at, length);
            tbuf_append_byte(&edit->kept, '\n');
        }
        at += length + (newline ? 1 : 0);
    }
    // Written now, while nothing else has changed: a failure leaves all as
    // it was.
    if (edit->dropped &&
        io_write_full(packed_lock.descriptor, edit->kept.data, edit->kept.length) < 0) {
        int saved = errno;
        lock_rollback(&packed_lock);
        return report_error("cannot delete '%s' from packed refs: %s", name, strerror(saved));
    }
    return 0;
}

// Replaces the packed file by the edit when it dropped the reference, else
// leaves it alone, and gives up the lock: 0, or -1 after an error with the
// file as it was.
int packed_edit_finish(const char *name, const packed_edit &edit)
{
    if (!edit.dropped) {
        lock_rollback(&packed_lock);
        return 0;
    }
    int result = lock_commit(&packed_lock);
    int saved = errno;
    ref_caches_invalidate();
    if (result) {
        lock_rollback(&packed_lock);
        return report_error("cannot delete '%s' from packed refs: %s", name, strerror(saved));
    }
    return 0;
}

} // namespace

int ref_packed_drop(const char *name)
{
    packed_edit edit{};
    tbuf_setup(&edit.kept, 0);
    tbuf_scope kept_scope(edit.kept);
    if (packed_edit_begin(name, &edit))
        return -1;
    return packed_edit_finish(name, edit);
}

int ref_remove(const char *name, const content_id *expected, int flags)
{
    unsigned type_flags = 0;
    ref_guard *guard =
        ref_guard_take(name, expected, flags & (ref_no_deref | ref_lock_reported), &type_flags);
    if (!guard)
        return 1;
    // The packed file stays locked until the loose file is gone: a packing
    // run could otherwise copy the loose value into a new packed file just
    // before the loose file goes, and bring the reference back.
    packed_edit edit{};
    tbuf_setup(&edit.kept, 0);
    tbuf_scope kept_scope(edit.kept);
    if (packed_edit_begin(guard->ref_name, &edit)) {
        ref_caches_invalidate();
        ref_guard_release(guard);
        return 1;
    }
    // The loose file moves into the reference's own lock file, whose name is
    // its own with the lock suffix: from there it comes back when the packed
    // file cannot be replaced, so that the packed value never shows again,
    // and the release of the guard removes it.
    char file[sizeof guard->lock->name];
    bool only_packed = !(type_flags & ref_flag_symbolic) && (type_flags & ref_flag_packed);
    bool set_aside = false;
    if (!only_packed) {
        strcpy(file, guard->lock->name);
        file[strlen(file) - strlen(lock_suffix)] = '\0';
        // A file is renamed over only once it is closed.
        if (ref_guard_close(guard) || win_rename_path(file, guard->lock->name)) {
            if (errno != ENOENT) {
                report_error("unable to remove %s: %s", file, strerror(errno));
                lock_rollback(&packed_lock);
                ref_caches_invalidate();
                ref_guard_release(guard);
                return 1;
            }
        } else {
            set_aside = true;
        }
    }
    if (packed_edit_finish(guard->ref_name, edit)) {
        if (set_aside && ref_guard_commit(guard))
            report_error("unable to put %s back: %s", file, strerror(errno));
        ref_caches_invalidate();
        ref_guard_release(guard);
        return 1;
    }
    int result = 0;
    if (io_unlink_reporting(path_in_repo("%s/%s", refhist_dir_name, guard->ref_name)) < 0 &&
        errno != ENOENT)
        result = 1;
    ref_caches_invalidate();
    ref_guard_release(guard);
    return result;
}
