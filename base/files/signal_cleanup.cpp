/*
 * Keeps the replaced signal handlers in one growing array per signal number, used as a stack. A
 * push saves what the platform reports as the previous handler, and a pop hands the newest saved
 * one back. The common push applies this to the platform's termination signals and undoes it where
 * the signal was ignored.
 */
#include "base/files/signal_cleanup.h"

#include <csignal>
#include <cstddef>

#include "base/report/memory.h"
#include "base/report/report.h"

namespace {

constexpr int signal_limit = 31;

struct handler_stack {
    compat_signal_handler *items;
    size_t count;
    size_t capacity;
};

handler_stack stacks[signal_limit + 1];

handler_stack &stack_of(int signal_number)
{
    if (signal_number < 1 || signal_number > signal_limit)
        fatal_exit("signal number %d is out of range", signal_number);
    return stacks[signal_number];
}

} // namespace

int sigstack_push(int signal_number, compat_signal_handler handler)
{
    handler_stack &stack = stack_of(signal_number);
    // Room first, so that the previous handler is never lost once replaced.
    mem_grow_array(stack.items, stack.count + 1, stack.capacity);
    compat_signal_handler previous = win_set_signal_handler(signal_number, handler);
    if (previous == SIG_ERR)
        return -1;
    stack.items[stack.count++] = previous;
    return 0;
}

int sigstack_pop(int signal_number)
{
    handler_stack &stack = stack_of(signal_number);
    if (!stack.count)
        return 0;
    if (win_set_signal_handler(signal_number, stack.items[stack.count - 1]) == SIG_ERR)
        return -1;
    // Dropped after the reinstall succeeded, so a refused pop keeps the handler for another try.
    stack.count--;
    return 0;
}

void sigstack_push_common(signal_cleanup_fn handler)
{
    for (int i = 0; i < compat_termination_signal_count; i++) {
        int signal_number = compat_termination_signals[i];
        if (sigstack_push(signal_number, handler))
            continue;
        handler_stack &stack = stack_of(signal_number);
        // The push just made left the replaced handler on top, so SIG_IGN there means the signal
        // was ignored before.
        if (stack.items[stack.count - 1] == SIG_IGN)
            sigstack_pop(signal_number);
    }
}
