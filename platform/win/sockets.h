// The start of the socket library, and the IPv4-only address lookups that
// stand in for the system's resolver functions where the socket library
// lacks them, for the socket layer, the host-name queries and the tests.
//
// They take and give the socket library's own records (addrinfo, sockaddr)
// and its error codes; requires winsock2.h and ws2tcpip.h before this file.
#pragma once

// One IPv4 record for node (looked up by host name) and service (a decimal
// port; null: 0). 0, or the socket library's last error.
int win_net_addr_info_fallback(const char *node, const char *service, const addrinfo *hints,
                               addrinfo **list);
void win_net_free_addr_fallback(addrinfo *list);
// Host and service texts of an IPv4 address by the socket library's
// older queries; WSAEAFNOSUPPORT for another family, WSAHOST_NOT_FOUND when
// a name is required and none is found or when neither buffer is given.
int win_net_name_info_fallback(const sockaddr *address, int length, char *host, DWORD host_size,
                               char *service, DWORD service_size, int flags);
// Starts Windows Sockets 2.2 and finds the resolver functions, once per
// process (until the exit clean-up); a failure to start is fatal.
void win_net_startup();
// 1 while the system's resolver functions are in use, 0 while the
// fall-backs are.
int win_net_uses_system_resolver();
