#include "exchange/archive/archive_prefetch.h"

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
constexpr uint64_t jobs_per_batch = 16;
// Jobs queued and not yet taken, at most (a power of two): the walk keeps
// fewer entries than this waiting, and a job beyond it is not read ahead.
constexpr uint64_t ring_size = 256;
// Room for "blob <digits>\0" and the first content bytes behind it.
constexpr size_t header_room = 32;

} // namespace

struct archive_fetch {
    uint64_t index; // its place in the order of queueing
    content_id id;
    // Set once by whoever runs the job: done with a full fence after its
    // results, which the main thread reads once it sees it.
    std::atomic<bool> done;
    bool packed;
    pack_split_read plan; // packed: the stored bytes of the chain
    char *loose_path;     // loose: the file, read by whoever runs the job
    char *data;           // the content once read and checked
    unsigned long size;
};

namespace {

// The jobs go round a ring in the order the walk queues them. The main
// thread fills slots and moves "published" on a batch at a time; a worker
// claims the oldest published job by moving "claimed" on, without a lock,
// and the main thread claims its job the same way when no worker has yet.
// The lock and the condition variables serve only to sleep: a worker when
// nothing is published beyond "claimed", the main thread when the job it
// must write next is still running.
struct worker_pool {
    archive_fetch *ring[ring_size];
    uint64_t queued;                 // jobs queued (main thread only)
    uint64_t taken;                  // jobs taken (main thread only)
    std::atomic<uint64_t> published; // jobs the workers may claim
    std::atomic<uint64_t> claimed;   // jobs claimed by a worker or the main thread
    std::atomic<int> sleepers;       // workers asleep or going to sleep
    // The job the main thread waits for, or null: only that job's end
    // takes the lock to wake it.
    std::atomic<archive_fetch *> awaited;
    thr_mutex lock;
    cond_var work_added;
    cond_var work_done;
    thread_record threads[most_workers];
    int count;
    std::atomic<bool> stopping;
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
void inflate_loose(archive_fetch *job, const unsigned char *stored, size_t length)
{
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return;
    unsigned char header[header_room];
    stream.next_in = const_cast<unsigned char *>(stored);
    stream.avail_in = static_cast<uInt>(length);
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

// The loose file of the object, when it is small enough to read ahead: the
// whole file in *stored (malloc'd) and its length, or null.
unsigned char *read_loose_file(const char *path, size_t *length)
{
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        return nullptr;
    file_status st;
    unsigned char *stored = nullptr;
    if (!win_stat_descriptor(fd, &st) && st.size > 0 &&
        static_cast<uint64_t>(st.size) <= largest_read_ahead + largest_read_ahead / 8) {
        *length = static_cast<size_t>(st.size);
        stored = static_cast<unsigned char *>(malloc(*length));
        if (stored && io_read_retry(fd, stored, *length) != static_cast<long>(*length)) {
            free(stored);
            stored = nullptr;
        }
    }
    compat_close_descriptor(fd);
    return stored;
}

// The work of a job, on whichever thread runs it: job->data set only when
// the content was read whole and has the id.
void run_job(archive_fetch *job)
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
        size_t length = 0;
        unsigned char *stored = read_loose_file(job->loose_path, &length);
        if (stored)
            inflate_loose(job, stored, length);
        free(stored);
    }
    if (job->data && !content_has_id(job->id, job->data, job->size)) {
        free(job->data);
        job->data = nullptr;
    }
}

// Runs the job and marks it done, waking the main thread when it waits for
// it. Both sides store and then load with full ordering: either the main
// thread sees the job done before it sleeps, or this thread sees it
// waiting and wakes it under the lock (so the wake-up cannot fall between
// its check and its wait).
void finish_job(archive_fetch *job)
{
    run_job(job);
    job->done.store(true);
    if (pool.awaited.load() == job) {
        thr_lock_take(&pool.lock);
        cond_wake_one(&pool.work_done);
        thr_lock_release(&pool.lock);
    }
}

// Claims the oldest published job not claimed yet: null when there is none.
archive_fetch *claim_job()
{
    uint64_t next = pool.claimed.load();
    while (next < pool.published.load()) {
        if (pool.claimed.compare_exchange_weak(next, next + 1))
            return pool.ring[next % ring_size];
    }
    return nullptr;
}

void *worker_main(void *)
{
    for (;;) {
        archive_fetch *job = claim_job();
        if (job) {
            finish_job(job);
            continue;
        }
        // Nothing to do: sleep until more is published. The count goes up
        // before the check, and publish() stores before it reads the count.
        thr_lock_take(&pool.lock);
        pool.sleepers++;
        while (!pool.stopping.load() && pool.claimed.load() >= pool.published.load())
            cond_wait_on(&pool.work_added, &pool.lock);
        pool.sleepers--;
        bool stop = pool.stopping.load();
        thr_lock_release(&pool.lock);
        if (stop)
            break;
    }
    return nullptr;
}

// Hands the jobs queued so far to the workers.
void publish()
{
    if (pool.published.load(std::memory_order_relaxed) == pool.queued)
        return;
    pool.published.store(pool.queued);
    if (pool.sleepers.load()) {
        thr_lock_take(&pool.lock);
        cond_wake_all(&pool.work_added);
        thr_lock_release(&pool.lock);
    }
}

void end_job(archive_fetch *job)
{
    if (job->packed)
        pack_split_done(&job->plan);
    free(job->loose_path);
    free(job);
}

} // namespace

