// Mapped windows of pack files: reuse, creation under the mapped-bytes
// limit, and release of the least recently used idle window, all under the
// windows' lock so that the memory release hook may run on any thread.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/config/settings.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_read.h"
#include "platform/platform.h"

// The windows' lock, made on first use and kept to the end of the run
// (re-entrant, as every platform mutex is).
static thr_mutex *windows_lock()
{
    static thr_mutex lock;
    // C++ runs the initializer of a local static once, even when several threads arrive together.
    // The lock is thus set up before any caller gets its address.
    static const bool ready = [] {
        if (thr_lock_setup(&lock))
            fatal_exit("cannot set up the lock of the pack windows");
        return true;
    }();
    (void)ready;
    return &lock;
}

// Holds the lock for the life of the object. Scopes may nest on one thread: use_window holds it
// while it calls pack_release_lru_window, which takes it again.
pack_windows_held::pack_windows_held()
{
    thr_lock_take(windows_lock());
}

pack_windows_held::~pack_windows_held()
{
    thr_lock_release(windows_lock());
}

// Doubles as the clock of the windows: each use stamps its value into last_use, and the smallest
// stamp marks the least recently used window.
static unsigned window_uses;
static unsigned maps_made;
static unsigned windows_open;
static unsigned most_windows_open;
static size_t bytes_mapped;
static size_t most_bytes_mapped;

// The window span rounded down to a multiple of twice the allocation
// granularity, at least one such multiple.
static size_t window_span()
{
    // A window starts at a multiple of half a span, and that half must itself be a multiple of the
    // granularity to be mappable. With a granularity of 4096 the unit is 8192, and a wanted span
    // of 20000 becomes 16384.
    size_t unit = 2 * win_alloc_granularity();
    // Window lengths are 32-bit.
    size_t wanted = pack_view_span < (size_t{1} << 30) ? pack_view_span : size_t{1} << 30;
    size_t span = wanted / unit * unit;
    return span ? span : unit;
}

// Unmaps and corrects the totals only; the caller takes the window off its list and frees it.
static void unmap_window(pack_view *window)
{
    mem_unmap_file(window->base, window->length);
    bytes_mapped -= window->length;
    windows_open--;
}

// Returns 1 after releasing one window and 0 if every window found is held by a cursor. keep_fd is
// a descriptor that must stay open, because the caller is about to map from it.
int pack_release_lru_window(pack_handle *current, int keep_fd)
{
    pack_windows_held held;
    pack_handle *lru_pack = nullptr;
    pack_view *lru = nullptr, *lru_previous = nullptr;
    for (pack_handle *p = pack_list_head; p; p = p->next) {
        pack_view *previous = nullptr;
        for (pack_view *w = p->windows; w; previous = w, w = w->next) {
            if (w->use_count)
                continue;
            if (!lru || w->last_use < lru->last_use) {
                lru = w;
                // The list is singly linked, so the predecessor is remembered for unlinking the
                // window later.
                lru_previous = previous;
                lru_pack = p;
            }
        }
    }
    // The current pack may not be linked yet (tests, handles being made).
    if (current && !lru) {
        pack_view *previous = nullptr;
        for (pack_view *w = current->windows; w; previous = w, w = w->next)
            if (!w->use_count && (!lru || w->last_use < lru->last_use)) {
                lru = w;
                lru_previous = previous;
                lru_pack = current;
            }
    }
    if (!lru)
        return 0;
    unmap_window(lru);
    if (lru_previous)
        lru_previous->next = lru->next;
    else
        lru_pack->windows = lru->next;
    free(lru);
    // A pack without windows gives up its descriptor too; use_window opens the file again when it
    // finds fd negative.
    if (!lru_pack->windows && lru_pack->fd != keep_fd && lru_pack->fd >= 0) {
        close(lru_pack->fd);
        lru_pack->fd = -1;
    }
    return 1;
}

// Stops once more than the given bytes are released or nothing idle is left. With 100 bytes asked
// and windows of 50, a third one goes as well, and a request of 0 still releases one.
void pack_release_windows(size_t bytes, int keep_fd)
{
    pack_windows_held held;
    size_t released = 0;
    while (released <= bytes) {
        size_t before = bytes_mapped;
        if (!pack_release_lru_window(nullptr, keep_fd))
            break;
        released += before - bytes_mapped;
    }
}

void pack_release_idle_windows(size_t bytes)
{
    // No open descriptor equals -1, so each pack that loses its last window here is closed.
    pack_release_windows(bytes, -1);
}

void pack_close_windows(pack_handle *pack)
{
    pack_windows_held held;
    while (pack_view *w = pack->windows) {
        if (w->use_count)
            fatal_exit("pack %s still has a window in use", pack->name);
        unmap_window(w);
        pack->windows = w->next;
        free(w);
    }
}

