// Conversion between vok's UTF-8 texts and the UTF-16 texts of Win32.
//
// vok keeps paths and other texts in UTF-8; the wide-character Win32 and
// runtime calls want UTF-16. A text that is not valid UTF-8 (for instance
// one that came from the runtime's ANSI argument vector or environment) is
// read in the ANSI code page instead, so that it still names the same file.
// Requires base/report/memory.h for the copies it makes.
#pragma once

#include <windows.h>

// New NUL-terminated UTF-16 copy of a NUL-terminated text.
wchar_t *win_wide_from_utf8(const char *text);
// New NUL-terminated UTF-8 copy of count UTF-16 units (-1: up to the NUL).
char *win_utf8_from_wide(const wchar_t *text, int count);

// A UTF-16 copy of a text, released when it goes out of scope.
struct wide_text {
    wchar_t *data;

    explicit wide_text(const char *text);
    ~wide_text();
    wide_text(const wide_text &) = delete;
    wide_text &operator=(const wide_text &) = delete;
};
