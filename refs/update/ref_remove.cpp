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
    // The file is read again under the lock: another writer may have
    // rewritten it since the list above was read. Every line but the
    // reference's own and the peeled lines after it is kept as it is, the
    // header and the other references' peeled values too.
    text_buf old;
    tbuf_scope old_scope(old);
    tbuf_setup(&old, 0);
    if (tbuf_read_path(&old, packed_path, 0) < 0 && errno != ENOENT) {
        int saved = errno;
        lock_rollback(&packed_lock);
        return report_error("cannot delete '%s' from packed refs: %s", name, strerror(saved));
    }
    text_buf kept;
    tbuf_scope kept_scope(kept);
    tbuf_setup(&kept, old.length);
    bool dropped = false, dropping = false;
    const char *at = old.data, *end = old.data + old.length;
    while (at < end) {
        const char *newline = static_cast<const char *>(memchr(at, '\n', size_t(end - at)));
        size_t length = newline ? size_t(newline - at) : size_t(end - at);
        if (dropping && length && at[0] == '^') {
            // a peeled value of the dropped reference
        } else if (is_line_of(at, length, name)) {
            dropped = dropping = true;
        } else {
            dropping = false;
            tbuf_append(&kept, at, length);
            tbuf_append_byte(&kept, '\n');
        }
        at += length + (newline ? 1 : 0);
    }
    if (!dropped) {
        lock_rollback(&packed_lock);
        return 0;
    }
    io_write_all_or_quit(fd, kept.data, kept.length);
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
