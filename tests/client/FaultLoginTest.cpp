// SPDX-License-Identifier: MIT
// Logins through relays that break the connections in front of the real test
// server: a cut at each packet of a whole login, in either direction of both
// connections, closed or reset; and stalls that only the time-out ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "RelayedServer.h"
#include "TestSupport.h"
#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"

namespace zorvel {
namespace {

using test::TFaultRelay;
using TDir = TFaultRelay::TDir;
using TCut = TFaultRelay::TCut;
using Strings = std::vector<std::string>;

constexpr uint32_t Account = 100001;
constexpr uint8_t Timeout = 10; // seconds

// One FLAP packet of a recorded stream: where it starts, how long it is and
// what it is ("ch1", "1/3", ...).
struct TPacket {
    size_t Start;
    size_t Len;
    std::string Kind;
};

std::vector<TPacket> Packets(const std::string& stream) {
    std::vector<TPacket> out;
    for (size_t pos = 0; pos + 6 <= stream.size();) {
        auto byte = [&](size_t i) { return static_cast<uint8_t>(stream[pos + i]); };
        const size_t len = 6 + (size_t{byte(4)} << 8 | byte(5));
        std::string kind = "ch" + std::to_string(byte(1));
        if (byte(1) == 2 && len >= 16) {
            char b[16];
            std::snprintf(b, sizeof b, "%x/%x", byte(6) << 8 | byte(7), byte(8) << 8 | byte(9));
            kind = b;
        }
        out.push_back({pos, len, kind});
        pos += len;
    }
    return out;
}

// The end of the first packet of kind in packets (the whole stream when absent).
size_t EndOf(const std::vector<TPacket>& packets, const std::string& kind) {
    for (const TPacket& p : packets)
        if (p.Kind == kind) return p.Start + p.Len;
    return packets.empty() ? 0 : packets.back().Start + packets.back().Len;
}

// One test server behind the two relays for every case of a test program.
class FaultLoginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Server = new test::TRelayedServer;
        if (!Server->Start("account " + std::to_string(Account) + " secret1\n")) {
            delete Server;
            Server = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(Server, nullptr) << "zorvel-testserver did not start";
        Server->SetPlans({});
        Client = std::make_unique<TICQClient>(nullptr, Loop);
        Client->UIN = Account;
        Client->Password = "secret1";
        Client->ICQServer = "127.0.0.1";
        Client->ICQPort = Server->LoginPort();
        Client->DisableDirectConnections = true;
        Client->ConnectionTimeout = Timeout;
        Client->OnLogin = [this](TObject*) { Events.push_back("OnLogin"); };
        Client->OnConnectionFailed = [this](TObject*) { Events.push_back("OnConnectionFailed"); };
        Client->OnError = [this](TObject*, TErrorType, const std::string& msg) {
            Events.push_back("OnError " + msg);
        };
        Client->OnPktParse = [this](TObject*, const void*, uint32_t, bool in) { Framed += in; };
    }

    int Count(const std::string& event) const {
        return static_cast<int>(std::count(Events.begin(), Events.end(), event));
    }
    bool Ended() const { return Client->LoggedIn() || Count("OnConnectionFailed") > 0; }
    // A login with nothing in the way, then a log-off.
    void CleanLogin() {
        Server->SetPlans({});
        Events.clear();
        Client->Login(0);
        ASSERT_TRUE(test::RunUntil(Loop, [&] { return Ended(); }));
        EXPECT_EQ(Events, Strings{"OnLogin"});
        Client->LogOff();
        Events.clear();
    }
    // What a clean login sends and receives on each connection, recorded by
    // the relays; the main connection's streams end with the login.
    struct TStreams {
        std::vector<TPacket> Of[2][2]; // [main][dir]
    };
    TStreams Record() {
        TFaultRelay::TPlan plan;
        plan.Record = true;
        Server->SetPlans(plan);
        Client->Login(0);
        EXPECT_TRUE(test::RunUntil(Loop, [&] { return Ended(); }));
        TStreams s;
        const int login = Server->LoginRelay.Accepted() - 1;
        const int main = Server->MainRelay.Accepted() - 1;
        for (TDir dir : {TDir::ToServer, TDir::ToClient}) {
            s.Of[0][dir] = Packets(Server->LoginRelay.Recorded(login, dir));
            std::vector<TPacket> m = Packets(Server->MainRelay.Recorded(main, dir));
            const size_t end = EndOf(m, dir == TDir::ToServer ? "15/2" : "9/3");
            std::erase_if(m, [&](const TPacket& p) { return p.Start >= end; });
            s.Of[1][dir] = m;
        }
        Client->LogOff();
        Events.clear();
        return s;
    }

