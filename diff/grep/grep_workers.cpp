#include "diff/grep/grep_workers.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/files/io.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "diff/grep/grep_engine.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_split_read.h"
#include "objects/store/loose_read_plain.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

int grep_workers_running = 0;

namespace {

constexpr uint64_t ring_size = 128;
// Items handed to the workers at once.
constexpr uint64_t items_per_batch = 8;
const char item_separator[] = "--\n";

struct work_item {
    int kind;
    char *name;
    char *path;      // files
    content_id id;   // blobs
    // Set by the worker that searched it, with a full fence after its
    // output, which the main thread reads once it sees it.
    std::atomic<bool> done;
    text_buf output;
};

// The items go round the ring in the order they are queued. The main
// thread fills slots and moves "published" on a batch at a time; a worker
// claims the oldest published item by moving "claimed" on, without a lock.
// The main thread writes out the finished items at the front, in order, as
// it queues more and at the end. The lock and the condition variables
// serve only to sleep: a worker when nothing is published beyond
// "claimed", the main thread when the item at the front is still being
// searched and the ring is full (or everything is queued).
struct work_queue {
    uint64_t filled;                 // items queued (main thread only)
    uint64_t written;                // items written out (main thread only)
    std::atomic<uint64_t> published; // items the workers may claim
    std::atomic<uint64_t> claimed;   // items claimed by a worker
    std::atomic<int> sleepers;       // workers asleep or going to sleep
    // The item the main thread waits for, or null: only that item's end
    // takes the lock to wake it.
    std::atomic<work_item *> awaited;
    std::atomic<bool> stopping;
    thr_mutex work_lock;
    thr_mutex read_lock;
    cond_var work_added;
    cond_var front_done;
    thread_record threads[grep_worker_count];
    int separator_wanted;
    int something_written;
};

work_item ring[ring_size];
work_queue queue;

void write_to_slot(search_settings *settings, const char *text, size_t length)
{
    work_item *item = static_cast<work_item *>(settings->writer_data);
    tbuf_append(&item->output, text, length);
}

// Hands the items queued so far to the workers, waking one that sleeps:
// when one is not enough, the next batch wakes another. The lock is taken
// and let go first so that a worker between its check and its sleep is
// asleep when the wake-up comes.
void publish()
{
    if (queue.published.load(std::memory_order_relaxed) == queue.filled)
        return;
    queue.published.store(queue.filled);
    if (queue.sleepers.load()) {
        thr_lock_take(&queue.work_lock);
        thr_lock_release(&queue.work_lock);
        cond_wake_one(&queue.work_added);
    }
}

// Writes out the item at the front of the ring, waiting for its search
// when wait is set: false when it is not finished and wait is not set.
bool write_front(bool wait)
{
    work_item *item = &ring[queue.written % ring_size];
    if (!item->done.load()) {
        if (!wait)
            return false;
        publish();
        // Both sides store and then load with full ordering: either this
        // thread sees the item done before it sleeps, or its worker sees it
        // awaited and wakes it.
        queue.awaited.store(item);
        thr_lock_take(&queue.work_lock);
        while (!item->done.load())
            cond_wait_on(&queue.front_done, &queue.work_lock);
        thr_lock_release(&queue.work_lock);
        queue.awaited.store(nullptr);
    }
    if (item->output.length) {
        if (queue.separator_wanted && queue.something_written)
            out_write(item_separator, sizeof item_separator - 1);
        out_write(item->output.data, item->output.length);
        queue.something_written = 1;
    }
    free(item->name);
    free(item->path);
    item->name = item->path = nullptr;
    queue.written++;
    return true;
}

// Claims the oldest published item not claimed yet: null when there is none.
work_item *claim_item()
{
    uint64_t next = queue.claimed.load();
    while (next < queue.published.load()) {
        if (queue.claimed.compare_exchange_weak(next, next + 1))
            return &ring[next % ring_size];
    }
    return nullptr;
}

void search_item(search_settings *settings, work_item *item, intptr_t *hit)
{
    settings->writer_data = item;
    char *data;
    size_t size = 0;
    if (item->kind == grep_item_blob) {
        unsigned long blob_size = 0;
        data = grep_read_blob_checked(item->id, &blob_size, item->name);
        size = blob_size;
    } else {
        data = grep_read_worktree_file(item->path, &size);
    }
    if (data) {
        *hit |= grep_search_buffer(settings, item->name, data, size);
        free(data);
    }
    item->done.store(true);
    if (queue.awaited.load() == item) {
        thr_lock_take(&queue.work_lock);
        thr_lock_release(&queue.work_lock);
        cond_wake_one(&queue.front_done);
    }
}

void *worker_main(void *argument)
{
    search_settings *settings = static_cast<search_settings *>(argument);
    intptr_t hit = 0;
    for (;;) {
        work_item *item = claim_item();
        if (item) {
            search_item(settings, item, &hit);
            continue;
        }
        // Nothing to do: sleep until more is published. The count goes up
        // before the check, and publish() stores before it reads the count.
        thr_lock_take(&queue.work_lock);
        queue.sleepers++;
        while (!queue.stopping.load() && queue.claimed.load() >= queue.published.load())
            cond_wait_on(&queue.work_added, &queue.work_lock);
        queue.sleepers--;
        bool stop = queue.stopping.load() && queue.claimed.load() >= queue.published.load();
        thr_lock_release(&queue.work_lock);
        if (stop)
            break;
    }
    grep_release_settings(settings);
    free(settings);
    return reinterpret_cast<void *>(hit);
}

void queue_item(int kind, char *name, char *path, const content_id &id)
{
    while (queue.written < queue.filled && write_front(false)) {
    }
    if (queue.filled - queue.written == ring_size)
        write_front(true);
    work_item *item = &ring[queue.filled % ring_size];
    item->kind = kind;
    item->name = name;
    item->path = path;
    item->id = id;
    item->done.store(false, std::memory_order_relaxed);
    tbuf_reserve(&item->output, 1);
    tbuf_clear(&item->output);
    queue.filled++;
    if (queue.filled - queue.published.load(std::memory_order_relaxed) >= items_per_batch)
        publish();
}

} // namespace

