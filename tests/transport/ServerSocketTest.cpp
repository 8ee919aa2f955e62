// SPDX-License-Identifier: MIT
// The listening socket on real sockets: binding, accepting peers into ready
// TMySock objects, and the failures it shows in message boxes.
#include "zorvel/transport/ServerSocket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Loopback.h"
#include "Proxies.h"
#include "TestSupport.h"
#include "zorvel/platform/MessageBox.h"

namespace zorvel {
namespace {

using test::RunUntil;

class ServerSocketTest : public ::testing::Test {
protected:
    TEventLoop loop;
    std::unique_ptr<TSrvSock> srv = std::make_unique<TSrvSock>(loop);
    std::vector<std::unique_ptr<TMySock>> accepted;
    std::vector<std::string> boxes; // "caption: text"
    TMessageBoxHook previous;

    void SetUp() override {
        previous = SetMessageBoxHook([this](const std::string& caption, const std::string& text) {
            boxes.push_back(caption + ": " + text);
        });
        srv->OnAccept = [this](TObject* sender, std::unique_ptr<TMySock> sock) {
            EXPECT_EQ(sender, srv.get());
            accepted.push_back(std::move(sock));
        };
    }
    void TearDown() override { SetMessageBoxHook(previous); }

    uint16_t ListenSomewhere() {
        uint16_t port = test::FreeLoopbackPort();
        EXPECT_TRUE(srv->Listen(port));
        return port;
    }
};

// A socket bound to port on addr, listening.
int OccupyPort(uint32_t addr, uint16_t port, bool reuse) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr);
    a.sin_port = htons(port);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 5), 0);
    return fd;
}

TEST_F(ServerSocketTest, PortAlreadyListenedOnCannotBeBound) {
    // Whether the other listener is on one address or all, and whether it
    // allows address reuse, the port is taken.
    for (auto [addr, reuse] : {std::pair{INADDR_LOOPBACK, false}, std::pair{INADDR_LOOPBACK, true},
                               std::pair{INADDR_ANY, false}, std::pair{INADDR_ANY, true}}) {
        SCOPED_TRACE(testing::Message() << "addr " << addr << " reuse " << reuse);
        boxes.clear();
        uint16_t port = test::FreeLoopbackPort();
        int other = OccupyPort(addr, port, reuse);
        EXPECT_FALSE(srv->Listen(port));
        EXPECT_EQ(srv->Port, 0);
        EXPECT_FALSE(srv->Listening());
        EXPECT_EQ(boxes, std::vector<std::string>{"Error: Could not bind server"});
        close(other);
    }
}

TEST_F(ServerSocketTest, StopListeningTwiceGivesTrueThenFalse) {
    EXPECT_FALSE(srv->StopListening());
    uint16_t port = ListenSomewhere();
    EXPECT_EQ(srv->Port, port);
    EXPECT_TRUE(srv->StopListening());
    EXPECT_FALSE(srv->StopListening());
    EXPECT_EQ(srv->Port, port);
    test::TRawConn peer;
    EXPECT_FALSE(peer.Connect(port));
    // The port is free again at once, for this listener or another.
    EXPECT_TRUE(srv->Listen(port));
    EXPECT_TRUE(boxes.empty());
}

// The direct connection control listens on the same port from one login to
// the next, while connections it closed itself still linger in TIME_WAIT.
TEST_F(ServerSocketTest, PortCanBeListenedOnAgainWhileClosedConnectionsLinger) {
    uint16_t port = ListenSomewhere();
    test::TRawConn peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(RunUntil(loop, [&] { return accepted.size() == 1; }));
    accepted[0]->Disconnect(); // our side closes first and keeps the TIME_WAIT
    ASSERT_TRUE(RunUntil(loop, [&] { return !peer.Poll(); }));
    peer.Close();
    EXPECT_TRUE(srv->StopListening());
    EXPECT_TRUE(srv->Listen(port));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ServerSocketTest, PortZeroListensOnAPortTheSystemChose) {
    ASSERT_TRUE(srv->Listen(0));
    EXPECT_NE(srv->Port, 0);
    test::TRawConn peer;
    EXPECT_TRUE(peer.Connect(srv->Port));
    ASSERT_TRUE(RunUntil(loop, [&] { return accepted.size() == 1; }));
}

TEST_F(ServerSocketTest, ListenAgainReleasesThePreviousPort) {
    uint16_t first = ListenSomewhere();
    uint16_t second = ListenSomewhere();
    EXPECT_EQ(srv->Port, second);
    test::TRawConn peer;
    EXPECT_FALSE(peer.Connect(first));
    EXPECT_TRUE(peer.Connect(second));
}

