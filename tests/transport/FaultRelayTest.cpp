// SPDX-License-Identifier: MIT
// The fault-injecting relay that the client's login tests stand in front of
// the test server: exact cut points in each direction, close against reset,
// stalls and splits, checked with plain sockets on both sides.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "FaultRelay.h"
#include "Proxies.h"
#include "TestSupport.h"

namespace zorvel::test {
namespace {

using TDir = TFaultRelay::TDir;
using TCut = TFaultRelay::TCut;

// How a side's reading ended.
enum class TEnd { Open, Closed, Reset };

struct TSide {
    std::string In;
    TEnd End = TEnd::Open;
};

// Reads fd until it ends or, when want is not 0, until want bytes are in.
TSide ReadSide(int fd, size_t want, int budgetMs = 5000) {
    TSide side;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    while (MsLeft(deadline) > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, MsLeft(deadline)) <= 0) break;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            side.In.append(buf, static_cast<size_t>(n));
            if (want != 0 && side.In.size() >= want) return side;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        side.End = n == 0 ? TEnd::Closed : TEnd::Reset;
        return side;
    }
    EXPECT_GE(side.In.size(), want) << "neither ended nor brought enough";
    return side;
}

class FaultRelayTest : public ::testing::Test {
protected:
    void Connect(const TFaultRelay::TPlan& plan) {
        Relay.SetTarget(Server.Port());
        Relay.SetPlan(plan);
        ASSERT_TRUE(Client.Connect(Relay.Port()));
        ASSERT_TRUE(RunUntilAccepted());
    }
    bool RunUntilAccepted() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (MsLeft(deadline) > 0) {
            TRawConn c = Server.TryAccept();
            if (c.Open()) {
                Peer = std::move(c);
                return true;
            }
            poll(nullptr, 0, 1);
        }
        return false;
    }

    TRawListener Server;
    TFaultRelay Relay;
    TRawConn Client;
    TRawConn Peer; // the server's side
    const std::string Bytes = std::string(3000, 'x') + "end";
};

TEST_F(FaultRelayTest, CutsAfterExactlyNBytesInEitherDirection) {
    struct {
        TDir Dir;
        size_t After;
        TCut How;
    } const cases[] = {
        {TDir::ToServer, 1, TCut::Close}, {TDir::ToServer, 1000, TCut::Reset},
        {TDir::ToClient, 7, TCut::Close}, {TDir::ToClient, 2999, TCut::Reset},
        {TDir::ToServer, 0, TCut::Close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Dir) + " " + std::to_string(c.After));
        TFaultRelay::TPlan plan;
        plan.CutAfter = c.After;
        plan.CutDir = c.Dir;
        plan.How = c.How;
        Connect(plan);
        TRawConn& sender = c.Dir == TDir::ToServer ? Client : Peer;
        TRawConn& receiver = c.Dir == TDir::ToServer ? Peer : Client;
        sender.Send(Bytes); // may fail once the relay cut
        TSide got = ReadSide(receiver.Fd(), 0);
        EXPECT_EQ(got.In, Bytes.substr(0, c.After));
        EXPECT_EQ(got.End, c.How == TCut::Reset && c.After != 0 ? TEnd::Reset : TEnd::Closed);
        // The other side is ended too.
        EXPECT_NE(ReadSide(sender.Fd(), 0).End, TEnd::Open);
    }
}

TEST_F(FaultRelayTest, StallKeepsTheConnectionAndTheOtherDirection) {
    TFaultRelay::TPlan plan;
    plan.CutAfter = 5;
    plan.CutDir = TDir::ToClient;
    plan.How = TCut::Stall;
    Connect(plan);
    ASSERT_TRUE(Peer.Send(Bytes));
    EXPECT_EQ(ReadSide(Client.Fd(), 5).In, Bytes.substr(0, 5));
    // The relay handles one connection's bytes in the order they came: by
    // the time these went through, the rest of Bytes had been dropped.
    ASSERT_TRUE(Client.Send("still"));
    EXPECT_EQ(ReadSide(Peer.Fd(), 5).In, "still");
    EXPECT_TRUE(Client.Poll());
    EXPECT_EQ(Client.Received(), "");
}

TEST_F(FaultRelayTest, SplitLeavesBothDirectionsExactAndRecordsThem) {
    TFaultRelay::TPlan plan;
    plan.MaxPiece = 7;
    plan.Record = true;
    Connect(plan);
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    all += Bytes;
    ASSERT_TRUE(Client.Send(all));
    ASSERT_TRUE(Peer.Send(all + all));
    EXPECT_EQ(ReadSide(Peer.Fd(), all.size(), 1000).In, all);
    EXPECT_EQ(ReadSide(Client.Fd(), 2 * all.size(), 1000).In, all + all);
    EXPECT_EQ(Relay.Recorded(0, TDir::ToServer), all);
    EXPECT_EQ(Relay.Recorded(0, TDir::ToClient), all + all);
    EXPECT_EQ(Relay.Accepted(), 1);
}

} // namespace
} // namespace zorvel::test
