// Sockets and address lookup on Windows.
//
// Windows Sockets 2.2 is started once per process. Sockets are made without
// overlapped input and output, so that the runtime can wrap them as ordinary
// descriptors that read and write like pipes. The resolver functions are
// looked up at run time in the socket library (or the older IPv6 helper);
// where neither has them, IPv4-only look-ups over the host-name queries take
// their place.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "platform/platform.h"
#include "platform/win/sockets.h"

namespace {

using free_list_function = void(WSAAPI *)(addrinfo *);
using addr_info_function = int(WSAAPI *)(const char *, const char *, const addrinfo *,
                                         addrinfo **);
using name_info_function = int(WSAAPI *)(const sockaddr *, socklen_t, char *, DWORD, char *,
                                         DWORD, int);

// The slots hold WSAAPI function pointers, a calling convention that differs from the default on
// 32-bit x86. This wrapper and the two after it give the plain fall-back functions that
// convention, so that a slot can hold either kind.
void WSAAPI free_fallback(addrinfo *list)
{
    win_net_free_addr_fallback(list);
}
int WSAAPI addr_info_fallback(const char *node, const char *service, const addrinfo *hints,
                              addrinfo **list)
{
    return win_net_addr_info_fallback(node, service, hints, list);
}
int WSAAPI name_info_fallback(const sockaddr *address, socklen_t length, char *host,
                              DWORD host_size, char *service, DWORD service_size, int flags)
{
    return win_net_name_info_fallback(address, length, host, host_size, service, service_size,
                                      flags);
}

// The three functions change together: a list made by addr_info must go back to the free_list of
// the same set, because the fall-back builds its records with mem_alloc and the system has its own
// allocation. The defaults hold before a library is found and again after the clean-up.
struct resolver_slots {
    free_list_function free_list = free_fallback;
    addr_info_function addr_info = addr_info_fallback;
    name_info_function name_info = name_info_fallback;
    // Keeps the library that the three pointers lead into loaded; null while the fall-backs are in
    // use.
    HMODULE library = nullptr;
    bool started = false;
};
resolver_slots resolver;

const char *const resolver_libraries[] = {"ws2_32.dll", "wship6.dll"};

// Runs at exit, registered by net_startup. The slots go back to the fall-backs because the system
// pointers must not be used once the library has been let go, and clearing started lets a later
// call start everything anew.
void net_teardown()
{
    WSACleanup();
    if (resolver.library)
        FreeLibrary(resolver.library);
    resolver.library = nullptr;
    resolver.free_list = free_fallback;
    resolver.addr_info = addr_info_fallback;
    resolver.name_info = name_info_fallback;
    resolver.started = false;
}

// Gives null when the library lacks the name, since a null from GetProcAddress stays null through
// both casts; net_startup relies on that.
template <typename function> function look_up(HMODULE library, const char *name)
{
    return reinterpret_cast<function>(reinterpret_cast<void *>(GetProcAddress(library, name)));
}

void net_startup()
{
    if (resolver.started)
        return;
    WSADATA data;
    int code = WSAStartup(MAKEWORD(2, 2), &data);
    // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before the
    // library has started.
    if (code)
        fatal_exit("cannot start Windows Sockets (error %d)", code);
    for (const char *name : resolver_libraries) {
        HMODULE library = LoadLibraryA(name);
        if (!library)
            continue;
        auto free_list = look_up<free_list_function>(library, "freeaddrinfo");
        auto addr_info = look_up<addr_info_function>(library, "getaddrinfo");
        auto name_info = look_up<name_info_function>(library, "getnameinfo");
        // A library with only some of the functions is dropped whole, so that a list is not made
        // by one set and freed by another. If neither library passes, the slots keep their
        // defaults and started is still set, so the search is not repeated.
        if (free_list && addr_info && name_info) {
            resolver.library = library;
            resolver.free_list = free_list;
            resolver.addr_info = addr_info;
            resolver.name_info = name_info;
            break;
        }
        FreeLibrary(library);
    }
    atexit(net_teardown);
    resolver.started = true;
}

// Values other than the two known families become AF_UNSPEC, which a lookup takes as either
// family.
int system_family(int family)
{
    return family == net_family_ipv4 ? AF_INET : family == net_family_ipv6 ? AF_INET6 : AF_UNSPEC;
}

int system_type(int type)
{
    return type == net_stream ? SOCK_STREAM : type == net_datagram ? SOCK_DGRAM : 0;
}

// Takes the system's SOCK_ values, not the net_ ones that system_type takes.
int protocol_for_type(int type)
{
    return type == SOCK_STREAM ? IPPROTO_TCP : type == SOCK_DGRAM ? IPPROTO_UDP : 0;
}

struct socket_mapping {
    int code;
    int errno_value;
};

// Socket errors have numbers of their own, apart from the runtime's errno values, so they are
// paired by name. The pairing is not one to one: a host that is down and a host that cannot be
// reached both give EHOSTUNREACH. Codes not listed reach callers as EIO.
const socket_mapping socket_table[] = {
    {WSAEINTR, EINTR},
    {WSAEBADF, EBADF},
    {WSAEACCES, EACCES},
    {WSAEFAULT, EFAULT},
    {WSAEINVAL, EINVAL},
    {WSAEMFILE, EMFILE},
    {WSAEINPROGRESS, EINPROGRESS},
    {WSAEALREADY, EALREADY},
    {WSAENOTSOCK, ENOTSOCK},
    {WSAEDESTADDRREQ, EDESTADDRREQ},
    {WSAEMSGSIZE, EMSGSIZE},
    {WSAEPROTOTYPE, EPROTOTYPE},
    {WSAENOPROTOOPT, ENOPROTOOPT},
    {WSAEPROTONOSUPPORT, EPROTONOSUPPORT},
    {WSAEOPNOTSUPP, EOPNOTSUPP},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT},
    {WSAEADDRINUSE, EADDRINUSE},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENETDOWN, ENETDOWN},
    {WSAENETUNREACH, ENETUNREACH},
    {WSAENETRESET, ENETRESET},
    {WSAECONNABORTED, ECONNABORTED},
    {WSAECONNRESET, ECONNRESET},
    {WSAENOBUFS, ENOBUFS},
    {WSAEISCONN, EISCONN},
    {WSAENOTCONN, ENOTCONN},
    {WSAETIMEDOUT, ETIMEDOUT},
    {WSAECONNREFUSED, ECONNREFUSED},
    {WSAELOOP, ELOOP},
    {WSAENAMETOOLONG, ENAMETOOLONG},
    {WSAEHOSTDOWN, EHOSTUNREACH},
    {WSAEHOSTUNREACH, EHOSTUNREACH},
};

