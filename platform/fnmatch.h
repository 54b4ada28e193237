// Shell-pattern matching.
//
// fnmatch with its flags (FNM_PATHNAME, FNM_NOESCAPE, FNM_PERIOD,
// FNM_LEADING_DIR, FNM_CASEFOLD) and FNM_NOMATCH: the host's own where it
// has it, and on Windows, whose runtime library has none, the platform
// layer's matcher behind the same names.
#pragma once

#if defined(_WIN32)
#include "platform/win/fnmatch.h"
#else
#include <fnmatch.h>
#endif
