// Path texts.
//
// '/' is the separator everywhere; a path is absolute when the platform
// says it has a root prefix. Path texts hold at most 258 characters plus the
// terminator; longer results are fatal. Results in static buffers stay valid
// until the next call of the same operation. Requires the platform layer.
#pragma once

#include <cstddef>

// The longest path text, terminator excluded.
constexpr size_t path_max_length = 258;

inline bool path_is_absolute(const char *path);
// Absolute form of path in a static 260-byte buffer.
const char *path_make_absolute(const char *path);
// path without the trailing path components that equal suffix, as a new
// copy; null when suffix does not end path in whole components.
char *path_strip_suffix(const char *path, const char *suffix);
// Environment variable naming the logical current directory.
extern const char path_logical_cwd_variable[];

#include "platform/platform.h"

inline bool path_is_absolute(const char *path)
{
    return win_root_prefix_length(path) > 0;
}