// errno for a socket library error (its text comes from the error-code
// module's strerror).
int errno_from_socket_error(int code)
{
    for (const socket_mapping &entry : socket_table)
        if (entry.code == code)
            return entry.errno_value;
    return EIO;
}

} // namespace

void win_net_startup()
{
    net_startup();
}

// Keeps only the name from the lookup. The record and its text are static: the caller frees
// nothing, and the next successful call overwrites them. Null means that the lookup failed or gave
// no record.
const host_record *win_net_host_by_name(const char *name)
{
    static char official[NI_MAXHOST];
    static host_record record;
    net_startup();
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    if (resolver.addr_info(name, nullptr, &hints, &found) || !found)
        return nullptr;
    const char *canonical = found->ai_canonname ? found->ai_canonname : name;
    // Copied before the list is freed, since canonical may point into it; a name longer than the
    // buffer is cut short.
    snprintf(official, sizeof(official), "%s", canonical);
    resolver.free_list(found);
    record.official_name = official;
    return &record;
}

int win_net_uses_system_resolver()
{
    net_startup();
    // Comparing one slot is enough, as net_startup replaces all three or none.
    return resolver.addr_info != addr_info_fallback ? 1 : 0;
}

// Makes a list of exactly one record. The family in hints is not looked at, so a request for IPv6
// also yields an IPv4 record; win_net_addr_info drops it afterwards and reports WSAEAFNOSUPPORT.
int win_net_addr_info_fallback(const char *node, const char *service, const addrinfo *hints,
                               addrinfo **list)
{
    *list = nullptr;
    hostent *host = node ? gethostbyname(node) : nullptr;
    // Covers no node, a failed lookup and a host without an IPv4 address. Only the failed lookup
    // has set the library's last error; the other two give WSAHOST_NOT_FOUND.
    if (!host || host->h_addrtype != AF_INET || !host->h_addr_list[0])
        return node && !host ? WSAGetLastError() : WSAHOST_NOT_FOUND;
    unsigned long port = 0;
    if (service) {
        char *end;
        port = strtoul(service, &end, 10);
        // The text has to be a number to its end: "9418" passes, "git" stops at its first letter,
        // and "70000" exceeds 65535. The empty text is tested apart because strtoul leaves end at
        // its terminator too.
        if (!*service || *end || port > 65535)
            return WSATYPE_NOT_FOUND;
    }
    addrinfo *record = static_cast<addrinfo *>(mem_alloc(sizeof(addrinfo)));
    sockaddr_in *address = static_cast<sockaddr_in *>(mem_alloc(sizeof(sockaddr_in)));
    memset(record, 0, sizeof(*record));
    memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<u_short>(port));
    // The host entry holds the address in network byte order already, so it is copied as it is,
    // while the port needs htons.
    memcpy(&address->sin_addr, host->h_addr_list[0], 4);
    record->ai_family = AF_INET;
    record->ai_socktype = hints ? hints->ai_socktype : 0;
    record->ai_protocol = protocol_for_type(record->ai_socktype);
    record->ai_addrlen = sizeof(sockaddr_in);
    record->ai_canonname = mem_dup_text(host->h_name ? host->h_name : node);
    record->ai_addr = reinterpret_cast<sockaddr *>(address);
    *list = record;
    return 0;
}

