// Bringing the stored pack to disk while it is still being received: a
// thread syncs the pack file each time the sink has written another step of
// bytes, and once more when the stream is complete, while the deltas are
// resolved. The sync that makes the pack final then finds little left to
// write.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "objects/pack/pack_stream_index.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t flush_step = uint64_t{64} << 20;

} // namespace

struct idxbuild_flusher {
    idxbuild_helper helper;
    int fd;
    uint64_t written;   // bytes the sink has written so far
    uint64_t synced;    // bytes up to the last sync's start
    bool complete;      // nothing more is written: one last sync, then end
    int sync_error;     // errno of the first failed sync, or 0
};

namespace {

void *flusher_main(void *argument)
{
    auto *flusher = static_cast<idxbuild_flusher *>(argument);
    thr_lock_take(&flusher->helper.lock);
    for (;;) {
        while (!flusher->complete && flusher->written - flusher->synced < flush_step)
            cond_wait_on(&flusher->helper.changed, &flusher->helper.lock);
        bool last = flusher->complete;
        uint64_t upto = flusher->written;
        thr_lock_release(&flusher->helper.lock);
        int error = compat_sync_descriptor(flusher->fd) < 0 ? (errno ? errno : EIO) : 0;
        thr_lock_take(&flusher->helper.lock);
        if (error && !flusher->sync_error)
            flusher->sync_error = error;
        flusher->synced = upto;
        if (last)
            break;
    }
    thr_lock_release(&flusher->helper.lock);
    return nullptr;
}

} // namespace

idxbuild_flusher *idxbuild_flusher_start(int fd)
{
    auto *flusher = static_cast<idxbuild_flusher *>(mem_alloc(sizeof(idxbuild_flusher)));
    memset(flusher, 0, sizeof *flusher);
    flusher->fd = fd;
    if (idxbuild_helper_start(&flusher->helper, flusher_main, flusher)) {
        free(flusher);
        return nullptr;
    }
    return flusher;
}

void idxbuild_flusher_note(idxbuild_flusher *flusher, uint64_t written)
{
    thr_lock_take(&flusher->helper.lock);
    flusher->written = written;
    if (written - flusher->synced >= flush_step)
        cond_wake_one(&flusher->helper.changed);
    thr_lock_release(&flusher->helper.lock);
}

void idxbuild_flusher_complete(idxbuild_flusher *flusher)
{
    thr_lock_take(&flusher->helper.lock);
    flusher->complete = true;
    cond_wake_one(&flusher->helper.changed);
    thr_lock_release(&flusher->helper.lock);
}

int idxbuild_flusher_stop(idxbuild_flusher *flusher)
{
    idxbuild_helper_end(&flusher->helper, &flusher->complete);
    int error = flusher->sync_error;
    free(flusher);
    errno = error;
    return error ? -1 : 0;
}
