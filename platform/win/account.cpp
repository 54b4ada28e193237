// The user account and the host name on Windows: the logged-on user's name,
// and the host name through the socket layer.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/win/sockets.h"
#include "platform/win/wide_text.h"

namespace {

// Windows has no full-name field the account can be read from cheaply.
const char fixed_full_name[] = "unknown";

} // namespace

const user_record *win_user_record()
{
    static user_record record;
    static char *user_name;
    if (!user_name) {
        wchar_t name[256 + 1];
        DWORD length = sizeof(name) / sizeof(name[0]);
        if (!GetUserNameW(name, &length))
            return nullptr;
        user_name = win_utf8_from_wide(name, -1);
    }
    record.user_name = user_name;
    record.full_name = fixed_full_name;
    record.home_dir = nullptr;
    return &record;
}

int compat_host_name(char *buffer, size_t size)
{
    if (!size)
        return -1;
    win_net_startup();
    int room = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    if (gethostname(buffer, room))
        return -1;
    buffer[size - 1] = '\0';
    return 0;
}