// Frees one record without following ai_next, which matches the single record that
// win_net_addr_info_fallback makes. A list from the system's resolver must not come here.
void win_net_free_addr_fallback(addrinfo *list)
{
    if (!list)
        return;
    free(list->ai_canonname);
    free(list->ai_addr);
    free(list);
}

// Fills the host first and then the service, each only when its buffer and size are given. A host
// failure returns before the service text is written.
int win_net_name_info_fallback(const sockaddr *address, int, char *host, DWORD host_size,
                               char *service, DWORD service_size, int flags)
{
    if (address->sa_family != AF_INET)
        return WSAEAFNOSUPPORT;
    const sockaddr_in *ipv4 = reinterpret_cast<const sockaddr_in *>(address);
    if (host && host_size) {
        hostent *found = nullptr;
        // With NI_NUMERICHOST the query is skipped and found stays null, so adding NI_NAMEREQD to
        // it ends in WSAHOST_NOT_FOUND.
        if (!(flags & NI_NUMERICHOST))
            found = gethostbyaddr(reinterpret_cast<const char *>(&ipv4->sin_addr), 4, AF_INET);
        if (found && found->h_name) {
            snprintf(host, host_size, "%s", found->h_name);
        } else {
            if (flags & NI_NAMEREQD)
                return WSAHOST_NOT_FOUND;
            snprintf(host, host_size, "%s", inet_ntoa(ipv4->sin_addr));
        }
    }
    if (!host && !service)
        return WSAHOST_NOT_FOUND;
    if (service && service_size) {
        servent *found = nullptr;
        // getservbyport takes the port in network byte order, as sin_port holds it; only the
        // printed number needs ntohs.
        if (!(flags & NI_NUMERICSERV))
            found = getservbyport(ipv4->sin_port, flags & NI_DGRAM ? "udp" : "tcp");
        if (found && found->s_name)
            snprintf(service, service_size, "%s", found->s_name);
        else
            snprintf(service, service_size, "%u", static_cast<unsigned>(ntohs(ipv4->sin_port)));
    }
    return 0;
}

