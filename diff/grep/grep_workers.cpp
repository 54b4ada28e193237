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
#include "diff/grep/grep_result_share.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_split_read.h"
#include "objects/store/blob_read_plan.h"
#include "objects/store/blob_stream.h"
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

// A path of a blob searched for an earlier path: it is not searched, but
// written out behind the item queued last before it, with the output of
// that earlier search under its own name.
struct follower {
    char *name;
    content_id id;
    grep_shared_result *shared;
};

struct work_item {
    int kind;
    char *name;
    char *path;    // files
    content_id id; // blobs
    bool planned;  // blobs: plan holds their read, then what is left to end
    blob_read_plan plan;
    // Blobs: the result shared with the blob's other paths, which this
    // item's search fills.
    grep_shared_result *shared;
    bool unread; // the search could not read the blob
    text_buf output;
    // Where the output holds the name, for the shared result.
    size_t *name_at;
    size_t name_count;
    size_t name_room;
    follower *followers;
    size_t follower_count;
    size_t follower_room;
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
    // The main thread's own search and item, for the followers of a
    // search that could not read its blob.
    searcher own;
    work_item own_item;
    int separator_wanted;
    int something_written;
};

work_item items[ring_size];
work_queue queue;

void write_to_slot(search_settings *settings, const char *text, size_t length)
{
    work_item *item = static_cast<work_item *>(settings->writer_data);
    // The engine writes the name from the pointer it was given.
    if (item->shared && text == item->name) {
        mem_grow_array(item->name_at, item->name_count + 1, item->name_room);
        item->name_at[item->name_count++] = item->output.length;
    }
    tbuf_append(&item->output, text, length);
}

void search_one(searcher *one, work_item *item);

void write_output(const text_buf *output)
{
    if (!output->length)
        return;
    if (queue.separator_wanted && queue.something_written)
        out_write(item_separator, sizeof item_separator - 1);
    out_write(output->data, output->length);
    queue.something_written = 1;
}

// Writes out a follower: the shared output under its name, or, when the
// search it shares could not read the blob, its own search, which reports
// the fault under its name.
void write_follower(follower *one)
{
    work_item *own = &queue.own_item;
    tbuf_clear(&own->output);
    if (!grep_share_render(one->shared, one->name, &own->output)) {
        own->kind = grep_item_blob;
        own->name = one->name;
        own->id = one->id;
        search_one(&queue.own, own);
    }
    write_output(&own->output);
    grep_share_release(one->shared);
    free(one->name);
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
    if (item->shared) {
        if (item->unread)
            grep_share_fail(item->shared);
        else
            grep_share_fill(item->shared, item->output.data, item->output.length,
                            item->name_at, item->name_count, strlen(item->name));
    }
    write_output(&item->output);
    if (item->shared) {
        grep_share_release(item->shared);
        item->shared = nullptr;
    }
    for (size_t i = 0; i < item->follower_count; i++)
        write_follower(&item->followers[i]);
    item->follower_count = 0;
    free(item->name);
    free(item->path);
    item->name = item->path = nullptr;
    queue.written++;
    return true;
}

void search_one(searcher *one, work_item *item)
{
    search_settings *settings = one->settings;
    intptr_t *hit = &one->hit;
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
        item->unread = !data;
        size = blob_size;
    } else {
        data = grep_read_worktree_file(item->path, &size);
    }
    if (data) {
        *hit |= grep_search_buffer(settings, item->name, data, size);
        free(data);
    }
}

void search_item(void *worker, uint64_t index)
{
    search_one(static_cast<searcher *>(worker), &items[index % ring_size]);
}

// Queues one item; a blob with the result it shares, and with its read
// planned already when plan is not null, planned here otherwise.
void queue_item(int kind, char *name, char *path, const content_id &id,
                const blob_read_plan *plan, grep_shared_result *shared)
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
    item->shared = shared;
    item->unread = false;
    item->name_count = 0;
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

// Queues a path of a blob whose search is queued already: behind the last
// item, or written out at once when every item is.
void queue_follower(char *name, const content_id &id, grep_shared_result *shared)
{
    follower one = {name, id, shared};
    uint64_t next = work_ring_next(&queue.ring);
    if (queue.written == next) {
        write_follower(&one);
        return;
    }
    work_item *last = &items[(next - 1) % ring_size];
    mem_grow_array(last->followers, last->follower_count + 1, last->follower_room);
    last->followers[last->follower_count++] = one;
}

