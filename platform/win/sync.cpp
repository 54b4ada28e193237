// Flushing file data to disk on Windows: the runtime's commit; writing
// back early is left to the system.
#include <io.h>

#include "platform/fault_injection.h"
#include "platform/platform.h"

int compat_sync_descriptor(int fd)
{
    if (fault_seam_armed && fault_seam_fails(fault_sync, nullptr)) [[unlikely]]
        return -1;
    return _commit(fd);
}

void compat_start_writeback(int fd, uint64_t offset, uint64_t length)
{
    (void)fd;
    (void)offset;
    (void)length;
}
