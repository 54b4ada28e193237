/*
 * Removes files that are still being written when the process exits or is ended by a termination
 * signal. Watching a file fills the caller's record and links it into a global list; a record with
 * an empty path is inactive. Records are never unlinked, so they must stay allocated until the
 * process ends. The fences keep the compiler from reordering the stores that a signal handler may
 * see half done.
 */
#include "base/files/unfinished_file.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/files/signal_cleanup.h"
#include "base/report/report.h"
#include "platform/platform.h"

namespace {

// Every record that was ever watched, newest first.
unfinished_file *watched;
bool cleanup_registered;

void remove_on_signal(int signal_number)
{
    unfinished_remove_all();
    sigstack_pop(signal_number);
    std::raise(signal_number);
}

} // namespace

void unfinished_watch(unfinished_file *file, const char *path, int descriptor)
{
    size_t length = strlen(path);
    if (length >= sizeof file->path)
        fatal_exit("path too long: %s", path);
    if (!cleanup_registered) {
        cleanup_registered = true;
        std::atexit(unfinished_remove_all);
        sigstack_push_common(remove_on_signal);
    }
    file->descriptor = descriptor;
    file->owner = compat_process_id();
    memcpy(file->path, path, length + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A record used again is already linked; linking it twice would make the list loop.
    if (!file->on_list) {
        file->next = watched;
        file->on_list = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        watched = file;
    }
}

void unfinished_closed(unfinished_file *file)
{
    file->descriptor = -1;
}

void unfinished_done(unfinished_file *file)
{
    // Emptying the path first means that a clean-up from here on spares the finished file.
    file->path[0] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    file->descriptor = -1;
}

void unfinished_remove_all()
{
    // Each record is made inactive before its file goes, so that a clean-up
    // which interrupts this one skips it.
    int me = compat_process_id();
    for (unfinished_file *file = watched; file; file = file->next) {
        // A forked child inherits the list but has another process id, so it leaves its parent's
        // files alone.
        if (file->owner != me || !file->path[0])
            continue;
        char path[sizeof file->path];
        memcpy(path, file->path, sizeof path);
        file->path[0] = '\0';
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (file->descriptor >= 0)
            compat_close_descriptor(file->descriptor);
        file->descriptor = -1;
        win_remove_file(path);
    }
}
