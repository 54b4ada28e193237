// The alternates list: other object directories read from (never written),
// named by an environment variable and by each directory's alternates file.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/files/path.h"
#include "base/files/real_path.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

// Collects the directories that objects may also be read from into one linked list, which readers
// walk from its head. The environment variable and the alternates files are split into entries,
// each entry is checked, normalised and appended, and a newly listed directory has its own
// alternates file read at once, one level deeper. The list is built on the first load and kept for
// the run. Adding a directory writes it to the main store's file, and extends the list in memory
// only when that was already built.
alt_object_dir *alt_dir_list_head;
const char alternates_variable[] = "VOK_ALTERNATE_OBJECT_DIRECTORIES";
const char alternates_file_name[] = "info/alternates";

namespace {

// The main store's file is parsed at depth 0 and the file of a directory it names at depth 1, so a
// file at depth 5 still counts and one at depth 6 is refused.
constexpr int deepest_alternate = 5;
// "xx/" and 38 hex digits after the directory's '/'.
constexpr size_t loose_name_room = 41;

// Points at the link to fill next: the head while the list is empty, then the last entry's next.
// Appending needs no special case and keeps the order of discovery.
alt_object_dir **alt_dir_list_tail = &alt_dir_list_head;
bool alternates_loaded;

// The absolute, normalised form of a directory without a trailing '/', so
// that two spellings of one directory compare equal as whole texts.
void normalised_dir(text_buf *out, const char *dir)
{
    // Built apart from out, because dir may point into out's own text, as in add_entry; out is
    // freed only once dir is no longer needed.
    text_buf result;
    tbuf_setup(&result, 0);
    char normal[path_max_length + 2];
    const char *absolute = path_make_absolute(dir);
    if (strlen(absolute) <= path_max_length && path_normalise(normal, absolute) == 0)
        tbuf_append_text(&result, normal);
    else
        tbuf_append_text(&result, absolute);
    // "/srv/a//" becomes "/srv/a", while "/" and "C:/" keep their slash, since without it they
    // would no longer name a root.
    while (result.length > 1 && result.data[result.length - 1] == '/' &&
           result.data[result.length - 2] != ':')
        tbuf_set_length(&result, result.length - 1);
    tbuf_free_data(out);
    *out = result;
}

// Adds one entry (length bytes) unless it is unusable or already known.
void add_entry(const char *entry, size_t length, const char *relative_base, int depth)
{
    // The entry is not NUL-terminated, so length is tested before each byte is read. Setting bit
    // 0x20 folds case: 'C' (0x43) becomes 'c' (0x63).
    bool absolute = (length && entry[0] == '/') ||
                    (length > 1 && ((entry[0] | 0x20) >= 'a' && (entry[0] | 0x20) <= 'z') &&
                     entry[1] == ':');
    text_buf dir;
    tbuf_scope release_dir(dir);
    if (!absolute && depth > 0) {
        report_error("%s: ignoring relative alternate object store %.*s", relative_base,
                     int(length), entry);
        return;
    }
    if (!absolute && relative_base) {
        tbuf_append_text(&dir, relative_base);
        tbuf_append_byte(&dir, '/');
    }
    tbuf_append(&dir, entry, length);
    if (!path_is_directory(dir.data)) {
        report_error("object directory %s does not exist; check %s", dir.data,
                     alternates_file_name);
        return;
    }
    // Known directories are compared whole: /srv/a is not /srv/ab.
    bool known;
    {
        text_buf own;
        tbuf_scope release_own(own);
        normalised_dir(&own, repo_object_dir_path());
        normalised_dir(&dir, dir.data);
        known = own.length == dir.length &&
                compat_path_prefix_equal(own.data, dir.data, dir.length);
    }
    size_t dir_length = dir.length;
    // name points just past the '/' after the directory: for "/srv/a/" it is base + 7, and 7 - 1
    // gives the 6 characters of "/srv/a". With lengths equal, the prefix comparison covers the
    // whole text.
    for (alt_object_dir *listed = alt_dir_list_head; listed && !known; listed = listed->next)
        known = size_t(listed->name - listed->base) - 1 == dir_length &&
                compat_path_prefix_equal(listed->base, dir.data, dir_length);
    if (known)
        return;
    // One block holds the entry, its directory, the '/' and room for a loose object's name.
    // Readers write that name at name and then open base as the full path, so each lookup
    // overwrites the one before.
    auto *alternate = static_cast<alt_object_dir *>(
        mem_alloc_zeroed(1, sizeof(alt_object_dir) + dir_length + 1 + loose_name_room));
    memcpy(alternate->base, dir.data, dir_length);
    alternate->base[dir_length] = '/';
    alternate->name = alternate->base + dir_length + 1;
    alternate->next = nullptr;
    *alt_dir_list_tail = alternate;
    alt_dir_list_tail = &alternate->next;
    // Must follow the linking above: when two directories name each other, the second finds the
    // first already listed and the recursion ends.
    odb_read_alternates_file(dir.data, depth + 1);
}

} // namespace

