// The user account and the host name on POSIX: the password database and
// the resolver.
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

// Asks the system for the current user, this machine's name and a host's canonical name. The two
// record lookups return null on failure, otherwise a static record that the next call of the same
// function refills.
const user_record *win_user_record()
{
    static user_record record;
    passwd *entry = getpwuid(getuid());
    if (!entry)
        return nullptr;
    record.user_name = entry->pw_name;
    record.full_name = entry->pw_gecos;
    record.home_dir = entry->pw_dir;
    return &record;
}

int compat_host_name(char *buffer, size_t size)
{
    if (!size)
        return -1;
    if (gethostname(buffer, size))
        return -1;
    // gethostname may leave a name that fills the buffer unterminated; size is at least 1 here.
    buffer[size - 1] = '\0';
    return 0;
}

const host_record *win_net_host_by_name(const char *name)
{
    static char official[NI_MAXHOST];
    static host_record record;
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
    // The name may lie inside the list, so it is copied out before freeaddrinfo releases it.
    memcpy(official, canonical, length);
    official[length] = '\0';
    freeaddrinfo(found);
    record.official_name = official;
    return &record;
}
