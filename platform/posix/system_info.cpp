// System facts on POSIX.
#include <unistd.h>

#include "platform/platform.h"

size_t win_alloc_granularity()
{
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}
