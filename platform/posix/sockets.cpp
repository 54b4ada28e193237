// Sockets and address lookup on POSIX: the system's own calls, with the
// results copied into the platform's address records.
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "platform/platform.h"

namespace {

// Translates between the platform's address records and the system's socket structures, so callers
// work with net_ constants and net_address records. A lookup yields a linked list of records:
// family, type and protocol open a socket, and the stored bytes go unchanged to connect, bind or
// the name lookup. The two lookups return the resolver's own codes, which win_net_error_text turns
// into text, while the socket calls return -1 with errno set. A list belongs to the caller until
// it is passed to win_net_free_addr_list.
int system_family(int family)
{
    return family == net_family_ipv4 ? AF_INET : family == net_family_ipv6 ? AF_INET6 : AF_UNSPEC;
}

// A type other than stream or datagram becomes 0, which as a lookup hint accepts every socket
// type.
int system_type(int type)
{
    return type == net_stream ? SOCK_STREAM : type == net_datagram ? SOCK_DGRAM : 0;
}

} // namespace

// Returns 0 with at least one record in *list, or a nonzero resolver code with *list null, so
// there is nothing to free after a failure.
int win_net_addr_info(const char *node, const char *service, int family, int socket_type,
                      int want_canonical_name, net_address **list)
{
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = system_family(family);
    hints.ai_socktype = system_type(socket_type);
    if (want_canonical_name)
        hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    *list = nullptr;
    int code = getaddrinfo(node, service, &hints, &found);
    if (code)
        return code;
    // tail points at the link to fill next, which keeps the records in the resolver's order
    // without walking the list; it equals list only until the first record is linked.
    net_address **tail = list;
    for (addrinfo *at = found; at; at = at->ai_next) {
        // Other families and addresses too large for the storage array are passed over; when that
        // leaves no record, the result is EAI_FAMILY rather than an empty success.
        if ((at->ai_family != AF_INET && at->ai_family != AF_INET6) ||
            at->ai_addrlen > sizeof(net_address::storage))
            continue;
        net_address *record = static_cast<net_address *>(mem_alloc(sizeof(net_address)));
        memset(record, 0, sizeof(*record));
        record->family = at->ai_family == AF_INET ? net_family_ipv4 : net_family_ipv6;
        record->socket_type = at->ai_socktype == SOCK_DGRAM ? net_datagram : net_stream;
        record->protocol = at->ai_protocol;
        record->length = static_cast<unsigned>(at->ai_addrlen);
        memcpy(record->storage, at->ai_addr, at->ai_addrlen);
        if (at->ai_canonname && tail == list)
            record->canonical_name = mem_dup_text(at->ai_canonname);
        *tail = record;
        tail = &record->next;
    }
    freeaddrinfo(found);
    return *list ? 0 : EAI_FAMILY;
}

// Each next link is read before its record is freed. A null list is accepted and does nothing.
void win_net_free_addr_list(net_address *list)
{
    while (list) {
        net_address *next = list->next;
        free(list->canonical_name);
        free(list);
        list = next;
    }
}

// Either text can be left out by passing null: its size is then given as 0 whatever the caller
// said. A datagram record adds NI_DGRAM because a port may have different service names for UDP
// and TCP.
int win_net_name_info(const net_address *address, char *host, size_t host_size, char *service,
                      size_t service_size, int flags)
{
    int system_flags = (flags & net_numeric_host ? NI_NUMERICHOST : 0) |
                       (flags & net_name_required ? NI_NAMEREQD : 0) |
                       (flags & net_numeric_service ? NI_NUMERICSERV : 0) |
                       (address->socket_type == net_datagram ? NI_DGRAM : 0);
    return getnameinfo(reinterpret_cast<const sockaddr *>(address->storage), address->length,
                       host, host ? static_cast<socklen_t>(host_size) : 0, service,
                       service ? static_cast<socklen_t>(service_size) : 0, system_flags);
}

const char *win_net_error_text(int code)
{
    return gai_strerror(code);
}

int win_net_open_socket(int family, int socket_type, int protocol)
{
    return socket(system_family(family), system_type(socket_type), protocol);
}

int win_net_connect(int fd, const net_address *address)
{
    return connect(fd, reinterpret_cast<const sockaddr *>(address->storage), address->length);
}

int win_net_bind(int fd, const net_address *address)
{
    int on = 1;
    // This must come before bind to have effect: it lets a restarted listener take a port whose
    // old connections are still in TIME_WAIT. Its result is not checked, so bind alone decides
    // success.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    return bind(fd, reinterpret_cast<const sockaddr *>(address->storage), address->length);
}

int win_net_listen(int fd, int backlog)
{
    return listen(fd, backlog);
}

namespace {

// Zeroing first leaves the next link and the canonical name null, so the record stands alone. The
// copy is capped at the size of the storage array.
void fill_address(net_address *address, const sockaddr_storage &storage, socklen_t length)
{
    memset(address, 0, sizeof(*address));
    address->family = storage.ss_family == AF_INET6 ? net_family_ipv6 : net_family_ipv4;
    address->socket_type = net_stream;
    address->length = static_cast<unsigned>(length);
    memcpy(address->storage, &storage,
           length < sizeof(address->storage) ? length : sizeof(address->storage));
}

} // namespace

// A signal during the wait restarts accept instead of reaching the caller. The peer record may be
// null, and is written only when a connection was made.
int win_net_accept(int fd, net_address *peer)
{
    sockaddr_storage storage;
    socklen_t length = sizeof(storage);
    int made;
    do
        made = accept(fd, reinterpret_cast<sockaddr *>(&storage), &length);
    while (made < 0 && errno == EINTR);
    if (made >= 0 && peer)
        fill_address(peer, storage, length);
    return made;
}

int win_net_local_address(int fd, net_address *address)
{
    sockaddr_storage storage;
    socklen_t length = sizeof(storage);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length))
        return -1;
    fill_address(address, storage, length);
    return 0;
}

int win_net_set_timeouts(int fd, int milliseconds)
{
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    // For example, 1500 ms becomes 1 s and 500000 us. A value of 0 switches the limits off, so
    // reads and writes wait indefinitely.
    limit.tv_usec = (milliseconds % 1000) * 1000;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)))
        return -1;
    return 0;
}

int win_net_wait_readable(int fd, int milliseconds)
{
    pollfd watched{};
    watched.fd = fd;
    watched.events = POLLIN;
    int result;
    do
        result = poll(&watched, 1, milliseconds);
    while (result < 0 && errno == EINTR);
    // Hang-ups and errors also give 1, as poll reports them unasked; the read that follows then
    // returns at once with the end or the error. 0 means the time ran out.
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

// Ends both directions but leaves the descriptor open, so the caller must still close it.
int win_net_shutdown(int fd)
{
    return shutdown(fd, SHUT_RDWR);
}