void odb_parse_alternate_list(const char *text, const char *end, int separator,
                              const char *relative_base, int depth)
{
    if (depth > deepest_alternate) {
        report_error("%s: alternates nested too deeply", relative_base ? relative_base : "");
        return;
    }
    const char *at = text;
    while (at < end) {
        if (*at == separator) {
            at++;
            continue;
        }
        const char *stop = static_cast<const char *>(memchr(at, separator, size_t(end - at)));
        // The last entry may lack a separator; it then runs to end.
        if (!stop)
            stop = end;
        if (*at != '#')
            add_entry(at, size_t(stop - at), relative_base, depth);
        at = stop;
    }
}

void odb_read_alternates_file(const char *object_dir, int depth)
{
    text_buf path;
    tbuf_scope release_path(path);
    tbuf_printf(&path, "%s/%s", object_dir, alternates_file_name);
    int fd = win_open_path(path.data, O_RDONLY, 0);
    if (fd < 0)
        return;
    file_status st;
    if (win_stat_descriptor(fd, &st) || st.size <= 0) {
        close(fd);
        return;
    }
    // Below 4 GiB the size also fits a 32-bit size_t, so the cast that follows loses nothing.
    if (uint64_t(st.size) >= (uint64_t(1) << 32))
        fatal_exit("alternates file %s is too large", path.data);
    size_t length = size_t(st.size);
    char *data = static_cast<char *>(mem_alloc(length));
    long got = io_read_full(fd, data, length);
    close(fd);
    if (got > 0) {
        char *base = mem_dup_text(object_dir);
        // Bounded by the bytes actually read, which may be fewer than the size reported; the
        // parser works from end and needs no NUL.
        odb_parse_alternate_list(data, data + got, '\n', base, depth);
        free(base);
    }
    free(data);
}

void odb_load_alternates()
{
    if (alternates_loaded)
        return;
    // Set whatever the reads below yield, so a missing or unreadable list is not tried again.
    alternates_loaded = true;
    const char *list = win_env_get(alternates_variable);
    if (list)
        odb_parse_alternate_list(list, list + strlen(list), ';', nullptr, 0);
    odb_read_alternates_file(repo_object_dir_path(), 0);
}

void odb_add_alternate_path(const char *directory)
{
    size_t length = strlen(directory);
    // A newline ends an entry in the file, so such a name would be read back as two.
    if (memchr(directory, '\n', length))
        fatal_exit("cannot add an alternate object directory whose name holds a newline");
    // Lock records live to the end of the run.
    static lock_record *lock;
    if (!lock)
        lock = static_cast<lock_record *>(mem_alloc_zeroed(1, sizeof(lock_record)));
    text_buf path;
    tbuf_setup(&path, 0);
    tbuf_printf(&path, "%s/%s", repo_object_dir_path(), alternates_file_name);
    int fd = lock_take_for_append(lock, path.data, lock_die_on_error);
    if (io_write_full(fd, directory, length) < 0 || io_write_full(fd, "\n", 1) < 0)
        fatal_errno_exit("cannot write %s", lock->name);
    if (lock_commit(lock))
        fatal_errno_exit("cannot move %s into place", lock->name);
    tbuf_free_data(&path);
    // If nothing is loaded yet, the first load will find the new line in the file.
    if (alternates_loaded)
        odb_parse_alternate_list(directory, directory + length, '\n', nullptr, 0);
}

int odb_for_each_alternate(int (*callback)(alt_object_dir *alternate, void *data), void *data)
{
    odb_load_alternates();
    // next is read after the callback returns, so entries appended during the walk are visited
    // too. A nonzero result ends the walk and is passed on.
    for (alt_object_dir *alternate = alt_dir_list_head; alternate; alternate = alternate->next) {
        int result = callback(alternate, data);
        if (result)
            return result;
    }
    return 0;
}
