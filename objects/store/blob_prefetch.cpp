#include "objects/store/blob_prefetch.h"

#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files/io.h"
#include "base/report/memory.h"
#include "objects/hash/sha1.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_split_read.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

// Blobs up to this size are read ahead; larger ones stream on the main
// thread when their turn comes.
constexpr unsigned long largest_read_ahead = 256 * 1024;
constexpr int most_workers = 4;
// Jobs handed to the workers at once.
constexpr int jobs_per_batch = 16;
// Room for "blob <digits>\0" and the first content bytes behind it.
constexpr size_t header_room = 32;

enum { job_queued, job_running, job_done };

} // namespace

struct blob_fetch {
    blob_fetch *next; // in the queue of jobs not started
    content_id id;
    // Set under the pool's lock but for the last change to job_done, which
    // a worker makes without it; the main thread reads it either way.
    std::atomic<int> state;
    bool packed;
    pack_split_read plan;  // packed: the stored bytes of the chain
    unsigned char *stored; // loose: the whole file
    size_t stored_length;
    char *data; // the content once read and checked
    unsigned long size;
};

namespace {

struct worker_pool {
    thr_mutex lock;
    cond_var work_added;
    cond_var work_done;
    blob_fetch *head; // the jobs the workers may start
    blob_fetch *tail;
    int idle;            // workers waiting for work
    // True while the main thread waits on work_done: only then does a
    // worker that finished a job take the lock to wake it.
    std::atomic<bool> main_waiting;
    // Jobs queued since the workers were last given some (main thread
    // only): they are handed over in batches, one lock and wake-up each.
    blob_fetch *batch_head;
    blob_fetch *batch_tail;
    int batch_count;
    thread_record threads[most_workers];
    int count;
    bool stopping;
};

worker_pool pool;

bool content_has_id(const content_id &id, const char *data, unsigned long size)
{
    char header[header_room];
    int length = snprintf(header, sizeof header, "blob %lu", size);
    sha1_state hash;
    sha1_start(&hash);
    sha1_feed(&hash, header, static_cast<size_t>(length) + 1);
    sha1_feed(&hash, data, size);
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &hash);
    return !memcmp(digest, id.hash, sizeof digest);
}

// The content size a loose header gives ("blob <digits>\0" in the first
// length bytes): the size and the header's length in *used, or false.
bool parse_blob_header(const unsigned char *header, size_t length, unsigned long *size,
                       size_t *used)
{
    if (length < 7 || memcmp(header, "blob ", 5))
        return false;
    unsigned long value = 0;
    size_t at = 5;
    for (; at < length && header[at] >= '0' && header[at] <= '9'; at++) {
        if (value > (largest_read_ahead * 10))
            return false;
        value = value * 10 + static_cast<unsigned long>(header[at] - '0');
    }
    if (at == 5 || at >= length || header[at] || (header[5] == '0' && at > 6))
        return false;
    *size = value;
    *used = at + 1;
    return true;
}

// Inflates a whole loose file holding a blob into job->data.
void inflate_loose(blob_fetch *job)
{
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return;
    unsigned char header[header_room];
    stream.next_in = job->stored;
    stream.avail_in = static_cast<uInt>(job->stored_length);
    stream.next_out = header;
    stream.avail_out = sizeof header;
    int status = inflate(&stream, Z_NO_FLUSH);
    unsigned long size = 0;
    size_t used = 0;
    size_t produced = sizeof header - stream.avail_out;
    char *data = nullptr;
    if ((status == Z_OK || status == Z_STREAM_END) &&
        parse_blob_header(header, produced, &size, &used) && size <= largest_read_ahead)
        data = static_cast<char *>(malloc(size + 1));
    if (data) {
        size_t early = produced - used;
        if (early > size) {
            free(data);
            data = nullptr;
        } else {
            memcpy(data, header + used, early);
            // One spare byte of output catches content longer than its
            // header says.
            unsigned char spare;
            stream.next_out = reinterpret_cast<unsigned char *>(data) + early;
            stream.avail_out = static_cast<uInt>(size - early);
            if (status != Z_STREAM_END)
                status = inflate(&stream, Z_FINISH);
            if (status != Z_STREAM_END && !stream.avail_out) {
                stream.next_out = &spare;
                stream.avail_out = 1;
                status = inflate(&stream, Z_FINISH);
            }
            if (status != Z_STREAM_END || stream.total_out != used + size) {
                free(data);
                data = nullptr;
            }
        }
    }
    inflateEnd(&stream);
    if (data) {
        data[size] = '\0';
        job->data = data;
        job->size = size;
    }
}

