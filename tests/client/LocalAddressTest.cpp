// SPDX-License-Identifier: MIT
// The server connection leaves from LocalAddress: what lets many clients of
// one machine reach one server beyond one address's ports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Loopback.h"
#include "TestSupport.h"
#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"

namespace zorvel {
namespace {

struct TLocalCase {
    const char* Name;
    const char* LocalAddress;
    const char* Seen; // the peer address the server sees; null: the connect fails
};

class LocalAddressTest : public ::testing::TestWithParam<TLocalCase> {};

// Takes the login no further than the TCP connection: the listener accepts but sends nothing, so
// LocalAddress alone decides how a row ends.
TEST_P(LocalAddressTest, ServerSeesTheBoundAddressOrTheLoginFails) {
    const TLocalCase& c = GetParam();
    TEventLoop loop;
    const int listener = test::ListenLoopback();
    ASSERT_GE(listener, 0);
    TICQClient client(nullptr, loop);
    client.ICQServer = "127.0.0.1";
    client.ICQPort = test::BoundPort(listener);
    client.UIN = 1001;
    client.Password = "pw";
    client.DisableDirectConnections = true;
    client.LocalAddress = c.LocalAddress;
    std::vector<std::string> events;
    client.OnError = [&](TObject*, TErrorType type, const std::string& msg) {
        events.push_back("Error:" + std::to_string(type) + ":" + msg);
    };
    client.OnConnectionFailed = [&](TObject*) { events.push_back("ConnectionFailed"); };
    client.Login(0);

    if (c.Seen) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = -1;
        // The loop has to run for the client to get on with its connect, so the accept is tried
        // again at each check until it yields a socket.
        ASSERT_TRUE(test::RunUntil(loop, [&] {
            fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
            return fd >= 0;
        }));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        EXPECT_EQ(std::string(text), c.Seen);
        // Binding must not cost an error on the way, so no event may have come by now.
        EXPECT_TRUE(events.empty());
        close(fd);
    } else {
        ASSERT_TRUE(test::RunUntil(loop, [&] { return !events.empty(); }));
        // The wait ends at the first event. Draining the loop brings in what follows it, so the
        // comparison also catches a failure that is reported twice.
        test::Drain(loop);
        EXPECT_EQ(events, (std::vector<std::string>{"Error:0:connect() returned SOCKET_ERROR",
                                                     "ConnectionFailed"}));
        EXPECT_FALSE(client.Net().Connected());
    }
    close(listener);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, LocalAddressTest,
    ::testing::Values(TLocalCase{"None", "", "127.0.0.1"},
                      TLocalCase{"SecondLoopback", "127.0.0.2", "127.0.0.2"},
                      TLocalCase{"FarLoopback", "127.3.2.1", "127.3.2.1"},
                      TLocalCase{"NotAnAddress", "localhost", nullptr},
                      TLocalCase{"Broadcast", "255.255.255.255", nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace zorvel
