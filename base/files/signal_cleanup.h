// Clean-ups that run when the process ends.
//
// Each signal number 1..31 has a stack of handlers: pushing installs a new
// handler and keeps the one it replaces, popping reinstalls the kept one. A
// signal_cleanup_fn pushed on the termination signals (sigstack_push_common)
// does its work, pops itself with sigstack_pop and raises the signal again,
// so that the clean-ups beneath it run too and the process then ends as the
// signal asks. Clean-ups for a normal exit are registered with the runtime's
// at-exit list (std::atexit) as exit_handler_fn. Requires the platform's
// signal services and base/report/report.h.
#pragma once

#include "platform/platform.h"

// A clean-up run on a termination signal, given the signal number.
using signal_cleanup_fn = compat_signal_handler;
// A clean-up run at exit.
using exit_handler_fn = void (*)();

// Installs handler for signal and keeps the previous one. 0, or -1 when the
// platform refuses the signal (nothing is kept then). A signal outside 1..31
// is fatal.
int sigstack_push(int signal, compat_signal_handler handler);
// Reinstalls the handler kept on top of the signal's stack and drops it; 0
// with nothing kept, -1 when the platform refuses. A signal outside 1..31 is
// fatal.
int sigstack_pop(int signal);
// Pushes handler on each termination signal of the platform (of 2, 1, 15, 3
// and 13, in that order). A signal that the process ignores stays ignored:
// a clean-up there would undo the process's work while it carries on.
void sigstack_push_common(signal_cleanup_fn handler);
