// Standard output.
//
// Everything a command prints on standard output goes through this module.
// It collects the text in one buffer and hands it in whole blocks to the
// platform (compat_write_stdout), which shows it on a console as the
// console can and writes the bytes unchanged to files and pipes. The buffer
// goes out:
//   - when it is full;
//   - while standard output is a terminal, at the end of every write that
//     holds a line end;
//   - at out_flush: before a child process or the pager starts, before a
//     descriptor writer takes over descriptor 1, before input is read after
//     a prompt;
//   - at out_end_record, the end of each record (a commit, a reply), unless
//     standard output is a regular file or the flush variable is 0;
//   - at exit: out_finish after a command that succeeded, and for every
//     other exit (fatal errors included) what is left is written then, after
//     anything already printed on standard error, as it always was.
// A write that finds the reader gone (a closed pipe) ends the program
// quietly with status 0, and any other failed write is fatal naming
// standard output (status 128); the caller never sees a failure.
//
// The stream forms (out_fprintf and the others taking a FILE) serve code
// that writes to a stream it is given: standard output goes through the
// buffer above, standard error through the console printer, and any other
// stream (a file) to the C runtime unchanged, with its result.
//
// Not locked: only one thread writes at a time (the search workers write
// under their queue's lock, and the main thread joins them before it writes
// again). Requires the platform layer and base/report/report.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "platform/platform.h"

// Standard output.
void out_write(const void *data, size_t count);
void out_text(const char *text);
// The text and a newline.
void out_line(const char *text);
void out_byte(int c);
// The characters printed.
int out_printf(const char *format, ...) VOK_PRINTF(1, 2);
int out_vprintf(const char *format, va_list args) VOK_PRINTF(1, 0);

// Writes out what the buffer holds.
void out_flush();
// The same for a program that is ending (an exit handler, the pager's
// clean-up on a signal): a failure no longer counts.
void out_flush_at_exit();
// A record of output is complete: flushes, unless standard output is a
// regular file (decided once) or the flush variable reads as integer 0;
// set to another integer it flushes even to a regular file.
void out_end_record();
// Descriptor 1 was made to name something else (the pager's pipe): the
// terminal test and the flush decision are made again. Flush first.
void out_redirected();
// The end of a command that succeeded: when standard output is a pipe,
// writes what is left (a failure no longer matters) and exits 0; otherwise
// writes it out, closes standard output and exits 0, a failure of either
// being fatal.
VOK_NORETURN void out_finish();

// Any stream; results as the C runtime's calls of the same name.
int out_fprintf(FILE *stream, const char *format, ...) VOK_PRINTF(2, 3);
int out_vfprintf(FILE *stream, const char *format, va_list args) VOK_PRINTF(2, 0);
int out_fputs(const char *text, FILE *stream);
int out_fputc(int c, FILE *stream);
size_t out_fwrite(const void *data, size_t size, size_t count, FILE *stream);
int out_fflush(FILE *stream);

// Name of the environment variable that decides whether standard output is
// flushed at the end of each record.
extern const char out_flush_variable[];
