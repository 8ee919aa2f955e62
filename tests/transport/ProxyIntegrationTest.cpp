// SPDX-License-Identifier: MIT
// The proxy socket through real proxies: Debian's danted (SOCKS4, SOCKS5 with
// and without user name and password) and microsocks (SOCKS5 with and
// without -u/-P), each started on a port of 127.0.0.1 of its own, in front
// of a plain echo listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Proxies.h"
#include "TestSupport.h"
#include "zorvel/transport/ProxySocket.h"

namespace zorvel {
namespace {

using test::RunUntil;
using test::TProxyProcess;

struct TProxySetup {
    const char* Name;
    TProxyProcess::TKind Kind;
    TProxyType Type;
    bool Auth;
};

void PrintTo(const TProxySetup& p, std::ostream* os) {
    *os << p.Name;
}

std::string ConnectRefusal(TProxyType type) {
    return type == P_SOCKS4 ? "Error 3 SOCKS4 server cannot connect to remote server"
                            : "Error 3 SOCKS5 server cannot connect to remote server";
}

class ProxyIntegration : public ::testing::TestWithParam<TProxySetup> {
protected:
    TEventLoop loop;
    std::unique_ptr<TProxyProcess> proxy;
    std::unique_ptr<test::TEchoServer> echo;
    std::unique_ptr<TMySock> sock = std::make_unique<TMySock>(loop);
    test::TProxyUser user;
    std::vector<std::string> events;
    std::string data;
    std::vector<std::string> dumps;

    void SetUp() override {
        const TProxySetup& p = GetParam();
        if (p.Auth && p.Kind == TProxyProcess::Dante) {
            std::string why = test::EnsureProxyUser(user);
            if (!why.empty()) GTEST_SKIP() << why;
        }
        std::string why;
        proxy = TProxyProcess::Start(p.Kind, p.Auth ? &user : nullptr, &why);
        ASSERT_TRUE(proxy) << why;
        echo = std::make_unique<test::TEchoServer>();

        sock->OnConnected = [this](TObject*) { events.push_back("Connected"); };
        sock->OnConnectError = [this](TObject*) { events.push_back("ConnectError"); };
        sock->OnDisconnect = [this](TObject*) { events.push_back("Disconnect"); };
        sock->OnError = [this](TObject*, TErrorType type, const std::string& msg) {
            events.push_back("Error " + std::to_string(type) + " " + msg);
        };
        sock->OnReceive = [this](TObject*, int, const void* buf, uint32_t len) {
            data.append(static_cast<const char*>(buf), len);
        };
        sock->OnPktDump = [this](TObject*, const void* buf, uint32_t len, bool) {
            dumps.emplace_back(static_cast<const char*>(buf), len);
        };
        sock->ProxyType = p.Type;
        sock->ProxyHost = "127.0.0.1";
        sock->ProxyPort = proxy->Port();
        sock->ProxyAuth = p.Auth;
        sock->ProxyUserID = user.Name;
        sock->ProxyPass = user.Password;
        sock->Host = "127.0.0.1";
        sock->Port = echo->Port();
    }

    // Connects and waits for the outcome: OnConnected, or OnConnectError.
    void ConnectAndWait() {
        sock->Connect();
        ASSERT_TRUE(RunUntil(loop, [&] {
            for (const auto& e : events)
                if (e == "Connected" || e == "ConnectError") return true;
            return false;
        })) << (proxy ? proxy->Log() : "");
    }

    // microsocks logs the destination as the client named it; danted logs
    // only addresses.
    void ExpectProxyAskedFor(const std::string& host) {
        if (GetParam().Kind != TProxyProcess::Microsocks) return;
        // The proxy writes its log line around the time it answers, so it may
        // reach the file a moment after we saw the connection succeed.
        const std::string line = "connected to " + host + ":";
        std::string log;
        EXPECT_TRUE(RunUntil(loop, [&] {
            log = proxy->Log();
            return log.find(line) != std::string::npos;
        }, 5000)) << log;
    }