TEST_F(ServerSocketTest, TwoPeersAtOnceGiveTwoDistinctSockets) {
    uint16_t port = ListenSomewhere();
    test::TRawConn a, b;
    ASSERT_TRUE(a.Connect(port));
    ASSERT_TRUE(b.Connect(port));
    ASSERT_TRUE(RunUntil(loop, [&] { return accepted.size() == 2; }));
    EXPECT_NE(accepted[0].get(), accepted[1].get());
    EXPECT_NE(accepted[0]->Sock().Socket(), accepted[1]->Sock().Socket());
    for (const auto& s : accepted) {
        EXPECT_TRUE(s->Connected());
        EXPECT_EQ(s->ProxyType, P_NONE);
        EXPECT_TRUE(test::NoDelay(s->Sock().Socket()));
    }
    EXPECT_TRUE(boxes.empty());
}

// A peer that speaks first: its bytes reach the new socket only once the
// owner has had OnAccept to attach its handlers, and the socket can answer
// from inside OnAccept.
TEST_F(ServerSocketTest, DataSentAtOnceArrivesAfterOnAcceptReturned) {
    uint16_t port = ListenSomewhere();
    std::vector<std::string> order;
    std::string data;
    srv->OnAccept = [&](TObject*, std::unique_ptr<TMySock> sock) {
        order.push_back("accept");
        sock->OnConnected = [&](TObject*) { order.push_back("connected"); };
        sock->OnReceive = [&](TObject*, int, const void* buf, uint32_t len) {
            order.push_back("data");
            data.append(static_cast<const char*>(buf), len);
        };
        sock->Send("hi", 2);
        accepted.push_back(std::move(sock));
        order.push_back("accept returns");
    };
    test::TRawConn peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(peer.Send("hello"));
    ASSERT_TRUE(RunUntil(loop, [&] { return data == "hello"; }));
    EXPECT_EQ(order[0], "accept");
    EXPECT_EQ(order[1], "accept returns");
    EXPECT_EQ(std::count(order.begin(), order.end(), "connected"), 0)
        << "an accepted socket starts established, without OnConnected";
    ASSERT_TRUE(RunUntil(loop, [&] {
        peer.Poll();
        return peer.Received() == "hi";
    }));
}

TEST_F(ServerSocketTest, AcceptedConnectionsOutliveTheListener) {
    uint16_t port = ListenSomewhere();
    test::TRawConn peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(RunUntil(loop, [&] { return accepted.size() == 1; }));
    srv.reset();
    std::string data;
    accepted[0]->OnReceive = [&](TObject*, int, const void* buf, uint32_t len) {
        data.append(static_cast<const char*>(buf), len);
    };
    peer.Send("still here");
    ASSERT_TRUE(RunUntil(loop, [&] { return data == "still here"; }));
}

TEST_F(ServerSocketTest, OnAcceptMayDestroyTheListener) {
    uint16_t port = ListenSomewhere();
    srv->OnAccept = [&](TObject*, std::unique_ptr<TMySock> sock) {
        accepted.push_back(std::move(sock));
        srv.reset();
    };
    test::TRawConn a, b;
    ASSERT_TRUE(a.Connect(port));
    ASSERT_TRUE(b.Connect(port));
    ASSERT_TRUE(RunUntil(loop, [&] { return srv == nullptr; }));
    test::Drain(loop);
    EXPECT_EQ(accepted.size(), 1u);
}

// With no descriptor left for this process, socket() and accept() fail.
class FdLimit {
public:
    FdLimit() {
        getrlimit(RLIMIT_NOFILE, &FSaved);
        int next = dup(0); // the lowest free descriptor
        close(next);
        rlimit low = FSaved;
        low.rlim_cur = static_cast<rlim_t>(next);
        setrlimit(RLIMIT_NOFILE, &low);
    }
    ~FdLimit() { Restore(); }
    void Restore() { setrlimit(RLIMIT_NOFILE, &FSaved); }

private:
    rlimit FSaved{};
};

TEST_F(ServerSocketTest, SocketThatCannotBeCreatedIsShown) {
    uint16_t port = test::FreeLoopbackPort();
    {
        FdLimit limit;
        EXPECT_FALSE(srv->Listen(port));
    }
    EXPECT_EQ(srv->Port, 0);
    EXPECT_EQ(boxes, std::vector<std::string>{"Error: Could not create server socket()"});
}

} // namespace
} // namespace zorvel
