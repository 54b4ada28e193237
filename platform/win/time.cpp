// Time of day and calendar conversions over Win32 and msvcrt.
//
// The runtime's 64-bit time functions read the TZ variable when it is set
// and the system's zone otherwise; they cover 1970 to 3000.
#include <windows.h>

#include <ctime>

#include "platform/platform.h"

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t filetime_epoch_offset = 116444736000000000LL;

} // namespace

int win_time_of_day(time_of_day *now)
{
    FILETIME current;
    GetSystemTimeAsFileTime(&current);
    int64_t ticks = (static_cast<int64_t>(current.dwHighDateTime) << 32 | current.dwLowDateTime) -
                    filetime_epoch_offset;
    now->seconds = ticks / 10000000;
    now->microseconds = static_cast<long>(ticks % 10000000 / 10);
    return 0;
}

struct tm *win_local_time_parts(int64_t seconds, struct tm *parts)
{
    __time64_t time = seconds;
    struct tm *result = _localtime64(&time);
    if (!result)
        return nullptr;
    *parts = *result;
    return parts;
}

struct tm *compat_utc_time_parts(int64_t seconds, struct tm *parts)
{
    __time64_t time = seconds;
    struct tm *result = _gmtime64(&time);
    if (!result)
        return nullptr;
    *parts = *result;
    return parts;
}

int64_t compat_local_time_to_seconds(struct tm *parts)
{
    return static_cast<int64_t>(_mktime64(parts));
}
