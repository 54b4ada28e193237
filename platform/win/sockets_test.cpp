// Tests of sockets on Windows: a connection made through the descriptor
// wrapper carries bytes both ways with the ordinary descriptor calls, the
// lookups give what a connection needs, and the IPv4 fall-backs behave like
// the system's functions they replace.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <io.h>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win/sockets.h"

namespace {

// A listening socket on the loopback address, made with the socket
// library directly.
struct listener {
    // Calls the socket library without starting it, so it has to be made after the fixture's SetUp
    // has run.
    SOCKET socket = INVALID_SOCKET;
    // Stays 0 when a step of the constructor fails; a test can check it, since a constructor
    // returns no result.
    unsigned short port = 0;

    listener()
    {
        socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address;
        memset(&address, 0, sizeof(address));
        // The port is left at 0, which makes the system choose a free one; getsockname below then
        // reads the choice back into address.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        if (bind(socket, reinterpret_cast<sockaddr *>(&address), length) ||
            listen(socket, 1) ||
            getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length))
            return;
        port = ntohs(address.sin_port);
    }
    ~listener() { closesocket(socket); }
};

// Asserting 1 also fixes which resolver is under test: win_net_addr_info goes through the system's
// functions here, and the fall-backs are reached only by calling them by name.
class WinSockets : public ::testing::Test {
protected:
    // The socket library is started by the layer's first call.
    void SetUp() override { ASSERT_EQ(win_net_uses_system_resolver(), 1); }
};

