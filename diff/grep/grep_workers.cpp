#include "diff/grep/grep_workers.h"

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

constexpr int ring_size = 128;
const char item_separator[] = "--\n";

struct work_item {
    int kind;
    char *name;
    char *path;      // files
    content_id id;   // blobs
    int done;
    text_buf output;
};

struct work_queue {
    int next_to_start;
    int next_to_fill;
    int next_to_output;
    int all_added;
    thr_mutex work_lock;
    thr_mutex read_lock;
    cond_var work_added;
    cond_var progress;
    cond_var all_done;
    thread_record threads[grep_worker_count];
    search_settings *copies[grep_worker_count];
    int separator_wanted;
    int something_written;
};

work_item ring[ring_size];
work_queue queue;

int next_index(int index) { return (index + 1) % ring_size; }

void write_to_slot(search_settings *settings, const char *text, size_t length)
{
    work_item *item = static_cast<work_item *>(settings->writer_data);
    tbuf_append(&item->output, text, length);
}

// Writes out the finished slots at the front of the ring; under the work
// lock.
void flush_finished()
{
    int moved = 0;
    while (queue.next_to_output != queue.next_to_start && ring[queue.next_to_output].done) {
        work_item *item = &ring[queue.next_to_output];
        if (item->output.length) {
            if (queue.separator_wanted && queue.something_written)
                out_write(item_separator, sizeof item_separator - 1);
            out_write(item->output.data, item->output.length);
            queue.something_written = 1;
        }
        free(item->name);
        free(item->path);
        item->name = item->path = nullptr;
        queue.next_to_output = next_index(queue.next_to_output);
        moved = 1;
    }
    if (moved)
        cond_wake_one(&queue.progress);
    if (queue.all_added && queue.next_to_output == queue.next_to_fill)
        cond_wake_one(&queue.all_done);
}

void *worker_main(void *argument)
{
    search_settings *settings = static_cast<search_settings *>(argument);
    intptr_t hit = 0;
    for (;;) {
        thr_lock_take(&queue.work_lock);
        while (queue.next_to_start == queue.next_to_fill && !queue.all_added)
            cond_wait_on(&queue.work_added, &queue.work_lock);
        if (queue.next_to_start == queue.next_to_fill) {
            thr_lock_release(&queue.work_lock);
            break;
        }
        work_item *item = &ring[queue.next_to_start];
        queue.next_to_start = next_index(queue.next_to_start);
        thr_lock_release(&queue.work_lock);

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
            hit |= grep_search_buffer(settings, item->name, data, size);
            free(data);
        }

        thr_lock_take(&queue.work_lock);
        item->done = 1;
        flush_finished();
        thr_lock_release(&queue.work_lock);
    }
    grep_release_settings(settings);
    free(settings);
    return reinterpret_cast<void *>(hit);
}

void queue_item(work_item filled)
{
    thr_lock_take(&queue.work_lock);
    while (next_index(queue.next_to_fill) == queue.next_to_output)
        cond_wait_on(&queue.progress, &queue.work_lock);
    work_item *item = &ring[queue.next_to_fill];
    item->kind = filled.kind;
    item->name = filled.name;
    item->path = filled.path;
    item->id = filled.id;
    item->done = 0;
    tbuf_reserve(&item->output, 1);
    tbuf_clear(&item->output);
    queue.next_to_fill = next_index(queue.next_to_fill);
    cond_wake_one(&queue.work_added);
    thr_lock_release(&queue.work_lock);
}

} // namespace

void grep_workers_start(const search_settings *settings, int separator_wanted)
{
    memset(&queue, 0, sizeof queue);
    queue.separator_wanted = separator_wanted;
    thr_lock_setup(&queue.work_lock);
    thr_lock_setup(&queue.read_lock);
    cond_setup(&queue.work_added, nullptr);
    cond_setup(&queue.progress, nullptr);
    cond_setup(&queue.all_done, nullptr);
    for (auto &item : ring) {
        item = work_item{};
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
    work_item item{};
    item.kind = grep_item_blob;
    item.name = name;
    item.id = id;
    queue_item(item);
}

void grep_workers_queue_file(char *name, char *path)
{
    work_item item{};
    item.kind = grep_item_file;
    item.name = name;
    item.path = path;
    queue_item(item);
}

int grep_workers_finish()
{
    thr_lock_take(&queue.work_lock);
    queue.all_added = 1;
    while (queue.next_to_output != queue.next_to_fill)
        cond_wait_on(&queue.all_done, &queue.work_lock);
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
    cond_teardown(&queue.progress);
    cond_teardown(&queue.all_done);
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
