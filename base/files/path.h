// Path texts.
//
// '/' is the separator everywhere; a path is absolute when the platform
// says it has a root prefix. Path texts hold at most path_max_length
// characters plus the terminator (the host's limit: 258 on Windows, the
// system's elsewhere); longer results are fatal. Results in static buffers stay valid
// until the next call of the same operation. Also the path operations on
// texts: normalisation, relative paths, suffix stripping, the longest listed
// ancestor, home-directory expansion, and the shared-repository permission
// setting applied to a file (the setting itself is read with the
// repository's format, base/repo/setup.h). Requires the platform layer.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// The longest path text, terminator excluded, and the size of a buffer
// that holds one with room for a separator to be appended.
constexpr size_t path_max_length = compat_path_max_length;
constexpr size_t path_buffer_size = path_max_length + 2;

inline bool path_is_absolute(const char *path);
// A drive letter and ':' at the start, where the platform has drives.
bool path_has_drive_prefix(const char *path);
// Absolute form of path in a static buffer of path_buffer_size bytes.
const char *path_make_absolute(const char *path);
// path without the trailing path components that equal suffix, as a new
// copy; null when suffix does not end path in whole components.
char *path_strip_suffix(const char *path, const char *suffix);
// path after a leading "./" and the '/' characters that follow it.
const char *path_skip_dot_slash(const char *path);
// Copies source into destination (which may be the same buffer) with each
// run of separators ('/' or '\\') made one '/', "." components dropped and
// ".." components removing the component before them; a drive prefix and a
// trailing separator are kept. -1 when a ".." has nothing left to remove.
int path_normalise(char *destination, const char *source);
// The separator path is written with: '\\' where the platform also takes
// it for one and path holds one, else '/'.
char path_separator_of(const char *path);
// Makes every separator of path (in place) the one path_separator_of
// gives, so that a path written the Windows way (a user's, the
// environment's) is shown that way throughout and never with a mix.
void path_unify_separators(char *path);
// The rest of path below base, in a static buffer of path_buffer_size bytes ("." when they
// are the same directory); path itself when it does not lie at or below base
// or base is null or empty.
const char *path_relative_to(const char *path, const char *base);
// Length of the longest entry of list (entries separated by the platform's
// list separator) that is an absolute directory containing path; -1 when
// there is none, and for path "/".
int path_longest_ancestor(const char *path, const char *list);
// 0 when path begins with '/' or '~' and has no "." or ".." component;
// -1 otherwise (also for a null path).
int path_is_plain_absolute(const char *path);
// The name alone when it is absolute, else the prefix's first prefix_length
// bytes followed by the name (a command-line name given below the top of
// the work tree), in a static buffer of path_buffer_size bytes, with the
// platform's other separator turned into '/'. Fatal when it does not fit.
const char *path_prefix_name(const char *prefix, size_t prefix_length, const char *name);
// New copy of path with a leading "~" or "~/" replaced by the home
// directory; null when the home directory is unknown or path names another
// user's home ("~user").
char *path_expand_home(const char *path);
// The shared-repository permission setting: 0 not shared, a positive mode
// whose bits are added, or the negative of an exact mode.
extern int shared_repo_mode;
// Applies the shared-repository setting to the permissions of path, whose
// mode (file-type bits included) is given or, with 0, read with lstat.
// 0, -1 when lstat fails, -2 when chmod fails.
int path_apply_shared_mode(const char *path, int mode);
// Makes the missing leading directories of path (mode 0777, then the shared
// permissions), editing path in place and restoring it: 0; -1 a directory
// cannot be made; -2 the shared permissions cannot be applied; -3 a leading
// component exists and is not a directory.
int path_make_parent_dirs(char *path);
// The same on a private copy.
int path_make_parent_dirs_copy(const char *path);
// Environment variable naming the logical current directory.
extern const char path_logical_cwd_variable[];

#include "platform/platform.h"

inline bool path_is_absolute(const char *path)
{
    return win_root_prefix_length(path) > 0;
}