// Copies the resolver's result into net_address records, so that the resolver's own list can be
// freed here; the caller frees the copy with win_net_free_addr_list. On failure the list is null
// and the return value is a socket library code, not an errno.
int win_net_addr_info(const char *node, const char *service, int family, int socket_type,
                      int want_canonical_name, net_address **list)
{
    net_startup();
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = system_family(family);
    hints.ai_socktype = system_type(socket_type);
    if (want_canonical_name)
        hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    *list = nullptr;
    int code = resolver.addr_info(node, service, &hints, &found);
    if (code)
        return code;
    // tail points at the link to fill next: the caller's list at first, then the next field of the
    // last record. This keeps the resolver's order without a special case for the first record.
    net_address **tail = list;
    for (addrinfo *at = found; at; at = at->ai_next) {
        if ((at->ai_family != AF_INET && at->ai_family != AF_INET6) ||
            at->ai_addrlen > sizeof(net_address::storage) ||
            (hints.ai_family != AF_UNSPEC && at->ai_family != hints.ai_family))
            continue;
        net_address *record = static_cast<net_address *>(mem_alloc(sizeof(net_address)));
        memset(record, 0, sizeof(*record));
        record->family = at->ai_family == AF_INET ? net_family_ipv4 : net_family_ipv6;
        // Whatever is not a datagram counts as a stream, also the type 0 that the fall-back gives
        // when none was asked for.
        record->socket_type = at->ai_socktype == SOCK_DGRAM ? net_datagram : net_stream;
        record->protocol = at->ai_protocol;
        record->length = static_cast<unsigned>(at->ai_addrlen);
        memcpy(record->storage, at->ai_addr, at->ai_addrlen);
        // tail equals list only until a first record is kept, so at most one record carries the
        // name.
        if (at->ai_canonname && tail == list)
            record->canonical_name = mem_dup_text(at->ai_canonname);
        *tail = record;
        tail = &record->next;
    }
    resolver.free_list(found);
    // A lookup of which no record was kept counts as a failure, so 0 promises at least one
    // address.
    return *list ? 0 : WSAEAFNOSUPPORT;
}

void win_net_free_addr_list(net_address *list)
{
    while (list) {
        net_address *next = list->next;
        free(list->canonical_name);
        free(list);
        list = next;
    }
}

int win_net_name_info(const net_address *address, char *host, size_t host_size, char *service,
                      size_t service_size, int flags)
{
    net_startup();
    int system_flags = (flags & net_numeric_host ? NI_NUMERICHOST : 0) |
                       (flags & net_name_required ? NI_NAMEREQD : 0) |
                       (flags & net_numeric_service ? NI_NUMERICSERV : 0) |
                       (address->socket_type == net_datagram ? NI_DGRAM : 0);
    // A null buffer is passed with size 0, whatever size the caller gave.
    return resolver.name_info(reinterpret_cast<const sockaddr *>(address->storage),
                              static_cast<socklen_t>(address->length), host,
                              host ? static_cast<DWORD>(host_size) : 0, service,
                              service ? static_cast<DWORD>(service_size) : 0, system_flags);
}

// The text sits in a static buffer that the next call overwrites.
const char *win_net_error_text(int code)
{
    static char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, text, sizeof(text),
                                  nullptr);
    // Trailing stops, spaces and line breaks go, so that the text fits inside a longer message:
    // "Bad.\r\n" shrinks from length 6 to 3. A code without a system text has length 0 and gets
    // the numbered text below.
    while (length && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                      text[length - 1] == ' ' || text[length - 1] == '.'))
        text[--length] = '\0';
    if (!length)
        snprintf(text, sizeof(text), "lookup error %d", code);
    return text;
}

int win_net_open_socket(int family, int socket_type, int protocol)
{
    net_startup();
    // The last argument leaves out WSA_FLAG_OVERLAPPED, which a plain socket() call would set; the
    // runtime's _read and _write need a handle without it.
    SOCKET made = WSASocketW(system_family(family), system_type(socket_type), protocol, nullptr,
                             0, 0);
    if (made == INVALID_SOCKET) {
        errno = errno_from_socket_error(WSAGetLastError());
        return -1;
    }
    // From here on the descriptor owns the socket, which is closed through it; only when the
    // wrapping fails does the socket have to be closed directly.
    int fd = _open_osfhandle(static_cast<intptr_t>(made), O_RDWR | O_BINARY);
    if (fd < 0) {
        // Saved because closing the socket and reporting may change errno before the caller reads
        // it.
        int saved = errno;
        closesocket(made);
        report_error("cannot use the socket as a descriptor: %s", strerror(saved));
        errno = saved;
        return -1;
    }
    return fd;
}

// A failed connect leaves the descriptor open, so the caller still has to close it.
int win_net_connect(int fd, const net_address *address)
{
    SOCKET socket = static_cast<SOCKET>(_get_osfhandle(fd));
    if (socket == INVALID_SOCKET) {
        errno = EBADF;
        return -1;
    }
    if (connect(socket, reinterpret_cast<const sockaddr *>(address->storage),
                static_cast<int>(address->length))) {
        errno = errno_from_socket_error(WSAGetLastError());
        return -1;
    }
    return 0;
}

