// Threads, re-entrant mutexes and condition variables on Win32.
//
// A thread is started through the runtime's thread start with a trampoline
// that records the thread's id and the routine's result. A mutex is a
// critical section (re-entrant for its owner). A condition variable is a
// waiter count, a broadcast flag, a critical section guarding them, a
// counting semaphore the waiters sleep on and an auto-reset event by which
// the last woken waiter of a broadcast tells the broadcaster.
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <process.h>

#include "base/report/report.h"
#include "platform/platform.h"
#include "platform/win/error_codes.h"

namespace {

// Lives inside cond_var's storage. guard protects waiters, and broadcasting is set under it; a
// waiter counts itself out only after it has woken.
struct cond_state {
    LONG waiters;
    LONG broadcasting;
    CRITICAL_SECTION guard;
    HANDLE semaphore;
    HANDLE last_woken;
};

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(thr_mutex::storage), "a mutex fits its record");
static_assert(sizeof(cond_state) <= sizeof(cond_var::storage), "a condition fits its record");

CRITICAL_SECTION *section_of(thr_mutex *mutex)
{
    return reinterpret_cast<CRITICAL_SECTION *>(mutex->storage);
}

cond_state *state_of(cond_var *cond)
{
    return reinterpret_cast<cond_state *>(cond->storage);
}

// The record of the thread that runs, for thr_end_self.
thread_local thread_record *own_record;

// Runs on the new thread and writes into the caller's record, which must therefore stay in place
// until the thread has been waited for. argument carries the input first and the result
// afterwards.
unsigned __stdcall thr_entry_trampoline(void *data)
{
    auto *thread = static_cast<thread_record *>(data);
    own_record = thread;
    thread->id = GetCurrentThreadId();
    thread->argument = thread->routine(thread->argument);
    return 0;
}

} // namespace

// Returns the error number itself instead of -1. The id is filled in by the new thread, so it may
// not be set yet when this returns.
int thr_launch(thread_record *thread, const void *attributes, void *(*routine)(void *),
               void *argument)
{
    (void)attributes;
    thread->routine = routine;
    thread->argument = argument;
    uintptr_t handle = _beginthreadex(nullptr, 0, thr_entry_trampoline, thread, 0, nullptr);
    if (!handle)
        return errno;
    thread->handle = handle;
    return 0;
}

// The handle is closed on success, so a thread can be waited for only once.
int thr_wait_end(thread_record *thread, void **result)
{
    HANDLE handle = reinterpret_cast<HANDLE>(thread->handle);
    DWORD waited = WaitForSingleObject(handle, INFINITE);
    if (waited == WAIT_OBJECT_0) {
        CloseHandle(handle);
        if (result)
            *result = thread->argument;
        return 0;
    }
    if (waited == WAIT_ABANDONED)
        return EINVAL;
    return win_errno_from_code(GetLastError());
}

// The handle stays 0, so the record serves for thr_same_thread but not for thr_wait_end.
thread_record thr_own_record()
{
    thread_record record = {};
    record.id = GetCurrentThreadId();
    return record;
}

int thr_same_thread(const thread_record *a, const thread_record *b)
{
    return a->id == b->id ? 1 : 0;
}

// Stores the result where thr_wait_end looks for it. own_record is null on a thread that
// thr_launch did not start, and the result is then dropped. _endthreadex does not return, and it
// runs no destructors for objects on the thread's stack.
void thr_end_self(void *result)
{
    if (own_record)
        own_record->argument = result;
    _endthreadex(0);
    abort();
}

int thr_lock_setup(thr_mutex *mutex)
{
    InitializeCriticalSection(section_of(mutex));
    return 0;
}

void thr_lock_take(thr_mutex *mutex)
{
    EnterCriticalSection(section_of(mutex));
}

void thr_lock_release(thr_mutex *mutex)
{
    LeaveCriticalSection(section_of(mutex));
}

void thr_lock_teardown(thr_mutex *mutex)
{
    DeleteCriticalSection(section_of(mutex));
}

int cond_setup(cond_var *cond, const void *attributes)
{
    (void)attributes;
    cond_state *state = state_of(cond);
    state->waiters = 0;
    state->broadcasting = 0;
    InitializeCriticalSection(&state->guard);
    // The count starts at 0, so a waiter sleeps until a wake releases it.
    state->semaphore = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
    if (!state->semaphore)
        fatal_exit("cannot create the semaphore of a condition variable");
    // Auto-reset, so each broadcast's wait uses up its signal and the next broadcast starts with
    // the event unset.
    state->last_woken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!state->last_woken)
        fatal_exit("cannot create the event of a condition variable");
    return 0;
}

// The caller must hold the mutex exactly once, as it is left only once here. It is held again on
// return, but other threads may have run in between, so the caller has to test its condition
// again.
int cond_wait_on(cond_var *cond, thr_mutex *mutex)
{
    cond_state *state = state_of(cond);
    EnterCriticalSection(&state->guard);
    // Counted before the mutex is left: a waker that takes the mutex next already sees this
    // waiter, and the semaphore keeps the release even if the sleep has not begun.
    state->waiters++;
    LeaveCriticalSection(&state->guard);

    LeaveCriticalSection(section_of(mutex));
    WaitForSingleObject(state->semaphore, INFINITE);

    EnterCriticalSection(&state->guard);
    state->waiters--;
    bool last = state->broadcasting && state->waiters == 0;
    LeaveCriticalSection(&state->guard);
    if (last)
        SetEvent(state->last_woken);

    EnterCriticalSection(section_of(mutex));
    return 0;
}

// Without waiters nothing is released; otherwise the semaphore would keep the count and let a
// later waiter through at once.
int cond_wake_one(cond_var *cond)
{
    cond_state *state = state_of(cond);
    EnterCriticalSection(&state->guard);
    LONG waiters = state->waiters;
    LeaveCriticalSection(&state->guard);
    if (waiters > 0 && !ReleaseSemaphore(state->semaphore, 1, nullptr))
        return win_errno_from_code(GetLastError());
    return 0;
}

// The caller must hold the mutex throughout. Woken waiters then stop at its re-entry and no new
// one can join, so each takes one count. With 3 waiters, 3 counts are released, and the one that
// brings waiters to 0 sets last_woken.
int cond_wake_all(cond_var *cond)
{
    cond_state *state = state_of(cond);
    EnterCriticalSection(&state->guard);
    if (state->waiters > 0) {
        state->broadcasting = 1;
        ReleaseSemaphore(state->semaphore, state->waiters, nullptr);
        // guard has to be left before the wait, since the waiters need it to count themselves out.
        LeaveCriticalSection(&state->guard);
        WaitForSingleObject(state->last_woken, INFINITE);
        state->broadcasting = 0;
    } else {
        LeaveCriticalSection(&state->guard);
    }
    return 0;
}

// No thread may still be waiting, as the handles it sleeps on are closed here.
int cond_teardown(cond_var *cond)
{
    cond_state *state = state_of(cond);
    CloseHandle(state->semaphore);
    CloseHandle(state->last_woken);
    DeleteCriticalSection(&state->guard);
    return 0;
}
