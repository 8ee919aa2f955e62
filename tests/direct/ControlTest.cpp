// SPDX-License-Identifier: MIT
// The control: its peer connection list and peer table, the handshake between
// two controls over loopback, destruction from inside every notification, and
// the bounds on accepted connections that never pass the init checks.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

#include "DirectFixture.h"
#include "zorvel/protocol/PeerPackets.h"

namespace zorvel::test {
namespace {

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The command byte of each recorded dump, e.g. "A out FF".
std::vector<std::string> Commands(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const std::string& e : events) {
        const size_t dir = e.find(' ');
        const size_t hex = e.find(' ', dir + 1);
        if (e.compare(dir + 1, 3, "in ") != 0 && e.compare(dir + 1, 4, "out ") != 0) continue;
        out.push_back(e.substr(0, hex) + " " + e.substr(hex + 7, 2));
    }
    return out;
}

// True when some other socket holds Port: binding it here fails as in use.
bool PortTaken(uint16_t Port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(Port);
    const bool taken = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
                       errno == EADDRINUSE;
    close(fd);
    return taken;
}

TEST_F(DirectTest, ListensFromPort3000OrWhereTheSystemSays) {
    // The port is probed, then bound: on a shared machine another process may
    // take it in between. That failure is only excused when the port the
    // control chose is indeed held by someone else; then a new control tries.
    std::unique_ptr<TDirectControl> fixed;
    for (int attempt = 0; attempt < 5; ++attempt) {
        fixed = std::make_unique<TDirectControl>(1, Loop);
        if (fixed->Server().Listening()) break;
        ASSERT_TRUE(PortTaken(fixed->Port()))
            << "could not listen on " << fixed->Port() << ", which nobody holds";
    }
    ASSERT_TRUE(fixed->Server().Listening());
    EXPECT_GE(fixed->Port(), 3000);
    EXPECT_LT(fixed->Port(), 32768) << "the first free one from 3000 up, not an ephemeral port";
    EXPECT_EQ(fixed->Server().Port, fixed->Port());
    // The fixture's own control: a port the system picked, announced as such.
    EXPECT_TRUE(Control->Server().Listening());
    EXPECT_EQ(Control->Server().Port, Control->Port());
    EXPECT_NE(Control->Port(), 0);
}

TEST_F(DirectTest, PeerTableKeepsOneRecordPerContact) {
    Control->AddPeerInfo(1, 11, 111, 1111, 3001);
    Control->AddPeerInfo(1, 22, 222, 2222, 3002);
    TPeerInfo info;
    ASSERT_TRUE(Control->FindPeerInfo(1, info));
    EXPECT_EQ(info.Cookie, 22u);
    EXPECT_EQ(info.ExternalIP, 222u);
    EXPECT_EQ(info.InternalIP, 2222u);
    EXPECT_EQ(info.Port, 3002);
    EXPECT_FALSE(Control->FindPeerInfo(2, info));
}

TEST_F(DirectTest, ConnectPeerOpensOneConnectionPerContact) {
    // Without a record: added and removed again at once, silently.
    Control->ConnectPeer(4242);
    EXPECT_TRUE(Control->Clients().empty());

    TRawListener contact;
    Control->AddPeerInfo(PeerUIN, PeerCookie, Loopback(), 0x0700000Au, contact.Port());
    Control->ConnectPeer(PeerUIN);
    Control->ConnectPeer(PeerUIN);
    ASSERT_EQ(Control->Clients().size(), 1u);
    TRawConn conn;
    ASSERT_TRUE(RunUntil(Loop, [&] {
        if (!conn.Open()) conn = contact.TryAccept();
        return conn.Open() && conn.Poll() && conn.Received().size() >= 50;
    }));
    // Our init carries the contact's own cookie, port and addresses as the
    // server reported them.
    TPeerInfo info;
    ASSERT_TRUE(Control->FindPeerInfo(PeerUIN, info));
    TPacketBuf init;
    BuildPeerInit(init, PeerCookie, PeerUIN, OwnUIN, contact.Port(), info.ExternalIP,
                  info.InternalIP, P_NONE);
    EXPECT_EQ(ToHex(conn.Received()),
              ToHex(Peer(std::string(reinterpret_cast<char*>(init.Data), init.Len))));

    conn.Close();
    ASSERT_TRUE(RunUntil(Loop, [&] { return Control->Clients().empty(); }));
    Control->ConnectPeer(PeerUIN);
    EXPECT_EQ(Control->Clients().size(), 1u);
    TakeEvents();
}

TEST_F(DirectTest, AcceptedConnectionIsNobodyUntilItsInit) {
    TRawConn conn;
    TDirectClient* accepted = Accept(conn);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->UIN, 0u);
    TPacketBuf ack;
    BuildPeerAck(ack);
    EXPECT_FALSE(Control->SendToPeer(PeerUIN, ack));
    TRawListener contact;
    Control->AddPeerInfo(PeerUIN, PeerCookie, Loopback(), Loopback(), contact.Port());
    Control->ConnectPeer(PeerUIN);
    EXPECT_EQ(Control->Clients().size(), 2u);
}

