// Shell-pattern matching of the Windows platform layer.
//
// The Windows runtime library has no fnmatch, so the platform layer brings
// its own: fnm_match tests a text against a shell pattern ('*', '?',
// bracket expressions with ranges, negation by '!' or '^' and the ASCII
// character classes, backslash escapes), with the fnmatch flag values under
// fnm_ names so that it can be built and tested on any host beside the
// host's own; platform/win/fnmatch.cpp puts the POSIX names on it.
//
// Matching follows the pattern's positions through the text all at once,
// so its time is proportional to the text length times the pattern length
// whatever the pattern. Bytes are bytes: case folding covers ASCII only.
// Requires base/report/memory.h for its working storage.
#pragma once

constexpr int fnm_nomatch = 1;

constexpr int fnm_pathname = 1 << 0;    // wildcards never match '/'
constexpr int fnm_noescape = 1 << 1;    // backslash is an ordinary byte
constexpr int fnm_period = 1 << 2;      // a leading '.' only matches a '.' in the pattern
constexpr int fnm_leading_dir = 1 << 3; // a match may stop before a '/'
constexpr int fnm_casefold = 1 << 4;    // ignore ASCII letter case

// 0 when text matches pattern, else fnm_nomatch. A malformed pattern (a
// trailing backslash, an unknown class name) matches nothing.
int fnm_match(const char *pattern, const char *text, int flags);