// The work of a job, on whichever thread runs it: job->data set only when
// the content was read whole and has the id.
void run_job(blob_fetch *job)
{
    if (job->packed) {
        int type = 0;
        size_t size = 0;
        void *data = pack_split_finish(&job->plan, &type, &size);
        if (data && type == obj_type_blob && size <= largest_read_ahead) {
            job->data = static_cast<char *>(data);
            job->size = static_cast<unsigned long>(size);
        } else {
            free(data);
        }
    } else {
        inflate_loose(job);
        free(job->stored);
        job->stored = nullptr;
    }
    if (job->data && !content_has_id(job->id, job->data, job->size)) {
        free(job->data);
        job->data = nullptr;
    }
}

void *worker_main(void *)
{
    thr_lock_take(&pool.lock);
    for (;;) {
        while (!pool.head && !pool.stopping) {
            pool.idle++;
            cond_wait_on(&pool.work_added, &pool.lock);
            pool.idle--;
        }
        blob_fetch *job = pool.head;
        if (!job)
            break;
        pool.head = job->next;
        if (!pool.head)
            pool.tail = nullptr;
        job->state = job_running;
        thr_lock_release(&pool.lock);
        run_job(job);
        // Finished without the lock. Both sides store and then load with
        // full ordering: either the main thread sees job_done before it
        // sleeps, or this thread sees it waiting and wakes it under the
        // lock (so the wake-up cannot fall between its check and its wait).
        job->state.store(job_done);
        if (pool.main_waiting.load()) {
            thr_lock_take(&pool.lock);
            cond_wake_all(&pool.work_done);
            thr_lock_release(&pool.lock);
        }
        thr_lock_take(&pool.lock);
    }
    thr_lock_release(&pool.lock);
    return nullptr;
}

// The loose file of the object in this repository's own directory, when
// it is small enough to read ahead: true with job->stored filled.
bool read_loose_file(blob_fetch *job)
{
    int fd = win_open_path(loose_path_for_id(job->id), O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        return false;
    file_status st;
    bool fits = !win_stat_descriptor(fd, &st) && st.size > 0 &&
                static_cast<uint64_t>(st.size) <= largest_read_ahead + largest_read_ahead / 8;
    if (fits) {
        job->stored_length = static_cast<size_t>(st.size);
        job->stored = static_cast<unsigned char *>(mem_alloc(job->stored_length));
        long got = io_read_retry(fd, job->stored, job->stored_length);
        fits = got == static_cast<long>(job->stored_length);
        if (!fits) {
            free(job->stored);
            job->stored = nullptr;
        }
    }
    compat_close_descriptor(fd);
    return fits;
}

// Hands the batch to the workers.
void publish()
{
    if (!pool.batch_head)
        return;
    thr_lock_take(&pool.lock);
    if (pool.tail)
        pool.tail->next = pool.batch_head;
    else
        pool.head = pool.batch_head;
    pool.tail = pool.batch_tail;
    if (pool.idle)
        cond_wake_all(&pool.work_added);
    thr_lock_release(&pool.lock);
    pool.batch_head = pool.batch_tail = nullptr;
    pool.batch_count = 0;
}

// Under the pool's lock: takes the job out of the queue of jobs not started.
void unqueue(blob_fetch *job)
{
    blob_fetch **link = &pool.head;
    blob_fetch *previous = nullptr;
    while (*link && *link != job) {
        previous = *link;
        link = &(*link)->next;
    }
    if (!*link)
        return;
    *link = job->next;
    if (pool.tail == job)
        pool.tail = previous;
}

} // namespace

