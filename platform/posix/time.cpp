// Time of day and calendar conversions on POSIX.
#include <ctime>
#include <sys/time.h>

#include "platform/platform.h"

int win_time_of_day(time_of_day *now)
{
    timespec current;
    clock_gettime(CLOCK_REALTIME, &current);
    now->seconds = current.tv_sec;
    now->microseconds = current.tv_nsec / 1000;
    return 0;
}

struct tm *win_local_time_parts(int64_t seconds, struct tm *parts)
{
    // The reentrant form need not look at TZ again; tzset does, and is cheap
    // when the setting has not changed.
    tzset();
    time_t time = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(time) != seconds)
        return nullptr;
    return localtime_r(&time, parts);
}

struct tm *compat_utc_time_parts(int64_t seconds, struct tm *parts)
{
    time_t time = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(time) != seconds)
        return nullptr;
    return gmtime_r(&time, parts);
}

int64_t compat_local_time_to_seconds(struct tm *parts)
{
    return static_cast<int64_t>(mktime(parts));
}
