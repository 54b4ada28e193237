// Cached checks of the leading directories of working-tree paths.
//
// Before a path is written, removed or scanned, callers ask whether its
// leading directories are real directories, whether one is missing, or
// whether one is a symbolic link. A leading_path_cache remembers the
// deepest directory verified (or the missing directory or link found), so
// that paths of the same directory cost no further stat calls. One shared
// cache serves the main thread; other threads bring their own. Paths of any
// length are examined; a check that cannot be completed (a stat call that
// fails for another reason than a missing file) is never taken as safe.
// Whoever removes, renames or replaces a path drops what a cache knows of
// it (wt_leading_path_forget); a caller that lets other changes happen
// resets the cache. Requires the platform's stat calls and
// base/text/text_buf.h.
#pragma once

#include <cstddef>

#include "base/text/text_buf.h"

// Kind bits of a leading-path check.
constexpr int lead_directory = 1;
constexpr int lead_missing = 2;
constexpr int lead_link = 4;
constexpr int lead_stat_error = 8;
constexpr int lead_other = 16;

// Track bits: what the cache keeps, and whether the last component is
// examined too.
constexpr unsigned lead_track_dirs = 1;
constexpr unsigned lead_track_missing = 2;
constexpr unsigned lead_track_links = 4;
constexpr unsigned lead_check_last = 0x20;

// A cache owns its path text: wt_leading_path_reset releases it.
struct leading_path_cache {
    text_buf path;            // the path remembered, or empty
    int kind = 0;             // lead_ bits of what path is
    unsigned track = 0;       // the settings the cache was filled with
    size_t stat_prefix_length = 0;
};

// Examines the leading directories of path (length bytes; with
// lead_check_last the whole path): lead_directory when all are
// directories, else the kind of the first that is not (a missing one as
// lead_missing | lead_stat_error, another failure as lead_stat_error).
// Components that end within stat_prefix_length are examined through
// links.
int wt_leading_path_check(leading_path_cache *cache, const char *path, size_t length,
                          unsigned track, size_t stat_prefix_length);

// Empties the cache and releases its memory; it may be used again.
void wt_leading_path_reset(leading_path_cache *cache);
void wt_leading_path_reset_shared();
// Drops what the cache knows when it is about path (length bytes) or
// something below it: called once path was removed, renamed or replaced.
void wt_leading_path_forget_in(leading_path_cache *cache, const char *path, size_t length);
// The same for the shared cache.
void wt_leading_path_forget(const char *path, size_t length);

// The wrappers below use the shared cache.
// 1 when every component of path[0..length) is a real directory (those
// within prefix_length may be reached through links), else 0.
int wt_has_dirs_only_path(const char *path, size_t length, size_t prefix_length);
// lead_missing when a leading directory is missing, lead_link when one is a
// symbolic link, lead_stat_error when one cannot be examined, else 0.
int wt_leading_path_blocked(const char *path, size_t length);
// lead_link when a leading directory is a symbolic link, lead_stat_error
// when one cannot be examined (either way the path is not to be used),
// else 0.
int wt_path_crosses_symlink(const char *path, size_t length);
int wt_path_crosses_symlink_in(leading_path_cache *cache, const char *path, size_t length);
