// Time of day and calendar conversions over Win32 and msvcrt.
//
// The runtime's 64-bit time functions read the TZ variable when it is set
// and the system's zone otherwise; they cover 1970 to 3000. The UTC
// breakdown needs no zone and is worked out here for any time, as the C
// libraries of other systems do, so that dates before 1970 (a time shown in
// a zone west of UTC) and after 3000 break down alike everywhere.
#include <windows.h>

#include <climits>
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
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    // The Gregorian calendar in eras of 400 years, each year counted from
    // March so that the leap day ends it.
    int64_t from_era_start = days + 719468; // days since 0000-03-01
    int64_t era = (from_era_start >= 0 ? from_era_start : from_era_start - 146096) / 146097;
    int64_t day_of_era = from_era_start - era * 146097;
    int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_from_march = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t month_from_march = (5 * day_from_march + 2) / 153;
    bool january_or_february = month_from_march >= 10;
    int64_t year = year_of_era + era * 400 + (january_or_february ? 1 : 0);
    if (year - 1900 < INT_MIN || year - 1900 > INT_MAX)
        return nullptr;
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    *parts = {};
    parts->tm_year = static_cast<int>(year - 1900);
    parts->tm_mon = static_cast<int>(january_or_february ? month_from_march - 10 : month_from_march + 2);
    parts->tm_mday = static_cast<int>(day_from_march - (153 * month_from_march + 2) / 5 + 1);
    parts->tm_yday = static_cast<int>(january_or_february ? day_from_march - 306
                                                          : day_from_march + 59 + (leap ? 1 : 0));
    parts->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7); // 1970-01-01 was a Thursday
    parts->tm_hour = static_cast<int>(rest / 3600);
    parts->tm_min = static_cast<int>(rest / 60 % 60);
    parts->tm_sec = static_cast<int>(rest % 60);
    return parts;
}

int64_t compat_local_time_to_seconds(struct tm *parts)
{
    return static_cast<int64_t>(_mktime64(parts));
}
