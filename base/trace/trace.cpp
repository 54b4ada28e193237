/*
 * Sends trace text to a destination chosen by an environment variable. Both public entry points
 * pass their variable arguments to trace_emit, which looks up the destination, formats into a
 * buffer, adds the quoted arguments if there are any, and hands the result to trace_write. The
 * variable is read again for every message, so a change to it takes effect at the next one.
 * Descriptor 0 stands for tracing being off, and nothing is formatted then.
 */
#include "base/trace/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "base/files/io.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"

const char trace_variable[] = "VOK_TRACE";

static const char trace_on_value[] = "1";
static const char trace_off_value[] = "0";
static const char trace_true_word[] = "true";
static const char trace_false_word[] = "false";

void mem_release_nothing(size_t bytes)
{
    (void)bytes;
}

int trace_open_target(int *close_after)
{
    *close_after = 0;
    const char *value = win_env_get(trace_variable);
    if (!value || !*value || !strcmp(value, trace_off_value) ||
        !strcasecmp(value, trace_false_word))
        return 0;
    // Tested before the single-digit case, so "1" gives descriptor 2, while "3" further down gives
    // descriptor 3.
    if (!strcmp(value, trace_on_value) || !strcasecmp(value, trace_true_word))
        return STDERR_FILENO;
    if (byte_is_digit(static_cast<unsigned char>(value[0])) && !value[1])
        return value[0] - '0';
    if (win_root_prefix_length(value) > 0) {
        int fd = win_open_path(value, O_WRONLY | O_APPEND | O_CREAT | compat_open_binary, 0666);
        // Only a descriptor opened here is handed over for closing; standard error and numbered
        // descriptors stay open for their other users.
        if (fd >= 0) {
            *close_after = 1;
            return fd;
        }
        con_print_stream(stderr, "could not open '%s' for tracing: %s\n", value, strerror(errno));
        con_print_stream(stderr, "Defaulting to tracing on stderr...\n");
        return STDERR_FILENO;
    }
    con_print_stream(stderr, "%s not set to a known value: %s\n", trace_variable, value);
    con_print_stream(stderr, "If you want to trace into a file, set %s to an absolute path.\n",
                     trace_variable);
    con_print_stream(stderr, "Defaulting to tracing on stderr...\n");
    return STDERR_FILENO;
}

// Formats into the buffer, growing it once to the size the first attempt
// asked for.
static void trace_format(text_buf *buffer, const char *format, va_list args)
{
    // The first vsnprintf uses up args, so a retry needs its own copy, taken beforehand.
    va_list again;
    va_copy(again, args);
    int needed = vsnprintf(buffer->data, buffer->capacity, format, args);
    if (needed < 0)
        fatal_exit("unable to format the trace message '%s'", format);
    // The count leaves out the terminating NUL, so a count equal to the capacity is already cut
    // short: 64 characters in 64 bytes keep only 63, and the retry reserves 192.
    if (static_cast<size_t>(needed) >= buffer->capacity) {
        tbuf_reserve(buffer, needed + 128);
        int again_needed = vsnprintf(buffer->data, buffer->capacity, format, again);
        if (again_needed < 0 || static_cast<size_t>(again_needed) >= buffer->capacity)
            fatal_exit("unable to format the trace message '%s'", format);
        needed = again_needed;
    }
    va_end(again);
    tbuf_set_length(buffer, needed);
}

// Takes over the buffer's contents and frees them; the buffer must not be used for its text
// afterwards.
static void trace_write(int fd, int close_after, text_buf *buffer)
{
    io_write_all_or_report_pipe(fd, buffer->data, buffer->length, "trace destination");
    tbuf_free_data(buffer);
    if (close_after)
        close(fd);
}

// One trace line: the formatted text, then the quoted arguments and a line
// feed when argv is given.
static void trace_emit(const char *const *argv, const char *format, va_list args)
{
    int close_after;
    int fd = trace_open_target(&close_after);
    if (!fd)
        return;
    mem_set_release_hook(mem_release_nothing);

    text_buf buffer;
    tbuf_setup(&buffer, 64);
    trace_format(&buffer, format, args);
    // A null vector means a free-form message, which gets no line feed of its own.
    if (argv) {
        quote_shell_argv_append(&buffer, argv, 0);
        tbuf_append_byte(&buffer, '\n');
    }
    trace_write(fd, close_after, &buffer);
}

void trace_message(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    trace_emit(nullptr, format, args);
    va_end(args);
}

void trace_command_line(const char *const *argv, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    trace_emit(argv, format, args);
    va_end(args);
}
