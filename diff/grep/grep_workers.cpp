#include "diff/grep/grep_workers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <vector>

#include "base/files/io.h"
#include "base/output/output.h"
#include "base/process/work_ring.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "diff/grep/grep_engine.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_split_read.h"
#include "objects/store/blob_read_plan.h"
#include "objects/store/loose_read_plain.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

int grep_workers_running = 0;

namespace {

constexpr uint64_t ring_size = 128;
// Items handed to the workers at once.
constexpr uint64_t items_per_batch = 8;
// Blobs up to this size are planned by the main thread as they are queued
// and read whole by the workers; larger ones are read by the worker that
// searches them, under the object-read lock as far as the store is
// concerned.
constexpr unsigned long largest_planned = 256 * 1024;
const char item_separator[] = "--\n";

struct work_item {
    int kind;
    char *name;
    char *path;    // files
    content_id id; // blobs
    bool planned;  // blobs: plan holds their read, then what is left to end
    blob_read_plan plan;
    text_buf output;
};

// What a worker searches with: its own compiled settings, and whether it
// found anything.
struct searcher {
    search_settings *settings;
    intptr_t hit;
};

// The items go round the ring in the order they are queued; the main
// thread writes out the finished items at the front, in order, as it
// queues more and at the end.
struct work_queue {
    work_ring ring;
    uint64_t written; // items written out (main thread only)
    thr_mutex read_lock;
    searcher searchers[grep_worker_count];
    int separator_wanted;
    int something_written;
};

work_item items[ring_size];
work_queue queue;

void write_to_slot(search_settings *settings, const char *text, size_t length)
{
    work_item *item = static_cast<work_item *>(settings->writer_data);
    tbuf_append(&item->output, text, length);
}

// Writes out the item at the front of the ring, waiting for its search
// when wait is set: false when it is not finished and wait is not set.
bool write_front(bool wait)
{
    work_item *item = &items[queue.written % ring_size];
    if (!work_ring_is_done(&queue.ring, queue.written)) {
        if (!wait)
            return false;
        work_ring_wait(&queue.ring, queue.written, false);
    }
    if (item->planned) {
        unsigned long none = 0;
        bool locked = blob_plan_end_needs_store(&item->plan);
        if (locked)
            thr_lock_take(&queue.read_lock);
        blob_plan_end(&item->plan, &none);
        if (locked)
            thr_lock_release(&queue.read_lock);
        item->planned = false;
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

void search_item(void *worker, uint64_t index)
{
    search_settings *settings = static_cast<searcher *>(worker)->settings;
    intptr_t *hit = &static_cast<searcher *>(worker)->hit;
    work_item *item = &items[index % ring_size];
    settings->writer_data = item;
    char *data;
    size_t size = 0;
    if (item->kind == grep_item_blob) {
        unsigned long blob_size = 0;
        data = nullptr;
        if (item->planned) {
            // The main thread ends the plan when it writes the item out:
            // it hands the rebuilt bases to the cache without a worker
            // waiting for the lock it plans under, and frees the stored
            // bytes in the heap it took them from.
            blob_plan_run(&item->plan);
            data = blob_plan_take(&item->plan, &blob_size);
        }
        // What did not go plainly is read the ordinary way, which reports
        // the fault.
        if (!data)
            data = grep_read_blob_checked(item->id, &blob_size, item->name);
        size = blob_size;
    } else {
        data = grep_read_worktree_file(item->path, &size);
    }
    if (data) {
        *hit |= grep_search_buffer(settings, item->name, data, size);
        free(data);
    }
}

// Queues one item; a blob with its read planned already when plan is not
// null, planned here otherwise.
void queue_item(int kind, char *name, char *path, const content_id &id,
                const blob_read_plan *plan)
{
    uint64_t next = work_ring_next(&queue.ring);
    while (queue.written < next && write_front(false)) {
    }
    if (next - queue.written == ring_size)
        write_front(true);
    work_item *item = &items[next % ring_size];
    item->kind = kind;
    item->name = name;
    item->path = path;
    item->id = id;
    item->planned = false;
    if (plan) {
        item->plan = *plan;
        item->planned = true;
    } else if (kind == grep_item_blob) {
        thr_lock_take(&queue.read_lock);
        item->planned = blob_plan_make(&item->plan, id, largest_planned, false);
        thr_lock_release(&queue.read_lock);
    }
    tbuf_reserve(&item->output, 1);
    tbuf_clear(&item->output);
    work_ring_queue(&queue.ring);
}

} // namespace

void grep_workers_start(const search_settings *settings, int separator_wanted)
{
    queue.written = 0;
    queue.separator_wanted = separator_wanted;
    queue.something_written = 0;
    thr_lock_setup(&queue.read_lock);
    for (auto &item : items) {
        item.kind = 0;
        item.name = item.path = nullptr;
        item.id = content_id{};
        item.planned = false;
        tbuf_setup(&item.output, 0);
    }
    std::vector<void *> workers;
    for (searcher &one : queue.searchers) {
        search_settings *copy = grep_copy_settings(settings);
        copy->writer = write_to_slot;
        grep_build_expression(copy);
        one = {copy, 0};
        workers.push_back(&one);
    }
    grep_workers_running = 1;
    int error = work_ring_start(&queue.ring, ring_size, items_per_batch, search_item, workers);
    if (error)
        fatal_exit("grep: failed to create thread: %s", strerror(error));
}

void grep_workers_queue_blob(char *name, const content_id &id)
{
    queue_item(grep_item_blob, name, nullptr, id, nullptr);
}

void grep_workers_queue_blobs(const grep_blob_entry *entries, size_t count)
{
    // Their places in the packs: loose ones (no pack) after the packed.
    struct stored_at {
        pack_handle *pack;
        uint64_t offset;
        size_t index;
    };
    std::vector<stored_at> order(count);
    std::vector<blob_read_plan> plans(count);
    std::vector<char> planned(count);
    thr_lock_take(&queue.read_lock);
    for (size_t i = 0; i < count; i++) {
        pack_entry entry;
        if (pack_find_entry(entries[i].id, &entry))
            order[i] = {entry.pack, entry.offset, i};
        else
            order[i] = {nullptr, UINT64_MAX, i};
    }
    std::sort(order.begin(), order.end(), [](const stored_at &a, const stored_at &b) {
        if (a.pack != b.pack)
            return std::less<pack_handle *>()(b.pack, a.pack);
        return a.offset < b.offset;
    });
    for (const stored_at &at : order)
        planned[at.index] = static_cast<char>(
            blob_plan_make(&plans[at.index], entries[at.index].id, largest_planned, false));
    thr_lock_release(&queue.read_lock);
    for (size_t i = 0; i < count; i++)
        queue_item(grep_item_blob, entries[i].name, nullptr, entries[i].id,
                   planned[i] ? &plans[i] : nullptr);
}

void grep_workers_queue_file(char *name, char *path)
{
    queue_item(grep_item_file, name, path, content_id{}, nullptr);
}

int grep_workers_finish()
{
    work_ring_publish(&queue.ring);
    while (queue.written < work_ring_next(&queue.ring))
        write_front(true);
    work_ring_stop(&queue.ring);
    int hit = 0;
    for (searcher &one : queue.searchers) {
        hit |= one.hit ? 1 : 0;
        grep_release_settings(one.settings);
        free(one.settings);
    }
    grep_workers_running = 0;
    thr_lock_teardown(&queue.read_lock);
    for (auto &item : items)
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