TEST_F(WinSockets, ConnectionReadsAndWritesAsADescriptor)
{
    listener server;
    ASSERT_NE(server.port, 0);
    net_address *list = nullptr;
    std::string port = std::to_string(server.port);
    ASSERT_EQ(win_net_addr_info("127.0.0.1", port.c_str(), net_family_ipv4, net_stream, 0, &list),
              0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->family, net_family_ipv4);
    int fd = win_net_open_socket(list->family, list->socket_type, list->protocol);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(win_net_connect(fd, list), 0) << errno;
    // One thread is enough for both ends: the system completes the connection from the listening
    // queue, so connect returns before accept is called.
    SOCKET peer = accept(server.socket, nullptr, nullptr);
    ASSERT_NE(peer, INVALID_SOCKET);

    EXPECT_EQ(_write(fd, "0009want\n", 9), 9);
    char got[32] = {};
    int received = 0;
    // A stream may hand over the 9 bytes in pieces, so reading goes on until all have come. The
    // size passed leaves out the last byte of got, at first 31 of 32, which keeps the text
    // terminated.
    while (received < 9) {
        int n = recv(peer, got + received, sizeof(got) - 1 - received, 0);
        ASSERT_GT(n, 0);
        received += n;
    }
    EXPECT_STREQ(got, "0009want\n");

    ASSERT_EQ(send(peer, "0000", 4, 0), 4);
    // Closing the peer after its 4 bytes is what ends the read loop below: _read first gives the
    // data and then 0.
    closesocket(peer);
    std::string back;
    char buffer[16];
    int n;
    while ((n = _read(fd, buffer, sizeof(buffer))) > 0)
        back.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(n, 0) << "the peer's close reads as the end";
    EXPECT_EQ(back, "0000");

    char host[64], service[16];
    // The same record that served the connection is turned back into text; both numeric flags keep
    // the result free of the machine's name tables.
    EXPECT_EQ(win_net_name_info(list, host, sizeof(host), service, sizeof(service),
                                net_numeric_host | net_numeric_service),
              0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(service, port);
    EXPECT_EQ(compat_close_descriptor(fd), 0);
    win_net_free_addr_list(list);
}

TEST_F(WinSockets, ConnectionToAClosedPortIsRefused)
{
    unsigned short port;
    {
        // The listener lives only in this block. Its destructor closes the socket, which leaves a
        // port number that was free a moment ago and has no listener.
        listener gone;
        port = gone.port;
    }
    net_address *list = nullptr;
    ASSERT_EQ(win_net_addr_info("127.0.0.1", std::to_string(port).c_str(), net_family_ipv4,
                                net_stream, 0, &list),
              0);
    int fd = win_net_open_socket(list->family, list->socket_type, list->protocol);
    ASSERT_GE(fd, 0);
    // Cleared so that the value checked below has to come from the failed connect.
    errno = 0;
    EXPECT_EQ(win_net_connect(fd, list), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    // The runtime has no text for the number; the program's own says it.
    EXPECT_STREQ(strerror(errno), "Connection refused");
    EXPECT_STREQ(strerror(ENOENT), "No such file or directory");
    compat_close_descriptor(fd);
    win_net_free_addr_list(list);
}

// The official name of the local host differs between machines, so the test asks only that it is
// not empty.
TEST_F(WinSockets, HostByNameGivesTheOfficialName)
{
    for (const char *name : {"localhost", "127.0.0.1"}) {
        const host_record *found = win_net_host_by_name(name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_STRNE(found->official_name, "") << name;
    }
}

TEST_F(WinSockets, FallbackAddressLookup)
{
    // The hinted type comes back unchanged and decides the protocol; type 0 gives protocol 0.
    struct {
        int type, protocol;
    } cases[] = {{SOCK_STREAM, IPPROTO_TCP}, {SOCK_DGRAM, IPPROTO_UDP}, {0, 0}};
    for (const auto &c : cases) {
        addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        hints.ai_socktype = c.type;
        addrinfo *list = nullptr;
        // A dotted address needs no name server, so the result does not depend on the network.
        ASSERT_EQ(win_net_addr_info_fallback("127.0.0.1", "9418", &hints, &list), 0);
        EXPECT_EQ(list->ai_family, AF_INET);
        EXPECT_EQ(list->ai_socktype, c.type);
        EXPECT_EQ(list->ai_protocol, c.protocol);
        ASSERT_EQ(list->ai_addrlen, sizeof(sockaddr_in));
        const sockaddr_in *address = reinterpret_cast<const sockaddr_in *>(list->ai_addr);
        EXPECT_EQ(ntohs(address->sin_port), 9418);
        EXPECT_EQ(ntohl(address->sin_addr.s_addr), INADDR_LOOPBACK);
        EXPECT_EQ(list->ai_next, nullptr);
        win_net_free_addr_fallback(list);
    }
    addrinfo *list = nullptr;
    // "git" is not a decimal port, so the fall-back refuses it although the node is good. The null
    // list shows that nothing was handed out that would need freeing.
    EXPECT_NE(win_net_addr_info_fallback("127.0.0.1", "git", nullptr, &list), 0);
    EXPECT_EQ(list, nullptr);
}

TEST_F(WinSockets, FallbackNameLookup)
{
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(9418);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const sockaddr *plain = reinterpret_cast<const sockaddr *>(&address);
    char host[64], service[16];

    EXPECT_EQ(win_net_name_info_fallback(plain, sizeof(address), host, sizeof(host), service,
                                         sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV),
              0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(service, "9418");

    // The first case asks for a name while forbidding the query that could find one; the second
    // gives neither buffer, though the sizes passed are not 0.
    struct {
        int flags;
        bool with_host, with_service;
        int result;
    } failures[] = {
        {NI_NUMERICHOST | NI_NAMEREQD, true, false, WSAHOST_NOT_FOUND},
        {0, false, false, WSAHOST_NOT_FOUND},
    };
    for (const auto &c : failures)
        EXPECT_EQ(win_net_name_info_fallback(plain, sizeof(address), c.with_host ? host : nullptr,
                                             sizeof(host), c.with_service ? service : nullptr,
                                             sizeof(service), c.flags),
                  c.result)
            << c.flags;

    sockaddr_in6 ipv6;
    memset(&ipv6, 0, sizeof(ipv6));
    ipv6.sin6_family = AF_INET6;
    // The family is checked before the buffers are used, so even a numeric request for an IPv6
    // address is refused.
    EXPECT_EQ(win_net_name_info_fallback(reinterpret_cast<const sockaddr *>(&ipv6), sizeof(ipv6),
                                         host, sizeof(host), nullptr, 0, NI_NUMERICHOST),
              WSAEAFNOSUPPORT);
}

} // namespace
