// The user account and the host name on Windows: the logged-on user's name
// and Windows Sockets, started once.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/win/wide_text.h"

namespace {

// Windows has no full-name field the account can be read from cheaply.
const char fixed_full_name[] = "unknown";

void stop_sockets()
{
    WSACleanup();
}

// Starts Windows Sockets 2.2 once; false when it cannot be started.
bool start_sockets()
{
    static int state = 0; // 0 not tried, 1 started, -1 failed
    if (!state) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data)) {
            state = -1;
        } else {
            state = 1;
            atexit(stop_sockets);
        }
    }
    return state > 0;
}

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
    if (!size || !start_sockets())
        return -1;
    int room = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    if (gethostname(buffer, room))
        return -1;
    buffer[size - 1] = '\0';
    return 0;
}

const host_record *win_net_host_by_name(const char *name)
{
    static char official[NI_MAXHOST];
    static host_record record;
    if (!start_sockets())
        return nullptr;
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) || !found)
        return nullptr;
    const char *canonical = found->ai_canonname ? found->ai_canonname : name;
    size_t length = strlen(canonical);
    if (length >= sizeof(official))
        length = sizeof(official) - 1;
    memcpy(official, canonical, length);
    official[length] = '\0';
    freeaddrinfo(found);
    record.official_name = official;
    return &record;
}
