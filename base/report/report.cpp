#include "base/report/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The report prefixes, in one place.
static const char fatal_prefix[] = "fatal: ";
static const char error_prefix[] = "error: ";
static const char warning_prefix[] = "warning: ";
static const char usage_prefix[] = "usage: ";

static report_hook_fn fatal_routine = fatal_default_handler;

void report_emit(const char *prefix, const char *format, va_list args)
{
    char message[4096];
    vsnprintf(message, sizeof(message), format, args);
    con_print_stream(stderr, "%s%s\n", prefix, message);
}

void fatal_default_handler(const char *format, va_list args)
{
    report_emit(fatal_prefix, format, args);
    exit(exit_fatal);
}

void usage_default_handler(const char *format, va_list args)
{
    report_emit(usage_prefix, format, args);
    exit(exit_usage);
}

void report_error_default(const char *format, va_list args)
{
    report_emit(error_prefix, format, args);
}

void report_warning_default(const char *format, va_list args)
{
    report_emit(warning_prefix, format, args);
}

void fatal_set_handler(report_hook_fn routine)
{
    fatal_routine = routine;
}

// Calls the fatal routine and makes sure control never comes back, even
// from a routine that forgets to end the thread or the process.
[[noreturn]] static void run_fatal_routine(const char *format, va_list args)
{
    fatal_routine(format, args);
    exit(exit_fatal);
}

void fatal_exit(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    run_fatal_routine(format, args);
}

void fatal_errno_exit(const char *format, ...)
{
    // The system's text with every '%' doubled, so that it survives being
    // part of a format; a '%' whose double would not fit is dropped with
    // the rest.
    char escaped[256];
    const char *text = strerror(errno);
    size_t used = 0;
    for (const char *p = text; *p && used < sizeof(escaped) - 1; p++) {
        if (*p == '%') {
            if (used + 2 > sizeof(escaped) - 1)
                break;
            escaped[used++] = '%';
        }
        escaped[used++] = *p;
    }
    escaped[used] = '\0';

    char joined[1024];
    snprintf(joined, sizeof(joined), "%s: %s", format, escaped);

    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    run_fatal_routine(joined, args);
#pragma GCC diagnostic pop
}

void usage_exit_fmt(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    usage_default_handler(format, args);
    va_end(args);
    exit(exit_usage);
}

void usage_exit(const char *text)
{
    usage_exit_fmt("%s", text);
}

int report_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report_error_default(format, args);
    va_end(args);
    return -1;
}

void report_warning(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report_warning_default(format, args);
    va_end(args);
}
