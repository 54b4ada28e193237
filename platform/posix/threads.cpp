// Threads, recursive mutexes and condition variables over POSIX threads.
#include <cstring>
#include <pthread.h>

#include "platform/platform.h"

// Keeps POSIX thread objects inside the platform's own records. Thread handles are copied bytewise
// to and from integer fields, while mutexes and conditions are built in place in storage arrays
// and reached by casts; these assertions stop the build if one would not fit. Setup must precede
// any other use of a mutex or condition, and teardown comes last.
static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a thread handle fits the record");
static_assert(sizeof(pthread_mutex_t) <= sizeof(thr_mutex::storage), "a mutex fits its record");
static_assert(sizeof(pthread_cond_t) <= sizeof(cond_var::storage), "a condition fits its record");

namespace {

pthread_t handle_of(const thread_record *thread)
{
    pthread_t handle;
    memcpy(&handle, &thread->handle, sizeof(handle));
    return handle;
}

pthread_mutex_t *mutex_of(thr_mutex *mutex)
{
    return reinterpret_cast<pthread_mutex_t *>(mutex->storage);
}

pthread_cond_t *cond_of(cond_var *cond)
{
    return reinterpret_cast<pthread_cond_t *>(cond->storage);
}

} // namespace

// Returns 0 or the error number itself, not through errno. The new thread may already be running
// before handle and id are stored, so its routine must not rely on them.
int thr_launch(thread_record *thread, const void *attributes, void *(*routine)(void *),
               void *argument)
{
    (void)attributes;
    thread->routine = routine;
    thread->argument = argument;
    pthread_t handle;
    int failure = pthread_create(&handle, nullptr, routine, argument);
    if (failure)
        return failure;
    // Cleared first so that bytes beyond a smaller pthread_t are zero when the whole field is
    // copied to id.
    thread->handle = 0;
    memcpy(&thread->handle, &handle, sizeof(handle));
    thread->id = thread->handle;
    return 0;
}

// A thread can be joined only once. Its result replaces the start argument in the record, and is
// also handed out when result is not null.
int thr_wait_end(thread_record *thread, void **result)
{
    void *value = nullptr;
    int failure = pthread_join(handle_of(thread), &value);
    if (failure)
        return failure;
    thread->argument = value;
    if (result)
        *result = value;
    return 0;
}

// Only id is filled and handle stays 0, so this record serves thr_same_thread but not
// thr_wait_end.
thread_record thr_own_record()
{
    thread_record record = {};
    pthread_t self = pthread_self();
    memcpy(&record.id, &self, sizeof(self));
    return record;
}

int thr_same_thread(const thread_record *a, const thread_record *b)
{
    pthread_t first, second;
    memcpy(&first, &a->id, sizeof(first));
    memcpy(&second, &b->id, sizeof(second));
    return pthread_equal(first, second) ? 1 : 0;
}

void thr_end_self(void *result)
{
    pthread_exit(result);
}

// Recursive: the owner may take the lock again, and must release it as many times.
int thr_lock_setup(thr_mutex *mutex)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    int failure = pthread_mutex_init(mutex_of(mutex), &attributes);
    pthread_mutexattr_destroy(&attributes);
    return failure;
}

void thr_lock_take(thr_mutex *mutex)
{
    pthread_mutex_lock(mutex_of(mutex));
}

void thr_lock_release(thr_mutex *mutex)
{
    pthread_mutex_unlock(mutex_of(mutex));
}

void thr_lock_teardown(thr_mutex *mutex)
{
    pthread_mutex_destroy(mutex_of(mutex));
}

int cond_setup(cond_var *cond, const void *attributes)
{
    (void)attributes;
    return pthread_cond_init(cond_of(cond), nullptr);
}

// The mutex must be held exactly once, as a recursive lock taken twice may stay held during the
// wait. Wake-ups can be spurious, so callers must test their condition again in a loop.
int cond_wait_on(cond_var *cond, thr_mutex *mutex)
{
    pthread_cond_wait(cond_of(cond), mutex_of(mutex));
    return 0;
}

int cond_wake_one(cond_var *cond)
{
    return pthread_cond_signal(cond_of(cond));
}

int cond_wake_all(cond_var *cond)
{
    pthread_cond_broadcast(cond_of(cond));
    return 0;
}

int cond_teardown(cond_var *cond)
{
    return pthread_cond_destroy(cond_of(cond));
}