void grep_workers_start(const search_settings *settings, int separator_wanted)
{
    queue.filled = queue.written = 0;
    queue.published.store(0);
    queue.claimed.store(0);
    queue.sleepers.store(0);
    queue.awaited.store(nullptr);
    queue.stopping.store(false);
    queue.separator_wanted = separator_wanted;
    queue.something_written = 0;
    thr_lock_setup(&queue.work_lock);
    thr_lock_setup(&queue.read_lock);
    cond_setup(&queue.work_added, nullptr);
    cond_setup(&queue.front_done, nullptr);
    for (auto &item : ring) {
        item.kind = 0;
        item.name = item.path = nullptr;
        item.id = content_id{};
        item.done.store(false);
        tbuf_setup(&item.output, 0);
    }
    grep_workers_running = 1;
    for (int i = 0; i < grep_worker_count; i++) {
        search_settings *copy = grep_copy_settings(settings);
        copy->writer = write_to_slot;
        grep_build_expression(copy);
        int error = thr_launch(&queue.threads[i], nullptr, worker_main, copy);
        if (error)
            fatal_exit("grep: failed to create thread: %s", strerror(error));
    }
}

void grep_workers_queue_blob(char *name, const content_id &id)
{
    queue_item(grep_item_blob, name, nullptr, id);
}

void grep_workers_queue_file(char *name, char *path)
{
    queue_item(grep_item_file, name, path, content_id{});
}

int grep_workers_finish()
{
    publish();
    while (queue.written < queue.filled)
        write_front(true);
    thr_lock_take(&queue.work_lock);
    queue.stopping.store(true);
    cond_wake_all(&queue.work_added);
    thr_lock_release(&queue.work_lock);
    int hit = 0;
    for (int i = 0; i < grep_worker_count; i++) {
        void *result = nullptr;
        thr_wait_end(&queue.threads[i], &result);
        hit |= result ? 1 : 0;
    }
    grep_workers_running = 0;
    cond_teardown(&queue.work_added);
    cond_teardown(&queue.front_done);
    thr_lock_teardown(&queue.read_lock);
    thr_lock_teardown(&queue.work_lock);
    for (auto &item : ring)
        tbuf_free_data(&item.output);
    return hit;
}

