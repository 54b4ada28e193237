#include "objects/store/blob_prefetch.h"

#include <cstdlib>

#include "base/process/work_ring.h"
#include "base/report/memory.h"
#include "objects/hash/sha1.h"
#include "objects/store/blob_read_plan.h"
#include "platform/platform.h"

namespace {

// Blobs up to this size are read ahead; larger ones stream on the main
// thread when their turn comes.
constexpr unsigned long largest_read_ahead = 256 * 1024;
constexpr int most_workers = 4;
// Jobs handed to the workers at once.
constexpr uint64_t jobs_per_batch = 16;
// Slots for the jobs (a power of two): the walk keeps fewer entries than
// this waiting, and a job whose slot still holds one not taken is not read
// ahead.
constexpr uint64_t ring_size = 256;

} // namespace

struct blob_fetch {
    uint64_t index; // its place in the order of queueing
    blob_read_plan plan;
};

namespace {

// The jobs in the order the walk queues them, slot index % ring_size, each
// until it is taken (taken out of order too: a side nobody loads is taken
// when the walk ends).
blob_fetch *jobs[ring_size];
work_ring ring;
bool reading_ahead;

void run_slot(void *, uint64_t index)
{
    blob_plan_run(&jobs[index % ring_size]->plan);
}

} // namespace

void blob_prefetch_start()
{
    reading_ahead = false;
    for (blob_fetch *&job : jobs)
        job = nullptr;
    int processors = thr_processor_count();
    if (processors < 2)
        return;
    // The SHA-1 routine picks its block function on first use: here, before
    // any worker hashes.
    sha1_state warm;
    sha1_start(&warm);
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &warm);
    int wanted = processors < most_workers ? processors : most_workers;
    work_ring_start(&ring, ring_size, jobs_per_batch, run_slot,
                    std::vector<void *>(static_cast<size_t>(wanted), nullptr));
    reading_ahead = ring.running > 0;
}

blob_fetch *blob_prefetch_queue(const content_id &id)
{
    if (!reading_ahead || jobs[work_ring_next(&ring) % ring_size])
        return nullptr;
    blob_fetch *job = static_cast<blob_fetch *>(mem_alloc(sizeof *job));
    if (!blob_plan_make(&job->plan, id, largest_read_ahead, true)) {
        free(job);
        return nullptr;
    }
    job->index = work_ring_next(&ring);
    jobs[job->index % ring_size] = job;
    work_ring_queue(&ring);
    return job;
}

int blob_prefetch_take(blob_fetch *job, char **data, unsigned long *size)
{
    work_ring_wait(&ring, job->index, true);
    jobs[job->index % ring_size] = nullptr;
    *data = blob_plan_end(&job->plan, size);
    free(job);
    return *data != nullptr;
}

void blob_prefetch_stop()
{
    if (!reading_ahead)
        return;
    work_ring_stop(&ring);
    reading_ahead = false;
}