TEST_F(DirectTest, SendToPeerUsesTheFirstConnectionOfTheContact) {
    TRawConn first, second;
    ASSERT_TRUE(AcceptVerified(first));
    ASSERT_TRUE(AcceptVerified(second));
    Drain(Loop);
    first.Poll();
    second.Poll();
    const size_t firstBefore = first.Received().size();
    const size_t secondBefore = second.Received().size();
    TPacketBuf ack;
    BuildPeerAck(ack);
    ASSERT_TRUE(Control->SendToPeer(PeerUIN, ack));
    ASSERT_TRUE(RunUntil(Loop, [&] {
        first.Poll();
        return first.Received().size() == firstBefore + 6;
    }));
    second.Poll();
    EXPECT_EQ(second.Received().size(), secondBefore);
}

TEST_F(DirectTest, DestroyingTheControlRaisesNothing) {
    TRawConn a, b;
    ASSERT_TRUE(AcceptVerified(a));
    ASSERT_TRUE(Accept(b));
    TRawListener contact;
    Control->AddPeerInfo(7, 1, Loopback(), Loopback(), contact.Port());
    Control->ConnectPeer(7);
    TakeEvents();
    Control.reset();
    Drain(Loop);
    EXPECT_EQ(Events, std::vector<std::string>{});
    ASSERT_TRUE(RunUntil(Loop, [&] { return !a.Poll() && !b.Poll(); }));
}

// --- Two controls ---------------------------------------------------------------------

class HandshakeTest : public DirectTest {
protected:
    HandshakeTest() {
        A = std::make_unique<TDirectControl>(PeerUIN, Loop, 0);
        Attach(*A, "A");
        Attach(*Control, "B");
        // Each knows the other as the server reported it, with the cookie
        // the server gave both.
        A->AddPeerInfo(OwnUIN, 0x11223344, Loopback(), Loopback(), Control->Port());
        Control->AddPeerInfo(PeerUIN, 0x11223344, Loopback(), Loopback(), A->Port());
    }
    ~HandshakeTest() override { A.reset(); }

    bool Handshake() {
        A->ConnectPeer(OwnUIN);
        // Six packets each way.
        return RunUntil(Loop, [&] { return Commands(Events).size() >= 12; });
    }

    std::unique_ptr<TDirectControl> A; // opens the connection to B (Control)
};

TEST_F(HandshakeTest, CompletesInFourSteps) {
    ASSERT_TRUE(Handshake());
    Drain(Loop);
    std::vector<std::string> a, b;
    for (const std::string& c : Commands(TakeEvents())) (c[0] == 'A' ? a : b).push_back(c);
    EXPECT_EQ(a, (std::vector<std::string>{"A out FF", "A in 01", "A in FF", "A out 01", "A out 03",
                                           "A in 03"}));
    EXPECT_EQ(b, (std::vector<std::string>{"B in FF", "B out 01", "B out FF", "B in 01", "B in 03",
                                           "B out 03"}));
    ASSERT_EQ(A->Clients().size(), 1u);
    ASSERT_EQ(Control->Clients().size(), 1u);
    EXPECT_TRUE(A->Clients()[0]->Verified());
    EXPECT_TRUE(Control->Clients()[0]->Verified());
    EXPECT_EQ(Control->Clients()[0]->UIN, PeerUIN);

    // Messages flow both ways.
    TPacketBuf msg;
    BuildPeerMsgAck(msg, 9);
    const std::string wire = Peer(std::string(reinterpret_cast<char*>(msg.Data), msg.Len));
    ASSERT_TRUE(A->SendToPeer(OwnUIN, msg, true));
    ASSERT_TRUE(Control->SendToPeer(PeerUIN, msg, true));
    ASSERT_TRUE(RunUntil(Loop, [&] {
        int packets = 0;
        for (const std::string& e : Events) packets += e.find(" packet ") != std::string::npos;
        return packets == 2;
    }));
    std::vector<std::string> packets;
    for (const std::string& e : Events)
        if (e.find(" packet ") != std::string::npos) packets.push_back(e);
    std::sort(packets.begin(), packets.end());
    EXPECT_EQ(packets, (std::vector<std::string>{"A packet 2000 " + ToHex(wire),
                                                 "B packet 1000 " + ToHex(wire)}));
}

