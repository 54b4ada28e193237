// Tests of sockets on POSIX: a connection made through the platform calls
// carries bytes both ways as a descriptor, and the lookups give the
// numeric texts of the address.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// Runs both ends of a loopback connection in one thread: plain system calls make the listener, and
// the platform calls look up its address and connect to it. Nine bytes go from client to peer, and
// the peer's close must then read as end of stream. The same record is used again once the
// listener is closed, so the list is freed only after that second connect.
TEST(PosixSockets, ConnectionReadsAndWritesAsADescriptor)
{
    int server = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(listen(server, 1), 0);
    // The zeroed sin_port asked bind for any free port; only now can the chosen number be read
    // back.
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr *>(&address), &length), 0);
    std::string port = std::to_string(ntohs(address.sin_port));

    net_address *list = nullptr;
    ASSERT_EQ(win_net_addr_info("127.0.0.1", port.c_str(), net_family_ipv4, net_stream, 0, &list),
              0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->family, net_family_ipv4);
    EXPECT_EQ(list->socket_type, net_stream);
    int fd = win_net_open_socket(list->family, list->socket_type, list->protocol);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(win_net_connect(fd, list), 0) << strerror(errno);
    // The connect above has already completed through the listen backlog, so one thread can do
    // both steps without blocking itself.
    int peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(write(fd, "0009want\n", 9), 9);
    // Zeroed and longer than the nine bytes read, so the text stays terminated for the comparison.
    char got[16] = {};
    EXPECT_EQ(read(peer, got, 9), 9);
    EXPECT_STREQ(got, "0009want\n");
    close(peer);
    EXPECT_EQ(read(fd, got, sizeof(got)), 0);

    char host[64], service[16];
    EXPECT_EQ(win_net_name_info(list, host, sizeof(host), service, sizeof(service),
                                net_numeric_host | net_numeric_service),
              0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(service, port);
    compat_close_descriptor(fd);
    close(server);

    // The listener is gone: the same address now refuses.
    fd = win_net_open_socket(list->family, list->socket_type, list->protocol);
    // Cleared so that an error left by an earlier call cannot pass for the refusal.
    errno = 0;
    EXPECT_EQ(win_net_connect(fd, list), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    compat_close_descriptor(fd);
    win_net_free_addr_list(list);

    // The service name is neither a number nor a known service, so the lookup fails and leaves no
    // list to free.
    EXPECT_NE(win_net_addr_info("127.0.0.1", "no-such-service-name", net_family_ipv4, net_stream,
                                0, &list),
              0);
    EXPECT_NE(win_net_error_text(EAI_SERVICE), nullptr);
}

} // namespace
