// Tests of threads, the re-entrant mutex and condition variables: results
// come back through the record, a broadcast wakes every counted waiter, and
// a wake-up given before anyone waits is not remembered.
#include <atomic>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

void *double_it(void *argument)
{
    return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(argument) * 2);
}

void *end_early(void *)
{
    thr_end_self(reinterpret_cast<void *>(uintptr_t{77}));
}

TEST(Threads, ResultsComeBackThroughTheRecord)
{
    thread_record returning, ending;
    ASSERT_EQ(thr_launch(&returning, nullptr, double_it, reinterpret_cast<void *>(uintptr_t{21})),
              0);
    ASSERT_EQ(thr_launch(&ending, nullptr, end_early, nullptr), 0);
    void *result = nullptr;
    ASSERT_EQ(thr_wait_end(&returning, &result), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(result), 42u);
    ASSERT_EQ(thr_wait_end(&ending, &result), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(result), 77u);

    thread_record self = thr_own_record(), again = thr_own_record();
    EXPECT_TRUE(thr_same_thread(&self, &again));
    EXPECT_FALSE(thr_same_thread(&self, &returning));
    EXPECT_GE(thr_processor_count(), 1);
}

struct gate {
    thr_mutex mutex;
    cond_var cond;
    int waiting = 0;
    int open = 0;
    std::atomic<int> woken{0};
};

void *wait_at_gate(void *argument)
{
    gate *g = static_cast<gate *>(argument);
    thr_lock_take(&g->mutex);
    g->waiting++;
    while (!g->open)
        cond_wait_on(&g->cond, &g->mutex);
    g->woken++;
    thr_lock_release(&g->mutex);
    return nullptr;
}

TEST(Threads, BroadcastWakesEveryWaiter)
{
    gate g;
    ASSERT_EQ(thr_lock_setup(&g.mutex), 0);
    ASSERT_EQ(cond_setup(&g.cond, nullptr), 0);
    // Nobody waits yet: these wake nothing and are not remembered.
    EXPECT_EQ(cond_wake_one(&g.cond), 0);
    EXPECT_EQ(cond_wake_all(&g.cond), 0);

    thread_record waiters[3];
    for (thread_record &t : waiters)
        ASSERT_EQ(thr_launch(&t, nullptr, wait_at_gate, &g), 0);
    for (;;) {
        thr_lock_take(&g.mutex);
        int ready = g.waiting;
        thr_lock_release(&g.mutex);
        if (ready == 3)
            break;
    }
    // A wake-up without the gate open sends a waiter back to waiting.
    thr_lock_take(&g.mutex);
    cond_wake_one(&g.cond);
    thr_lock_release(&g.mutex);
    EXPECT_EQ(g.woken.load(), 0);

    thr_lock_take(&g.mutex);
    thr_lock_take(&g.mutex); // its owner may take it again
    g.open = 1;
    EXPECT_EQ(cond_wake_all(&g.cond), 0);
    thr_lock_release(&g.mutex);
    thr_lock_release(&g.mutex);
    for (thread_record &t : waiters)
        ASSERT_EQ(thr_wait_end(&t, nullptr), 0);
    EXPECT_EQ(g.woken.load(), 3);
    cond_teardown(&g.cond);
    thr_lock_teardown(&g.mutex);
}

} // namespace
