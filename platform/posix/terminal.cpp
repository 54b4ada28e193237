// Terminal test on POSIX.
#include <unistd.h>

#include "platform/platform.h"

int compat_isatty(int fd)
{
    return isatty(fd) ? 1 : 0;
}