// Through a real SOCKS5 proxy: the negotiation is the socket's, and the init
// still says connection type 4, as the negotiated socket reads P_NONE.
TEST_F(HandshakeTest, CompletesThroughASocks5Proxy) {
    std::string why;
    auto proxy = TProxyProcess::Start(TProxyProcess::Microsocks, nullptr, &why);
    if (!proxy) GTEST_SKIP() << why;
    A->ProxyType = P_SOCKS5;
    A->ProxyHost = "127.0.0.1";
    A->ProxyPort = proxy->Port();
    ASSERT_TRUE(Handshake());
    std::string init;
    for (const std::string& e : Events)
        if (e.rfind("A out ", 0) == 0 && init.empty()) init = Hex(e.substr(6));
    ASSERT_EQ(init.size(), 50u);
    EXPECT_EQ(uint8_t(init[2 + 27]), 4);
    EXPECT_TRUE(Control->Clients()[0]->Verified());
}

TEST_F(HandshakeTest, CookieMismatchEndsBothSidesSilently) {
    A->AddPeerInfo(OwnUIN, 0x99999999, Loopback(), Loopback(), Control->Port());
    A->ConnectPeer(OwnUIN);
    ASSERT_TRUE(RunUntil(Loop, [&] { return A->Clients().empty(); }));
    ASSERT_TRUE(RunUntil(Loop, [&] { return Control->Clients().empty(); }));
    std::vector<std::string> errors;
    for (const std::string& e : TakeEvents())
        if (e.find(" error ") != std::string::npos) errors.push_back(e);
    // B checks A's init against the cookie it knows for A and ends silently:
    // an accepted connection reports nothing.
    EXPECT_EQ(errors, std::vector<std::string>{});
}

// Both sides connect when the server tells each of the other, and A heard
// first: its connection reaches B before B's notice of A does. B keeps it
// until the notice, and the one connection each side has gets verified.
TEST_F(HandshakeTest, ConnectionThatComesBeforeTheNoticeOfItsPeerIsVerifiedOnTheNotice) {
    Control->RemovePeerInfo(PeerUIN);
    A->ConnectPeer(OwnUIN);
    ASSERT_TRUE(RunUntil(Loop, [&] {
        return Control->Clients().size() == 1 && Control->Clients()[0]->UIN == PeerUIN;
    }));
    Drain(Loop);
    ASSERT_EQ(A->Clients().size(), 1u);
    EXPECT_FALSE(A->Clients()[0]->Verified());
    EXPECT_FALSE(Control->Clients()[0]->Verified());

    // B's notice of A: the record, then the connection it asks for.
    Control->AddPeerInfo(PeerUIN, 0x11223344, Loopback(), Loopback(), A->Port());
    Control->ConnectPeer(PeerUIN);
    ASSERT_TRUE(RunUntil(Loop, [&] {
        return A->Clients().size() == 1 && A->Clients()[0]->Verified() &&
               Control->Clients()[0]->Verified();
    }));
    Drain(Loop);
    EXPECT_EQ(Control->Clients().size(), 1u) << "no second connection";
    EXPECT_EQ(A->Clients().size(), 1u);
    for (const std::string& e : Events) EXPECT_EQ(e.find(" error "), std::string::npos) << e;
}

// Only a peer that connected to us waits: the peer we connected to answers
// with an init that the record we connected with must vouch for at once.
TEST_F(HandshakeTest, OutgoingConnectionDoesNotWaitForARecord) {
    A->ConnectPeer(OwnUIN);
    ASSERT_TRUE(RunUntil(Loop, [&] {
        const std::vector<std::string> sent = Commands(Events);
        return std::find(sent.begin(), sent.end(), "A out FF") != sent.end();
    }));
    A->RemovePeerInfo(OwnUIN);
    ASSERT_TRUE(RunUntil(Loop, [&] { return A->Clients().empty(); }));
    EXPECT_NE(std::find(Events.begin(), Events.end(),
                        "A error Direct connection cannot be initialized"),
              Events.end());
}