    static test::TRelayedServer* Server;
    TManualClock Clock;
    TEventLoop Loop{&Clock};
    std::unique_ptr<TICQClient> Client;
    Strings Events;
    int Framed = 0;
};

test::TRelayedServer* FaultLoginTest::Server = nullptr;

// Which stream the cuts of one run go into, and how.
struct TCutRun {
    bool Main;
    TDir Dir;
    TCut How;
};

std::string Name(const TCutRun& r) {
    return std::string(r.Main ? "Main" : "Login") +
           (r.Dir == TDir::ToServer ? "Sent" : "Received") +
           (r.How == TCut::Close ? "Closed" : "Reset");
}

class FaultLoginCutTest : public FaultLoginTest, public ::testing::WithParamInterface<TCutRun> {};

// Cuts at the start of every packet, inside its header and inside its data.
// Until the server has what it needs for the next step (the login request,
// the privacy-rights request) and the client has the redirection or
// SNAC(9,3), the login must fail; later cuts may let it succeed. Either way it
// ends once, and a new login then succeeds.
TEST_P(FaultLoginCutTest, EveryCutPointEndsTheLoginOnce) {
    const TCutRun run = GetParam();
    const TStreams streams = Record();
    const std::vector<TPacket>& packets = streams.Of[run.Main][run.Dir];
    ASSERT_FALSE(packets.empty());
    const std::string needed = run.Main ? (run.Dir == TDir::ToServer ? "9/2" : "9/3")
                                        : (run.Dir == TDir::ToServer ? "ch1" : "ch4");
    const size_t mustFailBefore = EndOf(packets, needed);
    std::vector<size_t> points;
    for (const TPacket& p : packets)
        for (size_t at : {p.Start, p.Start + 3, p.Start + 6 + (p.Len - 6) / 2})
            if (at < p.Start + p.Len && (at != 0 || run.Dir == TDir::ToServer))
                points.push_back(at);
    points.erase(std::unique(points.begin(), points.end()), points.end());

    for (size_t at : points) {
        SCOPED_TRACE("cut after " + std::to_string(at) + " bytes");
        TFaultRelay::TPlan plan;
        plan.CutAfter = at;
        plan.CutDir = run.Dir;
        plan.How = run.How;
        (run.Main ? Server->MainRelay : Server->LoginRelay).SetPlan(plan);
        Events.clear();
        Client->Login(0);
        test::RunUntil(
            Loop, [&] { return Ended(); }, 3000);
        // Whatever is left, the time-out ends; nothing comes after it.
        Clock.Advance(Timeout * 1000);
        test::Drain(Loop);
        Clock.Advance(3600 * 1000);
        test::Drain(Loop);

        const int failed = Count("OnConnectionFailed");
        EXPECT_LE(Count("OnLogin"), 1);
        if (failed == 0) {
            EXPECT_TRUE(Client->LoggedIn()) << testing::PrintToString(Events);
            EXPECT_GE(at, mustFailBefore);
        } else {
            ASSERT_EQ(failed, 1) << testing::PrintToString(Events);
            EXPECT_EQ(Events.back(), "OnConnectionFailed");
            EXPECT_FALSE(Client->LoggedIn());
            EXPECT_FALSE(Client->Net().Connected());
            if (Count("OnLogin") == 0) {
                ASSERT_GE(Events.size(), 2u);
                EXPECT_EQ(Events[Events.size() - 2].rfind("OnError ", 0), 0u)
                    << testing::PrintToString(Events);
            }
        }
        if (at < mustFailBefore) {
            EXPECT_EQ(Count("OnLogin"), 0) << testing::PrintToString(Events);
        }
        CleanLogin();
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FaultLoginCutTest,
                         ::testing::Values(TCutRun{false, TDir::ToServer, TCut::Close},
                                           TCutRun{false, TDir::ToClient, TCut::Close},
                                           TCutRun{true, TDir::ToServer, TCut::Close},
                                           TCutRun{true, TDir::ToClient, TCut::Close},
                                           TCutRun{false, TDir::ToServer, TCut::Reset},
                                           TCutRun{false, TDir::ToClient, TCut::Reset},
                                           TCutRun{true, TDir::ToServer, TCut::Reset},
                                           TCutRun{true, TDir::ToClient, TCut::Reset}),
                         [](const auto& info) { return Name(info.param); });

// A server that stops answering somewhere in the login: only the time-out
// ends it, counted from Login through the redirection.
TEST_F(FaultLoginTest, StalledLoginEndsByTheTimeoutOnly) {
    const TStreams streams = Record();
    struct {
        const char* Name;
        bool Main;
        TDir Dir;
        size_t Packets; // of the stalled direction that still go through
    } const cases[] = {
        {"login server says nothing", false, TDir::ToClient, 0},
        {"login server ignores the request", false, TDir::ToServer, 0},
        {"main server says only hello", true, TDir::ToClient, 1},
        {"main server stops in the set-up", true, TDir::ToClient, 3},
        {"main server hears only the cookie", true, TDir::ToServer, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<TPacket>& packets = streams.Of[c.Main][c.Dir];
        ASSERT_LT(c.Packets, packets.size());
        TFaultRelay::TPlan plan;
        plan.CutAfter = packets[c.Packets].Start;
        plan.CutDir = c.Dir;
        plan.How = TCut::Stall;
        TFaultRelay& relay = c.Main ? Server->MainRelay : Server->LoginRelay;
        relay.SetPlan(plan);
        Events.clear();
        const int accepted = relay.Accepted();
        const int framed = Framed;
        Client->Login(0);
        // The login has reached the stalled connection (and, for the server's
        // side, all that goes through it).
        ASSERT_TRUE(test::RunUntil(Loop, [&] { return relay.Accepted() > accepted; }));
        if (c.Dir == TDir::ToClient) {
            const int loginPackets =
                c.Main ? static_cast<int>(streams.Of[0][TDir::ToClient].size()) : 0;
            const int target = framed + loginPackets + static_cast<int>(c.Packets);
            ASSERT_TRUE(test::RunUntil(Loop, [&] { return Framed >= target; }));
        }
        Clock.Advance(Timeout * 1000 - 1);
        test::Drain(Loop);
        EXPECT_TRUE(Events.empty()) << testing::PrintToString(Events);
        Clock.Advance(1);
        test::Drain(Loop);
        EXPECT_EQ(Events, (Strings{"OnError Connection timed out", "OnConnectionFailed"}));
        EXPECT_FALSE(Client->Net().Connected());
        CleanLogin();
    }
}

} // namespace
} // namespace zorvel
