// Character-set conversion.
//
// iconv_open, iconv and iconv_close: the host's own where it has them, and
// on Windows, whose runtime library has none, the platform layer's
// converter over the system's code pages behind the same names.
#pragma once

#if defined(_WIN32)
#include "platform/win/iconv.h"
#else
#include <iconv.h>
#endif
