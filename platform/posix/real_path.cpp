// Directory changes and physical paths on POSIX: the system calls
// themselves; '/' is the only separator.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/platform.h"

int compat_change_dir(const char *path)
{
    return chdir(path);
}

char *compat_real_path(const char *path, char *buffer, size_t size)
{
    char resolved[PATH_MAX];
    if (!realpath(path, resolved))
        return nullptr;
    size_t length = strlen(resolved);
    if (length >= size) {
        errno = ERANGE;
        return nullptr;
    }
    memcpy(buffer, resolved, length + 1);
    return buffer;
}

void compat_forward_slashes(char *path)
{
    (void)path;
}
