// Flushing file data to disk on Windows: the runtime's commit.
#include <io.h>

#include "platform/fault_injection.h"
#include "platform/platform.h"

int compat_sync_descriptor(int fd)
{
    if (fault_seam_armed && fault_seam_fails(fault_sync, nullptr)) [[unlikely]]
        return -1;
    return _commit(fd);
}