void blob_prefetch_start()
{
    pool.head = pool.tail = nullptr;
    pool.batch_head = pool.batch_tail = nullptr;
    pool.batch_count = 0;
    pool.idle = 0;
    pool.main_waiting.store(false);
    pool.count = 0;
    pool.stopping = false;
    int processors = thr_processor_count();
    if (processors < 2)
        return;
    // The SHA-1 routine picks its block function on first use: here, before
    // any worker hashes.
    sha1_state warm;
    sha1_start(&warm);
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &warm);
    thr_lock_setup(&pool.lock);
    cond_setup(&pool.work_added, nullptr);
    cond_setup(&pool.work_done, nullptr);
    int wanted = processors < most_workers ? processors : most_workers;
    while (pool.count < wanted && !thr_launch(&pool.threads[pool.count], nullptr, worker_main,
                                              nullptr))
        pool.count++;
    if (!pool.count) {
        cond_teardown(&pool.work_done);
        cond_teardown(&pool.work_added);
        thr_lock_teardown(&pool.lock);
    }
}

blob_fetch *blob_prefetch_queue(const content_id &id)
{
    if (!pool.count)
        return nullptr;
    blob_fetch *job = static_cast<blob_fetch *>(mem_alloc_zeroed(1, sizeof *job));
    job->id = odb_lookup_replacement(id);
    int type;
    const void *memory;
    unsigned long memory_size;
    bool planned = false;
    pack_entry entry;
    if (odb_find_memory_object(job->id, &type, &memory, &memory_size)) {
        // The ordinary read has it at hand.
    } else if (pack_find_entry(job->id, &entry)) {
        // Only small blobs stored whole: applying a delta reports and
        // allocates through the program's wrappers, which belong to the
        // main thread.
        uint64_t position = entry.offset;
        uint64_t size = 0;
        pack_view *cursor = nullptr;
        int stored_type = pack_read_entry_header(entry.pack, &cursor, &position, &size);
        pack_cursor_release(&cursor);
        if (stored_type == obj_type_blob && size <= largest_read_ahead &&
            pack_split_plan(job->id, &job->plan)) {
            job->packed = true;
            planned = job->plan.count == 1 && job->plan.type == obj_type_blob;
            if (!planned)
                pack_split_done(&job->plan);
        }
    } else {
        planned = read_loose_file(job);
    }
    if (!planned) {
        free(job);
        return nullptr;
    }
    job->state.store(job_queued);
    if (pool.batch_tail)
        pool.batch_tail->next = job;
    else
        pool.batch_head = job;
    pool.batch_tail = job;
    if (++pool.batch_count >= jobs_per_batch)
        publish();
    return job;
}

int blob_prefetch_take(blob_fetch *job, char **data, unsigned long *size)
{
    publish();
    if (job->state.load() != job_done) {
        thr_lock_take(&pool.lock);
        if (job->state.load() == job_queued) {
            // Its turn came before a worker's: the main thread does it.
            unqueue(job);
            job->state.store(job_running);
            thr_lock_release(&pool.lock);
            run_job(job);
            job->state.store(job_done);
        } else {
            pool.main_waiting.store(true);
            while (job->state.load() != job_done)
                cond_wait_on(&pool.work_done, &pool.lock);
            pool.main_waiting.store(false);
            thr_lock_release(&pool.lock);
        }
    }
    if (job->packed)
        pack_split_done(&job->plan);
    int found = job->data != nullptr;
    *data = job->data;
    *size = job->size;
    free(job->stored);
    free(job);
    return found;
}

void blob_prefetch_stop()
{
    if (!pool.count)
        return;
    thr_lock_take(&pool.lock);
    pool.stopping = true;
    cond_wake_all(&pool.work_added);
    thr_lock_release(&pool.lock);
    for (int i = 0; i < pool.count; i++)
        thr_wait_end(&pool.threads[i], nullptr);
    pool.count = 0;
    cond_teardown(&pool.work_done);
    cond_teardown(&pool.work_added);
    thr_lock_teardown(&pool.lock);
}
