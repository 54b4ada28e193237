// System facts on Windows.
#define NOMINMAX
#include <windows.h>

#include "platform/platform.h"

size_t win_alloc_granularity()
{
    // Zero marks the value as not yet asked for; later calls return the stored one.
    static size_t granularity;
    if (!granularity) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        granularity = info.dwAllocationGranularity;
    }
    return granularity;
}