// Every notification of the handshake, one at a time, destroys a peer
// connection or a whole control from inside its handler. Nothing of what is
// gone may be touched afterwards (AddressSanitizer watches), and the other
// side winds down on its own.
TEST_F(HandshakeTest, SurvivesDestructionInsideAnyNotification) {
    for (int victim = 0; victim < 4; ++victim) {
        for (int step = 0;; ++step) {
            A = std::make_unique<TDirectControl>(PeerUIN, Loop, 0);
            Control = std::make_unique<TDirectControl>(OwnUIN, Loop, 0);
            A->AddPeerInfo(OwnUIN, 1, Loopback(), Loopback(), Control->Port());
            Control->AddPeerInfo(PeerUIN, 1, Loopback(), Loopback(), A->Port());
            int seen = 0;
            bool struck = false;
            auto strike = [&](TDirectControl* side) {
                if (struck || seen++ != step) return;
                struck = true;
                switch (victim) {
                case 0: A.reset(); break;
                case 1: Control.reset(); break;
                default:
                    if (!side->Clients().empty()) side->ClientDone(side->Clients()[0].get());
                }
            };
            // The exchange is over once both completions and the message are in.
            int confirms = 0;
            bool delivered = false;
            for (TDirectControl* c : {A.get(), Control.get()}) {
                const bool isA = c == A.get();
                const bool target = victim < 2 || (victim == 2) == isA;
                TDirectControl* side = c;
                c->OnPktDump = [&, side, target](TObject*, const void* Buf, uint32_t, bool In) {
                    confirms += In && static_cast<const uint8_t*>(Buf)[2] == PeerCmdConfirm;
                    if (target) strike(side);
                };
                c->OnPeerPacket = [&, side, target](TDirectClient*, uint32_t, TPacketBuf&,
                                                    uint32_t) {
                    delivered = true;
                    if (target) strike(side);
                };
            }
            A->ConnectPeer(OwnUIN);
            TPacketBuf msg;
            BuildPeerMsgAck(msg, 1);
            bool sent = false;
            RunUntil(
                Loop,
                [&] {
                    if (!sent && A && !A->Clients().empty() && A->Clients()[0]->Verified())
                        sent = A->SendToPeer(OwnUIN, msg, true);
                    if (!struck) return delivered && confirms == 2;
                    return (!A || A->Clients().empty()) && (!Control || Control->Clients().empty());
                },
                3000);
            A.reset();
            Control.reset();
            Drain(Loop);
            if (!struck) break; // past the last notification
            ASSERT_LT(step, 200);
        }
    }
}

// --- Connections that never say who they are --------------------------------------------

TEST_F(DirectTest, FloodOfSilentPeersLeavesNothingBehind) {
    Control->OnPktDump = nullptr;
    const int before = OpenDescriptors();
    std::vector<TRawConn> flood(200);
    for (size_t i = 0; i < flood.size(); ++i) {
        ASSERT_TRUE(flood[i].Connect(Control->Port()));
        // Half say nothing, half send packets that are no init.
        if (i % 2) flood[i].Send(Peer(Hex("02 00 11 22 33")) + Hex("05 00 01"));
        Drain(Loop);
    }
    // All from one address: that address's share, the newest ones.
    EXPECT_EQ(Control->Clients().size(), TDirectControl::MaxUnverifiedPerAddress);

    Clock.Elapse(TDirectControl::UnverifiedTimeMs - 1);
    EXPECT_EQ(Control->Clients().size(), TDirectControl::MaxUnverifiedPerAddress);
    Clock.Elapse(1);
    EXPECT_TRUE(Control->Clients().empty());
    int closed = 0;
    for (TRawConn& c : flood)
        closed += RunUntil(
            Loop, [&] { return !c.Poll(); }, 2000);
    EXPECT_EQ(closed, 200) << "every connection closed from our side";
    flood.clear();
    Drain(Loop);
    EXPECT_EQ(OpenDescriptors(), before);

    // A real peer still gets through.
    TDirectControl peer(PeerUIN, Loop, 0);
    peer.AddPeerInfo(OwnUIN, PeerCookie, Loopback(), Loopback(), Control->Port());
    Control->AddPeerInfo(PeerUIN, PeerCookie, Loopback(), Loopback(), peer.Port());
    peer.ConnectPeer(OwnUIN);
    ASSERT_TRUE(RunUntil(Loop, [&] {
        return !Control->Clients().empty() && Control->Clients()[0]->Verified() &&
               !peer.Clients().empty() && peer.Clients()[0]->Verified();
    }));
    // Verified connections are not timed.
    Clock.Advance(2 * TDirectControl::UnverifiedTimeMs);
    Drain(Loop);
    EXPECT_EQ(Control->Clients().size(), 1u);
}

} // namespace
} // namespace zorvel::test
