// Terminal test on Windows: only a console counts. The runtime's own test
// also answers yes for other character devices such as the null device, so
// the descriptor's system handle is asked for a console mode instead.
#include <windows.h>

#include <io.h>

#include "platform/platform.h"

int compat_isatty(int fd)
{
    intptr_t handle = _get_osfhandle(fd);
    if (handle == -1)
        return 0;
    DWORD mode;
    return GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) ? 1 : 0;
}
