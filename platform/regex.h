// POSIX extended regular expressions.
//
// regcomp, regexec, regerror and regfree with their types and flags: the
// host's own where it has them, and on Windows, whose runtime library has
// none, the platform layer's engine behind the same names.
#pragma once

#if defined(_WIN32)
#include "platform/win/regex.h"
#else
#include <regex.h>
#endif