// The window stays mapped and merely becomes idle, so a later use can find it again. A null cursor
// is left alone, which makes a second release harmless.
void pack_cursor_release(pack_view **cursor)
{
    if (*cursor) {
        pack_windows_held held;
        (*cursor)->use_count--;
    }
    *cursor = nullptr;
}

// An offset counts as covered only if a hash's length of bytes from it on lies in the window too.
// In a window of 1000 bytes at offset 0, offset 980 is covered and 981 is not. The first
// comparison keeps the unsigned subtraction from wrapping.
static bool covers(const pack_view *w, uint64_t offset)
{
    return w->offset <= offset && offset - w->offset + pack_trailer_size <= w->length;
}

// Unmaps the window of the pack, which no cursor holds.
static void drop_window(pack_handle *pack, pack_view *window)
{
    pack_view **link = &pack->windows;
    while (*link && *link != window)
        link = &(*link)->next;
    if (!*link)
        return;
    *link = window->next;
    unmap_window(window);
    free(window);
}

static unsigned char *use_window(pack_handle *pack, pack_view **cursor, uint64_t offset,
                                 size_t *available, bool onward)
{
    pack_windows_held held;
    if (pack->fd < 0 && pack_open_file(pack))
        fatal_exit("cannot open pack %s", pack->name);
    // Offsets past the start of the trailer are refused, since fewer bytes than a hash would
    // follow them.
    if (offset > pack->pack_size || pack->pack_size - offset < pack_trailer_size)
        fatal_exit("offset beyond the end of pack %s", pack->name);
    pack_view *window = *cursor;
    // While the cursor's window still covers the offset, neither its use count nor its stamp
    // changes.
    if (!window || !covers(window, offset)) {
        // The cursor gives up its old window before another is sought. A caller going onward has
        // it unmapped at once if no other cursor holds it; otherwise it stays for reuse.
        if (window && !--window->use_count && onward)
            drop_window(pack, window);
        for (window = pack->windows; window; window = window->next)
            if (covers(window, offset))
                break;
        if (!window) {
            size_t span = window_span();
            // Windows overlap by half a span, so a new one reaches at least half a span past the
            // offset unless the pack ends first. With a span of 16384, offset 10000 gives start
            // 8192 and offset 20000 gives 16384.
            uint64_t start = offset / (span / 2) * (span / 2);
            uint64_t rest = pack->pack_size - start;
            size_t length = rest < span ? static_cast<size_t>(rest) : span;
            // Counted before mapping, so that the loop makes room for the new window in advance.
            // The loop also ends when nothing is idle, and the total may then pass the limit.
            bytes_mapped += length;
            while (bytes_mapped > pack_mapped_cap && pack_release_lru_window(pack, pack->fd)) {
            }
            void *base = mem_map_file(pack->fd, start, length);
            if (!base) {
                // Address space may be short: idle windows are released, with this pack's
                // descriptor kept open, and the mapping is tried once more.
                pack_release_windows(length, pack->fd);
                base = mem_map_file(pack->fd, start, length);
            }
            if (!base)
                fatal_exit("cannot map pack %s: %s", pack->name, strerror(errno));
            window = static_cast<pack_view *>(mem_alloc_zeroed(1, sizeof(pack_view)));
            window->base = static_cast<unsigned char *>(base);
            window->offset = start;
            window->length = static_cast<uint32_t>(length);
            maps_made++;
            windows_open++;
            if (windows_open > most_windows_open)
                most_windows_open = windows_open;
            if (bytes_mapped > most_bytes_mapped)
                most_bytes_mapped = bytes_mapped;
            window->next = pack->windows;
            pack->windows = window;
        }
        window->last_use = ++window_uses;
        window->use_count++;
        *cursor = window;
    }
    size_t from = static_cast<size_t>(offset - window->offset);
    // Counts to the end of the window, not of the pack, so a longer read has to come back with a
    // further offset.
    if (available)
        *available = window->length - from;
    return window->base + from;
}

unsigned char *pack_use_window(pack_handle *pack, pack_view **cursor, uint64_t offset,
                               size_t *available)
{
    return use_window(pack, cursor, offset, available, false);
}

unsigned char *pack_use_window_onward(pack_handle *pack, pack_view **cursor, uint64_t offset,
                                      size_t *available)
{
    return use_window(pack, cursor, offset, available, true);
}

void pack_report_window_stats()
{
    pack_windows_held held;
    con_print_stream(stderr, "pack windows: granularity %zu, window size %zu, mapped limit %zu\n",
            win_alloc_granularity(), window_span(), pack_mapped_cap);
    con_print_stream(stderr,
            "pack windows: %u uses, %u maps, %u open, %u most open, %zu bytes mapped, "
            "%zu most mapped\n",
            window_uses, maps_made, windows_open, most_windows_open, bytes_mapped,
            most_bytes_mapped);
}
