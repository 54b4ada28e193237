#include "objects/store/blob_prefetch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "objects/hash/sha1.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_split_read.h"
#include "objects/store/loose_read_plain.h"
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
// Room for "blob <digits>\0".
constexpr size_t header_room = 32;

} // namespace

struct blob_fetch {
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
    blob_fetch *ring[ring_size];
    uint64_t queued;                 // jobs queued (main thread only)
    uint64_t taken;                  // jobs taken (main thread only)
    std::atomic<uint64_t> published; // jobs the workers may claim
    std::atomic<uint64_t> claimed;   // jobs claimed by a worker or the main thread
    std::atomic<int> sleepers;       // workers asleep or going to sleep
    // The job the main thread waits for, or null: only that job's end
    // takes the lock to wake it.
    std::atomic<blob_fetch *> awaited;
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
        int type = 0;
        unsigned long size = 0;
        void *data = loose_read_plain(job->loose_path, largest_read_ahead, &type, &size);
        if (data && type == obj_type_blob) {
            job->data = static_cast<char *>(data);
            job->size = size;
        } else {
            free(data);
        }
    }
    if (job->data && !content_has_id(job->id, job->data, job->size)) {
        free(job->data);
        job->data = nullptr;
    }
}

// Runs the job and marks it done, waking the main thread when it waits for
// it. Both sides store and then load with full ordering: either the main
// thread sees the job done before it sleeps, or this thread sees it
// waiting. Then taking the lock waits until the main thread is asleep on
// the condition (it checks and sleeps with the lock held), so the wake-up,
// given once the lock is free again, cannot fall between its check and its
// wait, and the main thread does not wake to a lock still held.
void finish_job(blob_fetch *job)
{
    run_job(job);
    job->done.store(true);
    if (pool.awaited.load() == job) {
        thr_lock_take(&pool.lock);
        thr_lock_release(&pool.lock);
        cond_wake_one(&pool.work_done);
    }
}

// Claims the oldest published job not claimed yet: null when there is none.
blob_fetch *claim_job()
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
        blob_fetch *job = claim_job();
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

// Hands the jobs queued so far to the workers, waking one that sleeps (as
// finish_job wakes the main thread): when one is not enough, the next batch
// wakes another, and the main thread runs jobs itself rather than wait.
void publish()
{
    if (pool.published.load(std::memory_order_relaxed) == pool.queued)
        return;
    pool.published.store(pool.queued);
    if (pool.sleepers.load()) {
        thr_lock_take(&pool.lock);
        thr_lock_release(&pool.lock);
        cond_wake_one(&pool.work_added);
    }
}

void end_job(blob_fetch *job)
{
    if (job->packed)
        pack_split_done(&job->plan);
    free(job->loose_path);
    free(job);
}

} // namespace

void blob_prefetch_start()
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

blob_fetch *blob_prefetch_queue(const content_id &id)
{
    if (!pool.count || pool.queued - pool.taken >= ring_size)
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

int blob_prefetch_take(blob_fetch *job, char **data, unsigned long *size)
{
    pool.taken++;
    if (!job->done.load()) {
        // Every older job is claimed: "claimed" is this job's place when no
        // worker has it (published or not).
        uint64_t next = job->index;
        if (pool.claimed.compare_exchange_strong(next, next + 1)) {
            // Its turn came before a worker's: the main thread does it.
            run_job(job);
            job->done.store(true);
        } else {
            // While a worker runs it, the main thread runs later jobs
            // rather than sleep.
            blob_fetch *later;
            while (!job->done.load() && (later = claim_job()))
                finish_job(later);
        }
        if (!job->done.load()) {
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

void blob_prefetch_stop()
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
