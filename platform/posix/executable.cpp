// Whether a file found on disk can be run as a command, on POSIX: its mode
// bits must let this process execute it.
#include <unistd.h>

#include "platform/platform.h"

int compat_file_looks_runnable(const char *path)
{
    return access(path, X_OK) ? 0 : 1;
}