// The result the blob shares with its earlier paths, and whether there is
// one already: else a new one that the blob's search is to fill.
grep_shared_result *share_for(const content_id &id, bool *found)
{
    grep_shared_result *shared = grep_share_find(id);
    *found = shared != nullptr;
    return shared ? shared : grep_share_add(id);
}

void setup_item(work_item *item)
{
    item->kind = 0;
    item->name = item->path = nullptr;
    item->id = content_id{};
    item->planned = false;
    item->shared = nullptr;
    item->unread = false;
    tbuf_setup(&item->output, 0);
    item->name_at = nullptr;
    item->name_count = item->name_room = 0;
    item->followers = nullptr;
    item->follower_count = item->follower_room = 0;
}

void release_item(work_item *item)
{
    tbuf_free_data(&item->output);
    free(item->name_at);
    free(item->followers);
    setup_item(item);
}

// The content of the blob read through its stream (which checks it
// against its id), in one malloc'd buffer; null after a message.
void *read_whole_stream(const content_id &id, int *type, unsigned long *size)
{
    odb_stream *stream = odb_stream_open(id, type, size);
    if (!stream)
        return nullptr;
    char *data = static_cast<char *>(malloc(static_cast<size_t>(*size) + 1));
    if (data && odb_stream_read_full(stream, data, *size) != static_cast<int64_t>(*size)) {
        free(data);
        data = nullptr;
    }
    odb_stream_close(stream);
    if (data)
        data[*size] = '\0';
    return data;
}

} // namespace

void grep_workers_start(const search_settings *settings, int separator_wanted)
{
    queue.written = 0;
    queue.separator_wanted = separator_wanted;
    queue.something_written = 0;
    thr_lock_setup(&queue.read_lock);
    for (work_item &item : items)
        setup_item(&item);
    setup_item(&queue.own_item);
    grep_share_start(grep_share_default_limits);
    queue.own.settings = grep_copy_settings(settings);
    queue.own.settings->writer = write_to_slot;
    grep_build_expression(queue.own.settings);
    queue.own.hit = 0;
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
    bool found;
    grep_shared_result *shared = share_for(id, &found);
    if (found)
        queue_follower(name, id, shared);
    else
        queue_item(grep_item_blob, name, nullptr, id, nullptr, shared);
}

void grep_workers_queue_blobs(const grep_blob_entry *entries, size_t count)
{
    // Their places in the packs: loose ones (no pack) after the packed.
    struct stored_at {
        pack_handle *pack;
        uint64_t offset;
        size_t index;
    };
    // A blob already searched, or to be, for another path is not read
    // again.
    std::vector<grep_shared_result *> shared(count);
    std::vector<char> follows(count);
    std::vector<stored_at> order;
    order.reserve(count);
    std::vector<blob_read_plan> plans(count);
    std::vector<char> planned(count);
    for (size_t i = 0; i < count; i++) {
        bool found;
        shared[i] = share_for(entries[i].id, &found);
        follows[i] = found;
    }
    thr_lock_take(&queue.read_lock);
    for (size_t i = 0; i < count; i++) {
        if (follows[i])
            continue;
        pack_entry entry;
        if (pack_find_entry(entries[i].id, &entry))
            order.push_back({entry.pack, entry.offset, i});
        else
            order.push_back({nullptr, UINT64_MAX, i});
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
    for (size_t i = 0; i < count; i++) {
        if (follows[i])
            queue_follower(entries[i].name, entries[i].id, shared[i]);
        else
            queue_item(grep_item_blob, entries[i].name, nullptr, entries[i].id,
                       planned[i] ? &plans[i] : nullptr, shared[i]);
    }
}

void grep_workers_queue_file(char *name, char *path)
{
    queue_item(grep_item_file, name, path, content_id{}, nullptr, nullptr);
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
    hit |= queue.own.hit ? 1 : 0;
    grep_release_settings(queue.own.settings);
    free(queue.own.settings);
    grep_share_finish();
    grep_workers_running = 0;
    thr_lock_teardown(&queue.read_lock);
    for (work_item &item : items)
        release_item(&item);
    release_item(&queue.own_item);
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
    } else if (unsigned long large_size; !in_memory && odb_is_large_blob(wanted, &large_size)) {
        // A large blob stored whole is read into one buffer as it streams
        // out of the pack, never copied out first; damage is told by the
        // stream.
        void *data = read_whole_stream(wanted, type, size);
        thr_lock_release(&queue.read_lock);
        return data;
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
