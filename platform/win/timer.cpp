// The interval timer and the alarm handler on Windows.
//
// Windows has neither an alarm signal nor an interval timer. One timer
// thread waits on a stop event with the period as time-out and calls the
// alarm handler on each time-out; the thread is stopped before a new timer
// starts and at exit.
#include <windows.h>
#include <process.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "base/report/report.h"
#include "platform/platform.h"

namespace {

struct alarm_timer_state {
    HANDLE stop_event = nullptr;
    HANDLE thread = nullptr;
    unsigned thread_id = 0;
    DWORD period_ms = 0;
    bool one_shot = false;
    bool exit_hook_registered = false;
};

alarm_timer_state timer_state;
std::atomic<compat_signal_handler> alarm_handler{SIG_DFL};

unsigned __stdcall alarm_thread_main(void *)
{
    for (;;) {
        DWORD result = WaitForSingleObject(timer_state.stop_event, timer_state.period_ms);
        if (result != WAIT_TIMEOUT)
            break;
        compat_signal_handler handler = alarm_handler.load();
        if (handler == SIG_DFL)
            fatal_exit("the alarm timer expired without a handler");
        if (handler != SIG_IGN)
            handler(compat_alarm_signal);
        if (timer_state.one_shot)
            break;
    }
    return 0;
}

void alarm_thread_stop()
{
    if (timer_state.stop_event)
        SetEvent(timer_state.stop_event);
    if (timer_state.thread) {
        // The timer thread itself may be ending the program.
        if (GetCurrentThreadId() != timer_state.thread_id) {
            DWORD result = WaitForSingleObject(timer_state.thread, 1000);
            if (result == WAIT_TIMEOUT)
                report_error("the timer thread did not stop");
            else if (result != WAIT_OBJECT_0)
                report_error("waiting for the timer thread failed (error %lu)",
                             static_cast<unsigned long>(GetLastError()));
        }
        CloseHandle(timer_state.thread);
        timer_state.thread = nullptr;
    }
    if (timer_state.stop_event) {
        CloseHandle(timer_state.stop_event);
        timer_state.stop_event = nullptr;
    }
}

int refuse_timer_request(const char *message)
{
    errno = EINVAL;
    return report_error("%s", message);
}

} // namespace

// The alarm signal is the timer emulation's; every other signal is the
// runtime's.
compat_signal_handler win_set_signal_handler(int signal_number, compat_signal_handler handler)
{
    if (signal_number == compat_alarm_signal)
        return alarm_handler.exchange(handler);
    return signal(signal_number, handler);
}

int win_set_signal_action(int signal_number, compat_signal_handler handler)
{
    if (signal_number != compat_alarm_signal)
        return refuse_timer_request("only the alarm signal can have a handler action here");
    alarm_handler.store(handler);
    return 0;
}

int win_set_interval_timer(int, const interval_timer_value *new_value,
                           interval_timer_value *old_value)
{
    if (old_value || !new_value)
        return refuse_timer_request("the previous timer value cannot be read here");
    bool value_zero = !new_value->value_seconds && !new_value->value_microseconds;
    bool value_is_interval = new_value->value_seconds == new_value->interval_seconds &&
                             new_value->value_microseconds == new_value->interval_microseconds;
    if ((!value_zero && !value_is_interval) || new_value->interval_seconds < 0 ||
        new_value->interval_microseconds < 0)
        return refuse_timer_request("the timer's first expiry must equal its interval");

    alarm_thread_stop();
    if (!new_value->interval_seconds && !new_value->interval_microseconds)
        return 0;
    timer_state.period_ms = static_cast<DWORD>(new_value->interval_seconds * 1000 +
                                               new_value->interval_microseconds / 1000);
    // A period under a millisecond would be a wait of no time at all.
    if (!timer_state.period_ms)
        timer_state.period_ms = 1;
    timer_state.one_shot = value_zero;
    if (!timer_state.exit_hook_registered) {
        atexit(alarm_thread_stop);
        timer_state.exit_hook_registered = true;
    }
    timer_state.stop_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!timer_state.stop_event) {
        errno = ENOMEM;
        return report_error("cannot make the timer's stop event");
    }
    uintptr_t thread = _beginthreadex(nullptr, 0, alarm_thread_main, nullptr, 0,
                                      &timer_state.thread_id);
    if (!thread) {
        CloseHandle(timer_state.stop_event);
        timer_state.stop_event = nullptr;
        errno = ENOMEM;
        return report_error("cannot start the timer thread");
    }
    timer_state.thread = reinterpret_cast<HANDLE>(thread);
    return 0;
}