    void ExpectEcho(const std::string& block) {
        data.clear();
        sock->Send(block.data(), static_cast<uint32_t>(block.size()));
        ASSERT_TRUE(RunUntil(loop, [&] { return data.size() >= block.size(); }));
        EXPECT_EQ(data, block);
    }
};

TEST_P(ProxyIntegration, DataFlowsBothWaysUnchanged) {
    ConnectAndWait();
    ASSERT_EQ(events, std::vector<std::string>{"Connected"}) << proxy->Log();
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    std::string big;
    for (uint32_t x = 1; big.size() < 8192; x = x * 1103515245u + 12345u)
        big.push_back(static_cast<char>(x >> 16));
    ExpectEcho(all);
    ExpectEcho(big);
    ExpectEcho(std::string(1, '\0'));
    // Exactly the blocks we sent, none of the negotiation.
    EXPECT_EQ(dumps, (std::vector<std::string>{all, big, std::string(1, '\0')}));
    EXPECT_EQ(echo->Accepted(), 1);
}

TEST_P(ProxyIntegration, DestinationResolvedLocally) {
    sock->Host = "localhost";
    sock->ProxyResolve = false;
    ConnectAndWait();
    ASSERT_EQ(events, std::vector<std::string>{"Connected"}) << proxy->Log();
    EXPECT_EQ(sock->Host, "127.0.0.1");
    ExpectEcho("local");
    ExpectProxyAskedFor("127.0.0.1");
}

// SOCKS5 sends the name for the proxy to look up. SOCKS4 carries no names:
// the request holds all ones for the address, which no proxy can reach.
TEST_P(ProxyIntegration, DestinationResolvedByTheProxy) {
    sock->Host = "localhost";
    sock->ProxyResolve = true;
    ConnectAndWait();
    if (GetParam().Type == P_SOCKS4) {
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0], ConnectRefusal(P_SOCKS4));
        EXPECT_EQ(events[1], "ConnectError");
        return;
    }
    ASSERT_EQ(events, std::vector<std::string>{"Connected"}) << proxy->Log();
    EXPECT_EQ(sock->Host, "localhost");
    ExpectEcho("by proxy");
    ExpectProxyAskedFor("localhost");
}

TEST_P(ProxyIntegration, DestinationThatRefusesGivesTheProxyKindsText) {
    sock->Port = test::FreeLoopbackPort(); // nothing listens there
    ConnectAndWait();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], ConnectRefusal(GetParam().Type));
    EXPECT_EQ(events[1], "ConnectError");
    // The proxy then ends the connection (danted with a reset, which the
    // socket reports as a failed read).
    ASSERT_TRUE(RunUntil(loop, [&] { return events.back() == "Disconnect"; }));
    EXPECT_EQ(std::count(events.begin(), events.end(), "Connected"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Real, ProxyIntegration,
    ::testing::Values(TProxySetup{"DanteSocks4", TProxyProcess::Dante, P_SOCKS4, false},
                      TProxySetup{"DanteSocks5", TProxyProcess::Dante, P_SOCKS5, false},
                      TProxySetup{"DanteSocks5UserPassword", TProxyProcess::Dante, P_SOCKS5, true},
                      TProxySetup{"Microsocks", TProxyProcess::Microsocks, P_SOCKS5, false},
                      TProxySetup{"MicrosocksUserPassword", TProxyProcess::Microsocks, P_SOCKS5,
                                  true}),
    [](const auto& info) { return std::string(info.param.Name); });

// Proxies that demand a user name and password.
class ProxyAuthIntegration : public ProxyIntegration {};

TEST_P(ProxyAuthIntegration, WrongPasswordIsRefused) {
    sock->ProxyPass = user.Password + "x";
    ConnectAndWait();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "Error 3 SOCKS5 server cannot authenticate us");
    EXPECT_EQ(events[1], "ConnectError");
    for (const auto& e : events) EXPECT_EQ(e.find(user.Password), std::string::npos);
    EXPECT_EQ(echo->Accepted(), 0);
}

TEST_P(ProxyAuthIntegration, ClientWithoutAuthenticationIsRefused) {
    sock->ProxyAuth = false;
    ConnectAndWait();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "Error 3 Auth methods are not supported by SOCKS5 server");
    EXPECT_EQ(events[1], "ConnectError");
}

INSTANTIATE_TEST_SUITE_P(Real, ProxyAuthIntegration,
                         ::testing::Values(TProxySetup{"DanteSocks5UserPassword",
                                                       TProxyProcess::Dante, P_SOCKS5, true},
                                           TProxySetup{"MicrosocksUserPassword",
                                                       TProxyProcess::Microsocks, P_SOCKS5, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace zorvel
