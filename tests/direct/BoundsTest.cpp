// SPDX-License-Identifier: MIT
// What a server or a stranger can make the control hold: outgoing connections
// bounded in number and time, accepted ones that never say who they are
// shared fairly between addresses, and a listener only where one is reachable.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DirectFixture.h"
#include "Loopback.h"

namespace zorvel::test {
namespace {

// A connection to 127.0.0.1:Port that comes from 127.0.0.Source.
int ConnectFrom(uint8_t Source, uint16_t Port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000000u | Source);
    sockaddr_in to = LoopbackAddress(Port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

size_t Outgoing(const TDirectControl& c) {
    size_t n = 0;
    for (const auto& client : c.Clients()) n += !client->Incoming();
    return n;
}

// A listener that never accepts: connections to it connect and then hear
// nothing, as a server's victim (or a dead address) would answer.
TEST_F(DirectTest, OutgoingConnectionsAreBoundedInNumberAndTime) {
    TRawListener silent;
    const uint32_t first = 5000;
    const int contacts = 20;
    for (int i = 0; i < contacts; ++i) {
        Control->AddPeerInfo(first + i, 1, Loopback(), Loopback(), silent.Port());
        Control->ConnectPeer(first + i);
        Control->ConnectPeer(first + i); // one per UIN, waiting or not
    }
    Drain(Loop);
    struct Step {
        uint64_t ElapseMs;
        size_t UnderWay;
        size_t Waiting;
    };
    const uint32_t limit = TDirectControl::OutgoingTimeMs;
    const Step steps[] = {
        {0, 8, 12},
        {limit - 1, 8, 12},
        {1, 8, 4},         // the first eight ended; the next eight started
        {limit, 4, 0},     // the last four started
        {limit, 0, 0},
    };
    for (const Step& s : steps) {
        Clock.Elapse(s.ElapseMs);
        EXPECT_EQ(Outgoing(*Control), s.UnderWay) << "at " << Clock.NowMs();
        EXPECT_EQ(Control->WaitingOutgoing(), s.Waiting) << "at " << Clock.NowMs();
    }
    TakeEvents();
}

// A contact whose handshake completes frees its place at once.
TEST_F(DirectTest, VerifiedOutgoingConnectionFreesItsPlace) {
    TDirectControl peer(PeerUIN, Loop, 0);
    peer.AddPeerInfo(OwnUIN, PeerCookie, Loopback(), Loopback(), Control->Port());
    Control->AddPeerInfo(PeerUIN, PeerCookie, Loopback(), Loopback(), peer.Port());
    TRawListener silent;
    Control->ConnectPeer(PeerUIN);
    for (uint32_t i = 0; i < TDirectControl::MaxOutgoing; ++i) {
        Control->AddPeerInfo(7000 + i, 1, Loopback(), Loopback(), silent.Port());
        Control->ConnectPeer(7000 + i);
    }
    EXPECT_EQ(Control->WaitingOutgoing(), 1u);
    ASSERT_TRUE(RunUntil(Loop, [&] { return Control->WaitingOutgoing() == 0; }));
    EXPECT_TRUE(Control->Clients()[0]->Verified());
    EXPECT_EQ(Outgoing(*Control), TDirectControl::MaxOutgoing + 1);
    TakeEvents();
}

// Thirty-two silent connections from one address, then a real peer from the
// same address: it passes its handshake at once, without waiting for the
// silent ones to time out.
TEST_F(DirectTest, RealPeerGetsThroughSilentOnesFromItsAddress) {
    Control->OnPktDump = nullptr;
    std::vector<TRawConn> silent(TDirectControl::MaxUnverified);
    for (TRawConn& c : silent) {
        ASSERT_TRUE(c.Connect(Control->Port()));
        Drain(Loop);
    }
    TDirectControl peer(PeerUIN, Loop, 0);
    peer.AddPeerInfo(OwnUIN, PeerCookie, Loopback(), Loopback(), Control->Port());
    peer.ConnectPeer(OwnUIN);
    ASSERT_TRUE(RunUntil(Loop, [&] {
        for (const auto& c : Control->Clients())
            if (c->Verified() && c->UIN == PeerUIN) return !peer.Clients().empty() && peer.Clients()[0]->Verified();
        return false;
    }));
    EXPECT_EQ(Clock.NowMs(), 0u);
    EXPECT_LE(Control->Clients().size(), TDirectControl::MaxUnverifiedPerAddress + 1);
}

// From many addresses the table holds MaxUnverified in all, the newest.
TEST_F(DirectTest, SilentConnectionsFromManyAddressesShareTheTable) {
    std::vector<int> fds;
    // Each sends a packet that is no init: its dump tells that it was taken.
    const std::string noInit = Peer(Hex("02 00 11 22 33"));
    for (uint8_t source = 2; source < 12; ++source) {
        for (size_t i = 0; i < TDirectControl::MaxUnverifiedPerAddress; ++i) {
            int fd = ConnectFrom(source, Control->Port());
            if (fd < 0) GTEST_SKIP() << "cannot bind 127.0.0." << int(source);
            fds.push_back(fd);
            ASSERT_EQ(send(fd, noInit.data(), noInit.size(), 0), ssize_t(noInit.size()));
            ASSERT_TRUE(RunUntil(Loop, [&] { return Events.size() == fds.size(); }));
        }
    }
    EXPECT_EQ(Control->Clients().size(), TDirectControl::MaxUnverified);
    // The eight oldest (127.0.0.2 and .3) made room.
    for (const auto& c : Control->Clients()) EXPECT_GE(ntohl(c->PeerAddress) & 0xFF, 4u);
    for (int fd : fds) close(fd);
}

// Behind a proxy: nobody could reach a listener, so there is none.
TEST_F(DirectTest, ControlWithoutListenerAnnouncesPortZero) {
    TDirectControl proxied(OwnUIN, Loop, 3000, false);
    EXPECT_FALSE(proxied.Server().Listening());
    EXPECT_EQ(proxied.Port(), 0);
    EXPECT_TRUE(TakeEvents().empty());
}

// No free port from the first one to the top of the range: the system picks
// one, and that one is announced, not the port asked for nor 0.
TEST_F(DirectTest, NoFreePortUpToTheTopListensWhereTheSystemSays) {
    int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(65535);
    // Taken by us or by someone else: either way not free.
    bind(held, reinterpret_cast<sockaddr*>(&any), sizeof any);
    listen(held, 1);
    TDirectControl top(OwnUIN, Loop, 65535);
    close(held);
    ASSERT_TRUE(top.Server().Listening());
    EXPECT_EQ(top.Port(), top.Server().Port);
    EXPECT_NE(top.Port(), 0);
    EXPECT_NE(top.Port(), 65535);
}

} // namespace
} // namespace zorvel::test