void grep_read_lock_take()
{
    if (grep_workers_running)
        thr_lock_take(&queue.read_lock);
}

void grep_read_lock_release()
{
    if (grep_workers_running)
        thr_lock_release(&queue.read_lock);
}

void *grep_read_object_locked(const content_id &id, int *type, unsigned long *size)
{
    if (!grep_workers_running)
        return odb_read_object(id, type, size, nullptr);
    // A packed object is located and its stored bytes copied under the
    // lock; inflating them and applying deltas, the bulk of the work, runs
    // side by side with the other workers. Anything else, and any packed
    // read that does not go plainly, is read the ordinary way in the lock.
    thr_lock_take(&queue.read_lock);
    content_id wanted = odb_lookup_replacement(id);
    const void *memory_data;
    int memory_type;
    unsigned long memory_size;
    pack_split_read plan;
    pack_entry entry;
    bool in_memory = odb_find_memory_object(wanted, &memory_type, &memory_data, &memory_size);
    if (!in_memory && !pack_find_entry(wanted, &entry)) {
        // A loose file is read and inflated outside the lock too.
        char *path = mem_dup_text(loose_path_for_id(wanted));
        thr_lock_release(&queue.read_lock);
        void *data = loose_read_plain(path, ULONG_MAX, type, size);
        free(path);
        if (data)
            return data;
        thr_lock_take(&queue.read_lock);
    } else if (!in_memory && pack_split_plan(wanted, &plan)) {
        thr_lock_release(&queue.read_lock);
        size_t split_size = 0;
        void *data = pack_split_finish(&plan, type, &split_size);
        // A whole entry leaves nothing for the delta-base cache: most
        // blobs are read with the lock taken once.
        if (data && !pack_split_has_bases(&plan)) {
            pack_split_done(&plan);
            *size = static_cast<unsigned long>(split_size);
            return data;
        }
        thr_lock_take(&queue.read_lock);
        pack_split_done(&plan);
        if (data) {
            thr_lock_release(&queue.read_lock);
            *size = static_cast<unsigned long>(split_size);
            return data;
        }
    }
    void *data = odb_read_object(id, type, size, nullptr);
    thr_lock_release(&queue.read_lock);
    return data;
}

char *grep_read_blob_checked(const content_id &id, unsigned long *size, const char *name)
{
    int type = 0;
    char *data = static_cast<char *>(grep_read_object_locked(id, &type, size));
    if (!data)
        report_error("'%s': unable to read %s", name, hex_from_content_id(id));
    return data;
}

char *grep_read_worktree_file(const char *path, size_t *size)
{
    file_status st;
    if (win_stat_nofollow(path, &st)) {
        if (errno != ENOENT)
            report_error("'%s': %s", path, strerror(errno));
        return nullptr;
    }
    if ((st.mode & file_type_mask) != file_type_regular)
        return nullptr;
    if (st.size < 0 || static_cast<uint64_t>(st.size) >= UINT32_MAX ||
        static_cast<uint64_t>(st.size) >= SIZE_MAX) {
        report_error("'%s': file too large to search", path);
        return nullptr;
    }
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0) {
        if (errno != ENOENT)
            report_error("'%s': %s", path, strerror(errno));
        return nullptr;
    }
    size_t length = static_cast<size_t>(st.size);
    char *data = static_cast<char *>(malloc(length + 1));
    if (!data) {
        close(fd);
        report_error("'%s': file too large to search", path);
        return nullptr;
    }
    long got = io_read_full(fd, data, length);
    int read_errno = errno;
    close(fd);
    if (got < 0 || static_cast<size_t>(got) != length) {
        report_error("'%s': short read %s", path, strerror(read_errno));
        free(data);
        return nullptr;
    }
    data[length] = 0;
    *size = length;
    return data;
}
