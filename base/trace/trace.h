// Trace output.
//
// When the trace variable is set, vok writes one line for every built-in
// command, external program, child process, alias expansion and own command
// it runs, plus free-form messages. The variable names the destination:
// "1" or "true" standard error, a single digit that descriptor, an absolute
// path a file opened for appending on every message; "0", "false" or empty
// turn tracing off. Requires quoting, text_buf and the I/O wrappers.
#pragma once

#include <cstddef>

#include "platform/platform.h"

extern const char trace_variable[];

// The destination descriptor, or 0 when tracing is off; close_after is set
// when the caller must close it after writing.
int trace_open_target(int *close_after);
// The formatted text as it stands (the format supplies any newline).
void trace_message(const char *format, ...) VOK_PRINTF(1, 2);
// The formatted text, each word of the vector shell-quoted after a blank,
// and a newline, in one write.
void trace_command_line(const char *const *argv, const char *format, ...) VOK_PRINTF(2, 3);
// A release hook that does nothing.
void mem_release_nothing(size_t bytes);
