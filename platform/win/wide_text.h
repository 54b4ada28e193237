// Conversion between vok's UTF-8 texts and the UTF-16 texts of Win32.
//
// vok keeps paths and other texts in UTF-8; the wide-character Win32 and
// runtime calls want UTF-16. A text that is not valid UTF-8 (for instance
// one that came from the runtime's ANSI argument vector or environment) is
// read in the ANSI code page instead, so that it still names the same file.
// Paths that, with the current directory in front of a relative one, reach
// the classic Win32 length limit are handed over in their extended form
// ("\\?\" before the full path) so that deep working trees stay reachable.
// Requires base/report/memory.h for the copies it makes.
#pragma once

#include <windows.h>

// New NUL-terminated UTF-16 copy of a NUL-terminated text.
wchar_t *win_wide_from_utf8(const char *text);
// New NUL-terminated UTF-8 copy of count UTF-16 units (-1: up to the NUL).
char *win_utf8_from_wide(const wchar_t *text, int count);

// New UTF-16 copy of a path for the Win32 file calls: the path as it is
// when it is short, else its full form with the extended-length prefix.
wchar_t *win_wide_path_from_utf8(const char *path);

// A UTF-16 copy of a text, released when it goes out of scope.
struct wide_text {
    wchar_t *data;

    explicit wide_text(const char *text);
    ~wide_text();
    wide_text(const wide_text &) = delete;
    wide_text &operator=(const wide_text &) = delete;
};

// A UTF-16 path for the Win32 file calls (win_wide_path_from_utf8),
// released when it goes out of scope.
struct wide_path {
    wchar_t *data;

    explicit wide_path(const char *path);
    ~wide_path();
    wide_path(const wide_path &) = delete;
    wide_path &operator=(const wide_path &) = delete;
};