void archive_prefetch_start()
{
    pool.queued = pool.taken = 0;
    pool.published.store(0);
    pool.claimed.store(0);
    pool.sleepers.store(0);
    pool.awaited.store(nullptr);
    pool.stopping.store(false);
    pool.count = 0;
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

archive_fetch *archive_prefetch_queue(const content_id &id)
{
    if (!pool.count || pool.queued - pool.taken >= ring_size)
        return nullptr;
    archive_fetch *job = static_cast<archive_fetch *>(mem_alloc_zeroed(1, sizeof *job));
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
        // The worker opens the file: a loose object that is missing, large
        // or damaged is left to the ordinary read.
        job->loose_path = mem_dup_text(loose_path_for_id(job->id));
        planned = true;
    }
    if (!planned) {
        free(job);
        return nullptr;
    }
    job->index = pool.queued;
    pool.ring[pool.queued % ring_size] = job;
    pool.queued++;
    if (pool.queued - pool.published.load(std::memory_order_relaxed) >= jobs_per_batch)
        publish();
    return job;
}

int archive_prefetch_take(archive_fetch *job, char **data, unsigned long *size)
{
    publish();
    pool.taken++;
    if (!job->done.load()) {
        uint64_t next = job->index;
        if (pool.claimed.compare_exchange_strong(next, next + 1)) {
            // Its turn came before a worker's: the main thread does it.
            run_job(job);
        } else {
            pool.awaited.store(job);
            thr_lock_take(&pool.lock);
            while (!job->done.load())
                cond_wait_on(&pool.work_done, &pool.lock);
            thr_lock_release(&pool.lock);
            pool.awaited.store(nullptr);
        }
    }
    int found = job->data != nullptr;
    *data = job->data;
    *size = job->size;
    end_job(job);
    return found;
}

void archive_prefetch_stop()
{
    if (!pool.count)
        return;
    thr_lock_take(&pool.lock);
    pool.stopping.store(true);
    cond_wake_all(&pool.work_added);
    thr_lock_release(&pool.lock);
    for (int i = 0; i < pool.count; i++)
        thr_wait_end(&pool.threads[i], nullptr);
    pool.count = 0;
    cond_teardown(&pool.work_done);
    cond_teardown(&pool.work_added);
    thr_lock_teardown(&pool.lock);
}
