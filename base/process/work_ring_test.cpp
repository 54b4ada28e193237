#include "base/process/work_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

constexpr uint64_t slots = 8;

// Each slot holds the number its job was given and gets back its square;
// runs counts every run, by whichever thread.
struct slot_data {
    uint64_t input;
    uint64_t output;
};
slot_data ring_slots[slots];
std::atomic<int> runs;
std::atomic<int> main_thread_runs;

void square(void *worker, uint64_t index)
{
    slot_data *slot = &ring_slots[index % slots];
    slot->output = slot->input * slot->input;
    runs++;
    if (!worker)
        main_thread_runs++;
}

struct ring_case {
    const char *name;
    int workers;
    uint64_t batch;
    bool help;
    uint64_t jobs;
};

// The main thread queues while slots are free and waits for the oldest job
// otherwise, the way the read-ahead and the search use the ring: every job
// runs once and its result is seen once it is waited for, whether a worker
// or the main thread ran it, with a batch not yet handed out included.
TEST(WorkRing, EveryJobRunsOnceAndIsSeenAfterItsWait)
{
    const ring_case cases[] = {
        {"one worker, waits without helping", 1, 1, false, 1000},
        {"four workers, batches, the main thread helps", 4, 4, true, 5000},
        {"batch larger than the ring, helping", 2, 64, true, 300},
        {"eight workers, no help", 8, 2, false, 5000},
    };
    for (const ring_case &c : cases) {
        SCOPED_TRACE(c.name);
        runs = 0;
        main_thread_runs = 0;
        work_ring ring;
        std::vector<void *> workers(static_cast<size_t>(c.workers), &ring);
        ASSERT_EQ(work_ring_start(&ring, slots, c.batch, square, workers), 0);
        uint64_t waited = 0;
        for (uint64_t job = 0; job < c.jobs; job++) {
            if (work_ring_next(&ring) - waited == slots) {
                work_ring_wait(&ring, waited, c.help);
                ASSERT_EQ(ring_slots[waited % slots].output, waited * waited);
                waited++;
            }
            ring_slots[work_ring_next(&ring) % slots] = {job, 0};
            work_ring_queue(&ring);
        }
        for (; waited < c.jobs; waited++) {
            work_ring_wait(&ring, waited, c.help);
            ASSERT_TRUE(work_ring_is_done(&ring, waited));
            ASSERT_EQ(ring_slots[waited % slots].output, waited * waited);
        }
        work_ring_stop(&ring);
        EXPECT_EQ(runs.load(), static_cast<int>(c.jobs));
        if (!c.help) {
            EXPECT_EQ(main_thread_runs.load(), 0);
        }
    }
}

// Jobs waited for out of order, before any batch is handed out, with and
// without help: the wait hands out the older jobs and they run too.
TEST(WorkRing, JobsWaitedForOutOfOrderRun)
{
    for (bool help : {true, false}) {
        SCOPED_TRACE(help ? "helping" : "not helping");
        runs = 0;
        work_ring ring;
        std::vector<void *> workers(2, &ring);
        ASSERT_EQ(work_ring_start(&ring, slots, 64, square, workers), 0);
        for (uint64_t job = 0; job < 6; job++) {
            ring_slots[job] = {job + 3, 0};
            work_ring_queue(&ring);
        }
        for (uint64_t index : {4, 1, 5, 0, 3, 2}) {
            work_ring_wait(&ring, index, help);
            EXPECT_EQ(ring_slots[index].output, (index + 3) * (index + 3));
        }
        work_ring_stop(&ring);
        EXPECT_EQ(runs.load(), 6);
    }
}

// Stopping with jobs queued and never waited for ends the workers without
// running what nobody claimed twice; a ring started again is empty.
TEST(WorkRing, StopsWithJobsLeftAndStartsAgain)
{
    runs = 0;
    work_ring ring;
    std::vector<void *> workers(3, &ring);
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(work_ring_start(&ring, slots, 4, square, workers), 0);
        EXPECT_EQ(work_ring_next(&ring), 0u);
        for (uint64_t job = 0; job < slots; job++) {
            ring_slots[job] = {job, 0};
            work_ring_queue(&ring);
        }
        work_ring_stop(&ring);
        EXPECT_EQ(ring.running, 0);
    }
    EXPECT_LE(runs.load(), static_cast<int>(2 * slots));
}

} // namespace
