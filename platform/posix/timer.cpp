// The interval timer and the alarm handler on POSIX.
//
// Rather than SIGALRM, the timer is a thread that waits on a condition
// variable with the period as time-out and calls the alarm handler on each
// expiry. No signal is ever delivered, so blocking system calls of the main
// thread (reads, writes, waits for children, sleeps) are never cut short with
// EINTR. The thread is stopped before a new timer starts and at exit.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace {

struct alarm_timer_state {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake;
    bool wake_ready = false;
    pthread_t thread;
    bool running = false;
    bool stop_requested = false;
    pid_t owner = 0;           // the process whose thread this is
    long period_ms = 0;
    bool one_shot = false;
    bool exit_hook_registered = false;
};

alarm_timer_state timer_state;
std::atomic<compat_signal_handler> alarm_handler{SIG_DFL};

void run_alarm_handler()
{
    compat_signal_handler handler = alarm_handler.load();
    if (handler == SIG_IGN)
        return;
    if (handler == SIG_DFL) {
        // What an unhandled alarm does: end the process.
        signal(SIGALRM, SIG_DFL);
        raise(SIGALRM);
        return;
    }
    handler(compat_alarm_signal);
}

void add_milliseconds(timespec *when, long ms)
{
    when->tv_sec += ms / 1000;
    when->tv_nsec += (ms % 1000) * 1000000L;
    if (when->tv_nsec >= 1000000000L) {
        when->tv_sec++;
        when->tv_nsec -= 1000000000L;
    }
}

void *alarm_thread_main(void *)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    add_milliseconds(&deadline, timer_state.period_ms);
    pthread_mutex_lock(&timer_state.mutex);
    while (!timer_state.stop_requested) {
        int result = pthread_cond_timedwait(&timer_state.wake, &timer_state.mutex, &deadline);
        if (timer_state.stop_requested)
            break;
        if (result != ETIMEDOUT)
            continue;
        pthread_mutex_unlock(&timer_state.mutex);
        run_alarm_handler();
        pthread_mutex_lock(&timer_state.mutex);
        if (timer_state.one_shot)
            break;
        add_milliseconds(&deadline, timer_state.period_ms);
    }
    pthread_mutex_unlock(&timer_state.mutex);
    return nullptr;
}

void alarm_thread_stop()
{
    if (!timer_state.running)
        return;
    if (timer_state.owner != getpid()) {
        // A forked child has no copy of the thread to stop.
        timer_state.running = false;
        return;
    }
    pthread_mutex_lock(&timer_state.mutex);
    timer_state.stop_requested = true;
    pthread_cond_signal(&timer_state.wake);
    pthread_mutex_unlock(&timer_state.mutex);
    if (!pthread_equal(timer_state.thread, pthread_self()))
        pthread_join(timer_state.thread, nullptr);
    else
        pthread_detach(timer_state.thread);
    timer_state.running = false;
}

int refuse_timer_request()
{
    errno = EINVAL;
    return -1;
}

} // namespace

int win_set_signal_action(int signal_number, compat_signal_handler handler)
{
    if (signal_number != compat_alarm_signal)
        return refuse_timer_request();
    alarm_handler.store(handler);
    return 0;
}

int win_set_interval_timer(int, const interval_timer_value *new_value,
                           interval_timer_value *old_value)
{
    if (old_value || !new_value)
        return refuse_timer_request();
    bool value_zero = !new_value->value_seconds && !new_value->value_microseconds;
    bool value_is_interval = new_value->value_seconds == new_value->interval_seconds &&
                             new_value->value_microseconds == new_value->interval_microseconds;
    if (!value_zero && !value_is_interval)
        return refuse_timer_request();
    if (new_value->interval_seconds < 0 || new_value->interval_microseconds < 0)
        return refuse_timer_request();

    alarm_thread_stop();
    long period_ms = new_value->interval_seconds * 1000 + new_value->interval_microseconds / 1000;
    if (!new_value->interval_seconds && !new_value->interval_microseconds)
        return 0;
    if (!timer_state.exit_hook_registered) {
        atexit(alarm_thread_stop);
        timer_state.exit_hook_registered = true;
    }
    if (!timer_state.wake_ready) {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        int failed = pthread_cond_init(&timer_state.wake, &attributes);
        pthread_condattr_destroy(&attributes);
        if (failed) {
            errno = ENOMEM;
            return -1;
        }
        timer_state.wake_ready = true;
    }
    timer_state.period_ms = period_ms;
    timer_state.one_shot = value_zero;
    timer_state.stop_requested = false;
    timer_state.owner = getpid();
    // The thread takes no signals meant for the program's own threads.
    sigset_t all_signals;
    sigset_t previous;
    sigfillset(&all_signals);
    pthread_sigmask(SIG_SETMASK, &all_signals, &previous);
    int failed = pthread_create(&timer_state.thread, nullptr, alarm_thread_main, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failed) {
        errno = ENOMEM;
        return -1;
    }
    timer_state.running = true;
    return 0;
}
