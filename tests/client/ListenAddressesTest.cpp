// SPDX-License-Identifier: MIT
// The test server on several loopback addresses: each client is sent on to
// the main server by the address it reached the login server by, and leaves
// from its LocalAddress on both connections.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "TestServerProcess.h"
#include "TestSupport.h"
#include "zorvel/client/ICQClient.h"

namespace zorvel {
namespace {

using nlohmann::json;

// Logs two clients in one after the other against a single server process that listens on two
// loopback addresses, then reads the server's own log, because the clients' events alone do not
// show which addresses were used.
TEST(ListenAddressesTest, EachClientStaysOnTheAddressItCameBy) {
    test::TTestServerProcess server;
    ASSERT_TRUE(server.Start("account 7001 pw7001\naccount 7002 pw7002\n",
                             {"--listen", "127.0.0.2,127.0.0.3"}));
    TEventLoop loop;
    struct TCase {
        uint32_t UIN;
        const char* Server;
        const char* Local;
    };
    const std::vector<TCase> cases = {{7001, "127.0.0.3", "127.0.0.9"}, {7002, "127.0.0.2", ""}};
    std::vector<std::unique_ptr<TICQClient>> clients;
    int loggedIn = 0, failed = 0;
    for (const TCase& c : cases) {
        auto client = std::make_unique<TICQClient>(nullptr, loop);
        client->UIN = c.UIN;
        client->Password = "pw" + std::to_string(c.UIN);
        client->ICQServer = c.Server;
        client->ICQPort = server.LoginPort();
        client->LocalAddress = c.Local;
        client->DisableDirectConnections = true;
        client->OnLogin = [&](TObject*) { ++loggedIn; };
        client->OnConnectionFailed = [&](TObject*) { ++failed; };
        client->Login(0);
        // The client joins the vector after this wait, so size plus one is the number of logins
        // that must have ended by now, well or badly: 1 in the first round, 2 in the second.
        // Running them in turn also fixes the order of the log.
        ASSERT_TRUE(test::RunUntil(loop, [&] { return loggedIn + failed == int(clients.size()) + 1; }));
        clients.push_back(std::move(client));
    }
    EXPECT_EQ(loggedIn, 2);
    EXPECT_EQ(failed, 0);

    const std::string main = ":" + std::to_string(server.MainPort());
    std::vector<std::string> seen;
    // Three events per client: its connect to the login server, the redirect, and its connect to
    // the main server.
    for (int i = 0; i < 6; ++i) {
        auto line = server.WaitLogAs<json>(
            [](const json& j) {
                const std::string e = j.value("event", "");
                return e == "connect" || e == "redirect";
            },
            5000);
        ASSERT_TRUE(line);
        const std::string event = line->value("event", "");
        if (event == "redirect") {
            seen.push_back("redirect " + line->value("address", ""));
        } else {
            const std::string peer = line->value("peer", "");
            // The source port differs from run to run, so the peer is cut at the colon.
            seen.push_back(line->value("role", "") + " " + peer.substr(0, peer.find(':')));
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"login 127.0.0.9", "redirect 127.0.0.3" + main,
                                              "main 127.0.0.9", "login 127.0.0.1",
                                              "redirect 127.0.0.2" + main, "main 127.0.0.1"}));
}

} // namespace
} // namespace zorvel
