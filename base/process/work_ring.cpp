#include "base/process/work_ring.h"

namespace {

constexpr uint64_t nobody_waits = UINT64_MAX;

// Claims the oldest published job not claimed yet: false when there is none.
bool claim_job(work_ring *ring, uint64_t *index)
{
    uint64_t next = ring->claimed.load();
    while (next < ring->published.load()) {
        if (ring->claimed.compare_exchange_weak(next, next + 1)) {
            *index = next;
            return true;
        }
    }
    return false;
}

// Runs the job and marks it done, waking the main thread when it waits for
// it. Both sides store and then load with full ordering: either the main
// thread sees the job done before it sleeps, or this thread sees it
// waiting. Then taking the lock waits until the main thread is asleep on
// the condition (it checks and sleeps with the lock held), so the wake-up,
// given once the lock is free again, cannot fall between its check and its
// wait, and the main thread does not wake to a lock still held.
void finish_job(work_ring *ring, void *worker, uint64_t index)
{
    ring->run(worker, index);
    ring->done[index & (ring->size - 1)].store(true);
    if (ring->awaited.load() == index) {
        thr_lock_take(&ring->lock);
        thr_lock_release(&ring->lock);
        cond_wake_one(&ring->work_done);
    }
}

void *worker_main(void *argument)
{
    const work_ring_worker *place = static_cast<const work_ring_worker *>(argument);
    work_ring *ring = place->ring;
    void *worker = place->data;
    for (;;) {
        uint64_t index;
        if (claim_job(ring, &index)) {
            finish_job(ring, worker, index);
            continue;
        }
        // Nothing to do: sleep until more is published. The count goes up
        // before the check, and work_ring_publish stores before it reads
        // the count.
        thr_lock_take(&ring->lock);
        ring->sleepers++;
        while (!ring->stopping.load() && ring->claimed.load() >= ring->published.load())
            cond_wait_on(&ring->work_added, &ring->lock);
        ring->sleepers--;
        bool stop = ring->stopping.load();
        thr_lock_release(&ring->lock);
        if (stop)
            break;
    }
    return nullptr;
}

void end_ring(work_ring *ring)
{
    cond_teardown(&ring->work_done);
    cond_teardown(&ring->work_added);
    thr_lock_teardown(&ring->lock);
    ring->running = 0;
}

} // namespace

int work_ring_start(work_ring *ring, uint64_t size, uint64_t batch, work_ring_job_fn run,
                    const std::vector<void *> &workers)
{
    ring->size = size;
    ring->batch = batch;
    ring->run = run;
    ring->queued = 0;
    ring->published.store(0);
    ring->claimed.store(0);
    ring->sleepers.store(0);
    ring->awaited.store(nobody_waits);
    ring->stopping.store(false);
    for (uint64_t slot = 0; slot < size; slot++)
        ring->done[slot].store(false, std::memory_order_relaxed);
    thr_lock_setup(&ring->lock);
    cond_setup(&ring->work_added, nullptr);
    cond_setup(&ring->work_done, nullptr);
    int error = 0;
    ring->running = 0;
    for (void *data : workers) {
        if (ring->running == work_ring_most_workers)
            break;
        ring->workers[ring->running] = {ring, data};
        error = thr_launch(&ring->threads[ring->running], nullptr, worker_main,
                           &ring->workers[ring->running]);
        if (error)
            break;
        ring->running++;
    }
    if (!ring->running)
        end_ring(ring);
    return error;
}

void work_ring_publish(work_ring *ring)
{
    if (ring->published.load(std::memory_order_relaxed) == ring->queued)
        return;
    // One sleeping worker is woken (as finish_job wakes the main thread):
    // when one is not enough, the next batch wakes another, and a main
    // thread that helps runs jobs itself rather than wait.
    ring->published.store(ring->queued);
    if (ring->sleepers.load()) {
        thr_lock_take(&ring->lock);
        thr_lock_release(&ring->lock);
        cond_wake_one(&ring->work_added);
    }
}

void work_ring_queue(work_ring *ring)
{
    ring->done[ring->queued & (ring->size - 1)].store(false, std::memory_order_relaxed);
    ring->queued++;
    if (ring->queued - ring->published.load(std::memory_order_relaxed) >= ring->batch)
        work_ring_publish(ring);
}

void work_ring_wait(work_ring *ring, uint64_t index, bool help)
{
    if (work_ring_is_done(ring, index))
        return;
    if (help) {
        // When every older job is claimed, "claimed" is this job's place
        // unless a worker has it (published or not).
        uint64_t next = index;
        if (ring->claimed.compare_exchange_strong(next, next + 1)) {
            ring->run(nullptr, index);
            ring->done[index & (ring->size - 1)].store(true);
            return;
        }
        // A worker runs it, or older jobs are not claimed yet (they are
        // waited for out of order): everything queued is handed out and
        // the main thread runs jobs in order, this one included when no
        // worker claims it first, rather than sleep.
        work_ring_publish(ring);
        uint64_t later;
        while (!work_ring_is_done(ring, index) && claim_job(ring, &later))
            finish_job(ring, nullptr, later);
    } else {
        work_ring_publish(ring);
    }
    if (work_ring_is_done(ring, index))
        return;
    ring->awaited.store(index);
    thr_lock_take(&ring->lock);
    while (!work_ring_is_done(ring, index))
        cond_wait_on(&ring->work_done, &ring->lock);
    thr_lock_release(&ring->lock);
    ring->awaited.store(nobody_waits);
}

void work_ring_stop(work_ring *ring)
{
    if (!ring->running)
        return;
    thr_lock_take(&ring->lock);
    ring->stopping.store(true);
    cond_wake_all(&ring->work_added);
    thr_lock_release(&ring->lock);
    for (int i = 0; i < ring->running; i++)
        thr_wait_end(&ring->threads[i], nullptr);
    end_ring(ring);
}
