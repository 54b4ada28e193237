// Failure reports and the exit statuses they lead to.
//
// Every part of vok reports through these routines: a fatal error prints a
// prefixed message on standard error and exits with 128, a usage error exits
// with 129, an error report prints and returns -1 for the caller to return,
// and a warning prints and goes on. Messages are cut at 4095 characters.
// Only the fatal path is replaceable (background threads end themselves
// instead of the process). Requires the platform's console printer.
#pragma once

#include <cstdarg>

#include "platform/platform.h"

// Exit statuses shared by the whole program.
constexpr int exit_fatal = 128;
constexpr int exit_usage = 129;

// The replaceable fatal-report routine: prints and never returns.
using report_hook_fn = void (*)(const char *format, va_list args);

VOK_NORETURN void fatal_exit(const char *format, ...) VOK_PRINTF(1, 2);
// As fatal_exit, with the system's text for the current errno appended.
VOK_NORETURN void fatal_errno_exit(const char *format, ...) VOK_PRINTF(1, 2);
VOK_NORETURN void usage_exit_fmt(const char *format, ...) VOK_PRINTF(1, 2);
// Prints the usage text unchanged and exits with 129.
VOK_NORETURN void usage_exit(const char *text);
// Prints an error; returns -1 always.
int report_error(const char *format, ...) VOK_PRINTF(1, 2);
void report_warning(const char *format, ...) VOK_PRINTF(1, 2);

// The common printer: prefix, message and a newline on standard error.
void report_emit(const char *prefix, const char *format, va_list args) VOK_PRINTF(2, 0);

void fatal_default_handler(const char *format, va_list args) VOK_PRINTF(1, 0);
void usage_default_handler(const char *format, va_list args) VOK_PRINTF(1, 0);
void report_error_default(const char *format, va_list args) VOK_PRINTF(1, 0);
void report_warning_default(const char *format, va_list args) VOK_PRINTF(1, 0);
void fatal_set_handler(report_hook_fn routine);