namespace {

// The handle is only borrowed from the descriptor and must not be closed by the callers. errno is
// set here, so they can return -1 straight away.
SOCKET socket_of(int fd)
{
    SOCKET socket = static_cast<SOCKET>(_get_osfhandle(fd));
    if (socket == INVALID_SOCKET)
        errno = EBADF;
    return socket;
}

// Zeroing first leaves next and canonical_name null, so the record owns no memory. The length is
// cut to the room in storage before the copy.
void fill_address(net_address *address, const sockaddr_storage &storage, int length)
{
    memset(address, 0, sizeof(*address));
    address->family = storage.ss_family == AF_INET6 ? net_family_ipv6 : net_family_ipv4;
    address->socket_type = net_stream;
    size_t room = sizeof(address->storage);
    address->length = static_cast<unsigned>(static_cast<size_t>(length) < room ? length : room);
    memcpy(address->storage, &storage, address->length);
}

} // namespace

int win_net_bind(int fd, const net_address *address)
{
    SOCKET socket = socket_of(fd);
    if (socket == INVALID_SOCKET)
        return -1;
    if (bind(socket, reinterpret_cast<const sockaddr *>(address->storage),
             static_cast<int>(address->length))) {
        errno = errno_from_socket_error(WSAGetLastError());
        return -1;
    }
    return 0;
}

int win_net_listen(int fd, int backlog)
{
    SOCKET socket = socket_of(fd);
    if (socket == INVALID_SOCKET)
        return -1;
    if (listen(socket, backlog)) {
        errno = errno_from_socket_error(WSAGetLastError());
        return -1;
    }
    return 0;
}

// peer may be null, and it is written only once the new descriptor exists, so a failure leaves it
// untouched.
int win_net_accept(int fd, net_address *peer)
{
    SOCKET socket = socket_of(fd);
    if (socket == INVALID_SOCKET)
        return -1;
    sockaddr_storage storage;
    int length = sizeof(storage);
    SOCKET made = accept(socket, reinterpret_cast<sockaddr *>(&storage), &length);
    if (made == INVALID_SOCKET) {
        errno = errno_from_socket_error(WSAGetLastError());
        return -1;
    }
    int result = _open_osfhandle(static_cast<intptr_t>(made), O_RDWR | O_BINARY);
    if (result < 0) {
        int saved = errno;
        closesocket(made);
        errno = saved;
        return -1;
    }
    if (peer)
        fill_address(peer, storage, length);
    return result;
}

// After a bind to port 0 this tells the port that the system chose.
int win_net_local_address(int fd, net_address *address)
{
    SOCKET socket = socket_of(fd);
    if (socket == INVALID_SOCKET)
        return -1;
    sockaddr_storage storage;
    int length = sizeof(storage);
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&storage), &length)) {
        errno = errno_from_socket_error(WSAGetLastError());
        return -1;
    }
    fill_address(address, storage, length);
    return 0;
}

// Windows takes these limits as a DWORD of milliseconds, where 0 means no limit. If the second
// call fails, the receive limit already set stays in force.
int win_net_set_timeouts(int fd, int milliseconds)
{
    SOCKET socket = socket_of(fd);
    if (socket == INVALID_SOCKET)
        return -1;
    DWORD limit = static_cast<DWORD>(milliseconds);
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&limit),
                   sizeof(limit)) ||
        setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&limit),
                   sizeof(limit))) {
        errno = errno_from_socket_error(WSAGetLastError());
        return -1;
    }
    return 0;
}

// Gives 1 when a read would not block, 0 when the time runs out and -1 on an error. A closed peer
// counts as readable, as does a connection waiting on a listening socket.
int win_net_wait_readable(int fd, int milliseconds)
{
    SOCKET socket = socket_of(fd);
    if (socket == INVALID_SOCKET)
        return -1;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval limit;
    // 2500 milliseconds become 2 seconds and 500000 microseconds.
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    int result = select(0, &readable, nullptr, nullptr, &limit);
    if (result == SOCKET_ERROR) {
        errno = errno_from_socket_error(WSAGetLastError());
        return -1;
    }
    return result > 0 ? 1 : 0;
}

// Ends both directions of the connection but keeps the descriptor, which still has to be closed.
int win_net_shutdown(int fd)
{
    SOCKET socket = socket_of(fd);
    if (socket == INVALID_SOCKET)
        return -1;
    if (shutdown(socket, SD_BOTH)) {
        errno = errno_from_socket_error(WSAGetLastError());
        return -1;
    }
    return 0;
}
