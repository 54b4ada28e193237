/*
 * Gives the text to compare for one side, either its own content or what a driver's command prints
 * for it. Callers first ask diff_side_conversion_driver for the driver, which also sets up that
 * driver's cache, and pass the answer to diff_side_converted_text. That tries the cache, runs the
 * command on a miss and stores the output. A failing command ends the program, while a failing
 * cache only means converting again.
 */
#include "diff/output/text_conversion.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/process/run_command.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text_buf.h"
#include "diff/drivers/diff_driver.h"
#include "diff/output/temp_side.h"
#include "diff/queue/diff_queue.h"
#include "objects/hash/content_id.h"
#include "objects/hash/sha1.h"
#include "platform/platform.h"

namespace {

const char cache_directory[] = "/cache/textconv/";

struct conversion_cache {
    std::string directory; // ends in '/'; empty outside a repository
    // Part of every entry's key, so a changed command misses the entries of the old one.
    std::string command;
};

std::string sha1_hex(const std::string &text)
{
    sha1_state state;
    sha1_start(&state);
    sha1_feed(&state, text.data(), text.size());
    content_id id;
    sha1_finish(id.hash, &state);
    return hex_from_content_id(id);
}

// Outside a repository the object is still made, with an empty directory; cache_path then gives ""
// and both lookup and store do nothing.
conversion_cache *cache_create(const diff_driver *driver)
{
    conversion_cache *cache = new conversion_cache;
    cache->command = driver->text_conversion;
    const char *repo = startup_record_ptr && startup_record_ptr->inside_repository == 1
                           ? repo_dir_path()
                           : nullptr;
    // The driver name is the user's text: hashed, it makes one directory
    // name whatever it holds.
    if (repo)
        cache->directory = std::string(repo) + cache_directory + sha1_hex(driver->name) + "/";
    return cache;
}

// The cache file of a side's content under the command, or "" when the
// content has no id to name it by.
std::string cache_path(const conversion_cache *cache, const diff_side *side)
{
    if (cache->directory.empty() || content_id_is_null(side->id))
        return std::string();
    // A command is a C string and cannot hold a NUL, so the NUL keeps command and id apart: no two
    // different pairs share a key.
    std::string key = cache->command;
    key += '\0';
    key += hex_from_content_id(side->id);
    return cache->directory + sha1_hex(key);
}

// Null means a miss; a hit is a buffer the caller frees.
char *cache_lookup(const conversion_cache *cache, const diff_side *side, size_t *size)
{
    std::string path = cache_path(cache, side);
    if (path.empty())
        return nullptr;
    text_buf text;
    tbuf_setup(&text, 0);
    // Any read failure counts as a miss, not just an absent entry.
    if (tbuf_read_path(&text, path.c_str(), 0) < 0) {
        tbuf_free_data(&text);
        return nullptr;
    }
    char *data = tbuf_take_data(&text, size);
    // An empty entry is a valid hit, so it must not come back as null.
    return data ? data : mem_dup_text("");
}

// Stored through a lock file, so that a reader sees a whole entry or none.
// A cache that cannot be written only costs the next run a conversion.
void cache_store(const conversion_cache *cache, const diff_side *side, const char *data,
                 size_t size)
{
    std::string path = cache_path(cache, side);
    if (path.empty() || path_make_parent_dirs_copy(path.c_str()) < 0)
        return;
    lock_record *lock = static_cast<lock_record *>(mem_alloc(sizeof(lock_record)));
    memset(lock, 0, sizeof(*lock));
    int fd = lock_take_file(lock, path.c_str(), 0);
    if (fd < 0)
        return; // the record stays: a lock record lives until the process ends
    // Anything but a full write and a successful commit drops the lock file, so a cut-off output
    // never takes the entry's name.
    if (io_write_all_or_report(fd, data, size, lock->name) != 1 || lock_commit(lock) < 0)
        lock_rollback(lock);
}

// Returns only when the command succeeded; the other outcomes are fatal. The temporary file must
// outlive the child, which reads it by name.
char *run_conversion(diff_driver *driver, diff_side *side, size_t *size)
{
    diff_temp_slot *slot = diff_temp_side(side->path, side);
    const char *argv[] = {driver->text_conversion, slot->name, nullptr};
    child_spec child;
    proc_spec_from_argv(&child, argv, run_use_shell);
    // Asks for a pipe; after the start, out is the descriptor to read the command's output from.
    child.out = -1;
    if (proc_start(&child) < 0) {
        diff_temp_remove_all();
        fatal_exit("unable to read files to diff: cannot run '%s'", driver->text_conversion);
    }
    text_buf output;
    tbuf_setup(&output, 0);
    // Read to the end before waiting: a child that fills the pipe would otherwise block while this
    // process waits for it.
    long got = tbuf_read_fd(&output, child.out, 0);
    // Kept now, because the close, the wait and the clean-up may change errno.
    int read_error = got < 0 ? errno : 0;
    compat_close_descriptor(child.out);
    int status = proc_wait(&child);
    diff_temp_remove_all();
    if (got < 0) {
        report_error("could not read the output of '%s': %s", driver->text_conversion,
                     strerror(read_error));
        fatal_exit("unable to read files to diff");
    }
    // Output from a command that failed is dropped, even if it looks complete.
    if (status != 0)
        fatal_exit("unable to read files to diff: '%s' failed", driver->text_conversion);
    char *data = tbuf_take_data(&output, size);
    return data ? data : mem_dup_text("");
}

} // namespace

diff_driver *diff_side_conversion_driver(diff_side *side)
{
    // 0100644 passes; a symbolic link (0120000) or a missing side (mode 0) does not.
    if ((side->mode & diff_mode_type_mask) != 0100000)
        return nullptr;
    diff_side_load_driver(side);
    diff_driver *driver = side->driver;
    if (!driver || !driver->text_conversion)
        return nullptr;
    // Made once per driver and shared by its later sides.
    if (driver->cache_conversions > 0 && !driver->conversion_cache)
        driver->conversion_cache = cache_create(driver);
    return driver;
}

char *diff_side_converted_text(diff_driver *driver, diff_side *side, size_t *size)
{
    if (driver && driver->text_conversion) {
        conversion_cache *cache = static_cast<conversion_cache *>(driver->conversion_cache);
        if (cache) {
            // Must precede the lookup: a side with a null id has no cache path, so it would be
            // neither found nor stored.
            diff_side_fill_worktree_id(side);
            if (char *hit = cache_lookup(cache, side, size))
                return hit;
        }
        char *data = run_conversion(driver, side, size);
        if (cache)
            cache_store(cache, side, data, *size);
        return data;
    }
    *size = 0;
    if (!side->mode)
        return mem_dup_text("");
    if (diff_side_load(side, 0) < 0)
        fatal_exit("unable to read files to diff");
    // The caller frees this copy, and the side keeps its content. The extra byte holds a closing
    // NUL that *size does not count.
    char *copy = static_cast<char *>(mem_alloc(side->size + 1));
    memcpy(copy, side->content, side->size);
    copy[side->size] = '\0';
    *size = side->size;
    return copy;
}
