// Shell-pattern matching on Windows.
//
// The runtime library has no fnmatch, so this is the platform layer's own
// matcher (platform/win/fnmatch_engine.h) under the name and flag values of
// <fnmatch.h>. Include it through platform/fnmatch.h. Requires the engine.
#pragma once

constexpr int FNM_NOMATCH = 1;

constexpr int FNM_PATHNAME = 1 << 0;
constexpr int FNM_NOESCAPE = 1 << 1;
constexpr int FNM_PERIOD = 1 << 2;
constexpr int FNM_LEADING_DIR = 1 << 3;
constexpr int FNM_CASEFOLD = 1 << 4;

// 0 when string matches pattern, else FNM_NOMATCH.
int fnmatch(const char *pattern, const char *string, int flags);
