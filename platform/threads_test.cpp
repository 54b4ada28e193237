// Tests of threads, the re-entrant mutex and condition variables: results
// come back through the record, the mutex keeps one thread inside, a
// broadcast wakes every counted waiter, a single wake-up lets one through,
// and a wake-up given before anyone waits is not remembered.
#include <atomic>
#include <chrono>
#include <thread>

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

// Returns once count (guarded by mutex) has reached wanted.
void wait_for_waiters(thr_mutex *mutex, const int *count, int wanted)
{
    for (;;) {
        thr_lock_take(mutex);
        int ready = *count;
        thr_lock_release(mutex);
        if (ready == wanted)
            return;
    }
}

// Waiters pass while the gate is open; with one_each, every waiter that
// passes closes it by one.
struct gate {
    thr_mutex mutex;
    cond_var cond;
    int waiting = 0;
    int open = 0;
    bool one_each = false;
    std::atomic<int> woken{0};
};

void *wait_at_gate(void *argument)
{
    gate *g = static_cast<gate *>(argument);
    thr_lock_take(&g->mutex);
    g->waiting++;
    while (!g->open)
        cond_wait_on(&g->cond, &g->mutex);
    if (g->one_each)
        g->open--;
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
    wait_for_waiters(&g.mutex, &g.waiting, 3);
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

struct counter {
    thr_mutex mutex;
    long value = 0;
};

void *count_up(void *argument)
{
    counter *c = static_cast<counter *>(argument);
    for (int i = 0; i < 20000; i++) {
        thr_lock_take(&c->mutex);
        long seen = c->value;
        c->value = seen + 1;
        thr_lock_release(&c->mutex);
    }
    return nullptr;
}

TEST(Threads, TheMutexKeepsOneThreadInside)
{
    counter c;
    ASSERT_EQ(thr_lock_setup(&c.mutex), 0);
    thread_record threads[4];
    for (thread_record &t : threads)
        ASSERT_EQ(thr_launch(&t, nullptr, count_up, &c), 0);
    for (thread_record &t : threads)
        ASSERT_EQ(thr_wait_end(&t, nullptr), 0);
    EXPECT_EQ(c.value, 4 * 20000);
    thr_lock_teardown(&c.mutex);
}

// One wake-up per opening lets the waiters through one at a time.
TEST(Threads, WakingOneLetsOneWaiterThrough)
{
    gate t;
    t.one_each = true;
    ASSERT_EQ(thr_lock_setup(&t.mutex), 0);
    ASSERT_EQ(cond_setup(&t.cond, nullptr), 0);
    thread_record waiters[3];
    for (thread_record &w : waiters)
        ASSERT_EQ(thr_launch(&w, nullptr, wait_at_gate, &t), 0);
    wait_for_waiters(&t.mutex, &t.waiting, 3);
    for (int round = 1; round <= 3; round++) {
        thr_lock_take(&t.mutex);
        t.open++;
        EXPECT_EQ(cond_wake_one(&t.cond), 0);
        thr_lock_release(&t.mutex);
        for (int wait = 0; wait < 2000 && t.woken < round; wait++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(t.woken.load(), round);
    }
    for (thread_record &w : waiters)
        ASSERT_EQ(thr_wait_end(&w, nullptr), 0);
    cond_teardown(&t.cond);
    thr_lock_teardown(&t.mutex);
}

} // namespace
