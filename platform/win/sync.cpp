// Flushing file data to disk on Windows: the runtime's commit.
#include <io.h>

#include "platform/platform.h"

int compat_sync_descriptor(int fd)
{
    return _commit(fd);
}
