/*
 * Gives each side of a diff a file name that another program can open, along with its id in hex
 * and its mode as text. diff_temp_side takes a free slot and points it at the null device, at the
 * path itself or at a temporary file filled by diff_temp_write. Two slots are shared by the whole
 * process and stay taken until diff_temp_remove_all frees both, so that call must come between
 * pairs. The same function runs at exit and from the signal handler.
 */
#include "diff/output/temp_side.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/files/io.h"
#include "base/files/signal_cleanup.h"
#include "base/files/temp_file.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text_buf.h"
#include "diff/queue/diff_queue.h"
#include "index/convert/convert.h"
#include "platform/platform.h"

namespace {

// A slot is free while its name is null.
diff_temp_slot slots[2];
bool cleanup_registered = false;
const char missing_text[] = ".";
// The unique part and a separator before the base name.
const char name_pattern_tail[] = "_";
constexpr size_t max_base_length = 64;

// Compares pointers, not text: name may also point at the null device or the caller's own path,
// and neither may be deleted.
bool slot_has_file(const diff_temp_slot *slot)
{
    return slot->name && slot->name == slot->temp_name;
}

// The handler is popped before the signal is raised again, so that the signal does not come back
// to this one.
void signal_cleanup(int signal_number)
{
    diff_temp_remove_all();
    sigstack_pop(signal_number);
    std::raise(signal_number);
}

void register_cleanup()
{
    if (cleanup_registered)
        return;
    cleanup_registered = true;
    std::atexit(diff_temp_remove_all);
    sigstack_push_common(signal_cleanup);
}

// Both separators count, so "src/lib\a.c" gives "a.c"; a path ending in a separator gives an empty
// string.
const char *base_name(const char *path)
{
    const char *start = path + win_root_prefix_length(path);
    for (const char *at = start; *at; at++)
        if (*at == '/' || *at == '\\')
            start = at + 1;
    return start;
}

void set_missing(diff_temp_slot *slot)
{
    slot->name = compat_null_device;
    strcpy(slot->hex, missing_text);
    strcpy(slot->mode_text, missing_text);
}

} // namespace

void diff_temp_write(const char *path, diff_temp_slot *slot, const char *data, size_t size,
                     const char *hex, unsigned mode)
{
    // The end of the base name keeps its extension for programs that go
    // by it; the rest of the temporary directory's name must still fit.
    const char *base = base_name(path);
    size_t base_length = strlen(base);
    // Keeps the last 64 bytes at most: a name of 70 bytes loses its first 6, and more if the cut
    // falls inside a character.
    if (base_length > max_base_length) {
        base += base_length - max_base_length;
        while ((static_cast<unsigned char>(*base) & 0xc0) == 0x80)
            base++; // not inside a UTF-8 character
    }
    std::string pattern = std::string(temp_placeholder) + name_pattern_tail + base;
    // For "main.c" this is 6 + 1 = 7, the length of "_main.c" at the end of the pattern.
    int suffix = static_cast<int>(strlen(base) + strlen(name_pattern_tail));
    int fd = temp_make_in_tmpdir_suffixed(slot->temp_name, sizeof(slot->temp_name),
                                          pattern.c_str(), suffix);
    if (fd < 0)
        fatal_errno_exit("unable to create a temporary file for '%s'", path);
    // The name is recorded before anything is written, so that a signal
    // from here on removes the file.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot->name = slot->temp_name;
    text_buf converted;
    tbuf_setup(&converted, 0);
    tbuf_scope keep(converted);
    if (conv_for_worktree(path, data, size, &converted)) {
        data = converted.data;
        size = converted.length;
    }
    if (io_write_full(fd, data, size) < 0) {
        // Closing may change errno, which the message below still needs.
        int error = errno;
        compat_close_descriptor(fd);
        errno = error;
        fatal_errno_exit("unable to write the temporary file '%s'", slot->temp_name);
    }
    compat_close_descriptor(fd);
    snprintf(slot->hex, sizeof(slot->hex), "%s", hex);
    snprintf(slot->mode_text, sizeof(slot->mode_text), "%06o", mode);
}

diff_temp_slot *diff_temp_side(const char *path, diff_side *side)
{
    diff_temp_slot *slot = !slots[0].name ? &slots[0] : !slots[1].name ? &slots[1] : nullptr;
    if (!slot)
        fatal_exit("internal error: both temporary files of the diff are in use");
    // A mode of zero marks a side that does not exist; the slot is still taken.
    if (!side->mode) {
        set_missing(slot);
        return slot;
    }
    register_cleanup();
    bool id_valid = side->side_flags & side_id_valid;
    bool from_stdin = !strcmp(side->path, diff_stdin_path);
    // The content comes from the loaded side when its id is known and the worktree file cannot
    // replace it, or when it was read from standard input.
    if ((id_valid && !diff_side_worktree_stands_in(side)) || from_stdin) {
        if (diff_side_load(side, 0) < 0)
            fatal_exit("unable to read files to diff: %s", path);
        diff_temp_write(path, slot, side->content, side->size,
                        hex_from_content_id(id_valid ? side->id : content_id{}), side->mode);
        return slot;
    }
    file_status st;
    if (win_stat_nofollow(path, &st) < 0) {
        if (errno == ENOENT) {
            set_missing(slot);
            return slot;
        }
        fatal_errno_exit("unable to stat '%s'", path);
    }
    const char *hex = hex_from_content_id(id_valid ? side->id : content_id{});
    // Opening the path would follow the link, so the link's target text is written out as the
    // content instead.
    if ((st.mode & file_type_mask) == file_type_symlink) {
        text_buf target;
        tbuf_setup(&target, 0);
        tbuf_scope keep(target);
        if (tbuf_read_link(&target, path, 0) < 0)
            fatal_errno_exit("unable to read the symbolic link '%s'", path);
        diff_temp_write(path, slot, target.data, target.length, hex,
                        id_valid ? side->mode : diff_mode_symlink);
        return slot;
    }
    // The path is borrowed, not copied, so it must outlive the use of the slot.
    slot->name = path;
    snprintf(slot->hex, sizeof(slot->hex), "%s", hex);
    snprintf(slot->mode_text, sizeof(slot->mode_text), "%06o", side->mode);
    return slot;
}

void diff_temp_remove_all()
{
    for (diff_temp_slot &slot : slots) {
        if (slot_has_file(&slot)) {
            // Freed before the file goes, so that a clean-up interrupting
            // this one does not remove it twice.
            slot.name = nullptr;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (win_remove_file(slot.temp_name) < 0 && errno != ENOENT)
                report_warning("unable to remove the temporary file '%s': %s", slot.temp_name,
                               strerror(errno));
        }
        // Also frees slots that hold no temporary file.
        slot.name = nullptr;
    }
}
