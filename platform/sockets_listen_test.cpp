// Tests of the listening side of the platform's sockets, through the
// platform calls only: a service bound to a free loopback port learns the
// port, accepts a connection with the peer's address, waits for input with
// a time-out, and exchanges bytes as descriptors.
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(PlatformSockets, ListenAcceptAndWaitWithTimeOut)
{
    net_address *addresses = nullptr;
    ASSERT_EQ(win_net_addr_info("127.0.0.1", "0", net_family_ipv4, net_stream, 0, &addresses), 0);
    int listener = win_net_open_socket(addresses->family, addresses->socket_type,
                                       addresses->protocol);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(win_net_bind(listener, addresses), 0);
    ASSERT_EQ(win_net_listen(listener, 4), 0);
    win_net_free_addr_list(addresses);

    net_address bound;
    ASSERT_EQ(win_net_local_address(listener, &bound), 0);
    char host[64], port[16];
    ASSERT_EQ(win_net_name_info(&bound, host, sizeof host, port, sizeof port,
                                net_numeric_host | net_numeric_service),
              0);
    EXPECT_STREQ(host, "127.0.0.1");
    ASSERT_NE(strcmp(port, "0"), 0);

    net_address *target = nullptr;
    ASSERT_EQ(win_net_addr_info("127.0.0.1", port, net_family_ipv4, net_stream, 0, &target), 0);
    int client = win_net_open_socket(target->family, target->socket_type, target->protocol);
    ASSERT_GE(client, 0);
    ASSERT_EQ(win_net_connect(client, target), 0);
    win_net_free_addr_list(target);

    net_address peer;
    int served = win_net_accept(listener, &peer);
    ASSERT_GE(served, 0);
    char peer_host[64];
    ASSERT_EQ(win_net_name_info(&peer, peer_host, sizeof peer_host, nullptr, 0, net_numeric_host),
              0);
    EXPECT_STREQ(peer_host, "127.0.0.1");

    // Nothing sent yet: the wait ends by its time-out.
    EXPECT_EQ(win_net_wait_readable(served, 50), 0);
    ASSERT_EQ(write(client, "ping", 4), 4);
    EXPECT_EQ(win_net_wait_readable(served, 5000), 1);
    char buffer[8] = {};
    ASSERT_EQ(read(served, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "ping");

    // Time-outs can be set; a peer that has gone ends the wait, and a read
    // then gives the end.
    ASSERT_EQ(win_net_set_timeouts(served, 100), 0);
    compat_close_descriptor(client);
    EXPECT_EQ(win_net_wait_readable(served, 5000), 1);
    EXPECT_EQ(read(served, buffer, sizeof buffer), 0);
    compat_close_descriptor(served);
    compat_close_descriptor(listener);
}

} // namespace
