// Setting file times on Windows.
#include <sys/utime.h>

#include "platform/platform.h"
#include "platform/win/wide_text.h"

int win_set_file_times(const char *path, int64_t access_time, int64_t modification_time)
{
    wide_text wide(path);
    struct __utimbuf64 times;
    times.actime = access_time;
    times.modtime = modification_time;
    return _wutime64(wide.data, &times);
}
