// Whether a file found on disk can be run as a command, on Windows, where
// no mode bit says so: its first two bytes must be "#!" (a script that names
// its interpreter) or "MZ" (the signature of an executable).
#include <io.h>

#include "platform/platform.h"

int compat_file_looks_runnable(const char *path)
{
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        return 0;
    char mark[2];
    int count = _read(fd, mark, sizeof(mark));
    _close(fd);
    if (count != static_cast<int>(sizeof(mark)))
        return 0;
    return (mark[0] == '#' && mark[1] == '!') || (mark[0] == 'M' && mark[1] == 'Z');
}
