// Formatted paths in rotating buffers.
//
// The whole program builds file names with these formatters: path_fmt,
// path_in_repo and path_in_subrepo write into the next of four static
// buffers of path_max_length + 1 bytes, shared between the three, so a result stays valid until
// four further calls of any of them; the _into and _vfmt forms write into a
// caller's buffer and path_in_repo_dup returns a new copy. A formatter never
// fails: a result that would not fit is replaced by path_bad_text, which
// names nothing that can be opened. Requires the repository's locations
// (base/locations/repo_locations.h) and the platform layer.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/platform.h"

// The text given instead of a path that would not fit.
extern const char path_bad_text[];

// The formatted text, without a leading "./".
const char *path_fmt(const char *format, ...) VOK_PRINTF(1, 2);
// The same inside buffer (the bad-path text when it does not fit).
const char *path_fmt_into(char *buffer, size_t size, const char *format, ...)
    VOK_PRINTF(3, 4);
// The repository directory, '/' and the formatted text (no leading "./").
const char *path_in_repo(const char *format, ...) VOK_PRINTF(1, 2);
// The same into buffer, which is returned.
char *path_in_repo_vfmt(char *buffer, size_t size, const char *format, va_list args)
    VOK_PRINTF(3, 0);
char *path_in_repo_into(char *buffer, size_t size, const char *format, ...) VOK_PRINTF(3, 4);
// The same as a new copy.
char *path_in_repo_dup(const char *format, ...) VOK_PRINTF(1, 2);
// The repository directory of the nested working tree at work_tree, '/'
// and the formatted text.
const char *path_in_subrepo(const char *work_tree, const char *format, ...) VOK_PRINTF(2, 3);
