// A ring of jobs run on worker threads, handed out in the order they are
// queued.
//
// The main thread queues jobs one after another; their data lives in the
// caller's own array, slot index % size, which the ring never reads. The
// main thread hands jobs to the workers a batch at a time; a worker claims
// the oldest one handed out without a lock, runs it with its own worker
// data and marks it done. The main thread then waits for the job it needs
// (running it itself, or others, when it may help) and reuses a slot only
// once it has waited for its job. The lock and the condition
// variables serve only to sleep: a worker when nothing is handed out beyond
// what is claimed, the main thread when the job it waits for still runs,
// so a job costs no hand-off of its own. Requires the platform's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

// Runs the job at index with worker, the data of the thread running it
// (null on the main thread).
using work_ring_job_fn = void (*)(void *worker, uint64_t index);

// The largest ring and the most workers. The record holds fixed arrays
// only, so that nothing of it is freed at exit while workers still run (a
// fatal error on the main thread ends the process with them running).
constexpr uint64_t work_ring_most_slots = 256;
constexpr int work_ring_most_workers = 8;

struct work_ring;

// A worker's place: its ring and its data.
struct work_ring_worker {
    work_ring *ring;
    void *data;
};

struct work_ring {
    uint64_t size;  // slots, a power of two
    uint64_t batch; // jobs handed out at once
    work_ring_job_fn run;
    uint64_t queued;                 // jobs queued (main thread only)
    std::atomic<uint64_t> published; // jobs the workers may claim
    std::atomic<uint64_t> claimed;   // jobs claimed by a worker or the main thread
    std::atomic<int> sleepers;       // workers asleep or going to sleep
    // The job the main thread waits for, or UINT64_MAX: only that job's
    // end takes the lock to wake it.
    std::atomic<uint64_t> awaited;
    std::atomic<bool> stopping;
    std::atomic<bool> done[work_ring_most_slots]; // per slot: its job has run
    thr_mutex lock;
    cond_var work_added;
    cond_var work_done;
    thread_record threads[work_ring_most_workers];
    work_ring_worker workers[work_ring_most_workers];
    int running; // workers started
};

// Starts one worker for each entry of workers (their data; at most
// work_ring_most_workers, and size at most work_ring_most_slots). 0 with
// every thread running, or the error of the first that did not start: the
// threads started before it run (ring->running of them; with none the ring
// is already ended).
int work_ring_start(work_ring *ring, uint64_t size, uint64_t batch, work_ring_job_fn run,
                    const std::vector<void *> &workers);
// The index of the next job to queue: its slot is the caller's to fill
// before work_ring_queue.
inline uint64_t work_ring_next(const work_ring *ring)
{
    return ring->queued;
}
// Queues the job at work_ring_next, handing out the batch when it is full.
void work_ring_queue(work_ring *ring);
// Hands out every job queued so far.
void work_ring_publish(work_ring *ring);
// Whether the job at index has run.
inline bool work_ring_is_done(const work_ring *ring, uint64_t index)
{
    return ring->done[index & (ring->size - 1)].load();
}
// Waits until the job at index has run; jobs may be waited for in any
// order. With help, the main thread runs it itself when no worker has
// claimed it (handed out or not), and runs other jobs while a worker has
// it; without, it hands out what is queued and sleeps.
void work_ring_wait(work_ring *ring, uint64_t index, bool help);
// Stops the workers once their current jobs are done (jobs not claimed are
// not run) and ends the ring.
void work_ring_stop(work_ring *ring);
