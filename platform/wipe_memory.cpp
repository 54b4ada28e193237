// Wiping secrets from memory: the same on every host. The writes go through
// a volatile pointer so that the compiler cannot drop them as stores to
// memory that is freed right after.
#include "platform/platform.h"

void compat_wipe_memory(void *data, size_t count)
{
    volatile unsigned char *at = static_cast<volatile unsigned char *>(data);
    while (count--)
        *at++ = 0;
}
