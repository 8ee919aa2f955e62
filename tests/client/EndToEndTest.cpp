// SPDX-License-Identifier: MIT
// The client against the real zorvel-testserver process on 127.0.0.1:
// directly and through a real SOCKS5 proxy, a refused password, a server
// that dies under a logged-in client, log-off and a second login.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Proxies.h"
#include "TestServerProcess.h"
#include "TestSupport.h"
#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"

namespace zorvel {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

constexpr uint32_t Account = 100001;
const char* const AccountPassword = "secret1";

// The server with the one account, and what the tests read from its log.
class TServer : public test::TTestServerProcess {
public:
    bool Start() {
        return TTestServerProcess::Start(
            "account " + std::to_string(Account) + " " + AccountPassword + "\n", {"--log-packets"});
    }
    // The next log line that matches, after those already taken.
    std::optional<json> Wait(const std::function<bool(const json&)>& pred) {
        return WaitLogAs<json>(pred, 5000);
    }
    std::optional<json> WaitEvent(const std::string& name) {
        return Wait([&](const json& j) { return j.value("event", "") == name; });
    }
    // Received packets of one role, in order, from the start of the log.
    std::vector<json> Received(const std::string& role) {
        std::string line;
        while (Proc().TryReadLine(line)) {
        }
        std::vector<json> out;
        for (const std::string& l : Proc().Lines()) {
            json j = json::parse(l, nullptr, false);
            if (!j.is_discarded() && !j.contains("event") && j.value("role", "") == role)
                out.push_back(j);
        }
        return out;
    }
    void Kill() {
        Proc().Kill(9);
        Proc().Wait();
    }
};

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Start()) << "zorvel-testserver did not start";
        Client = std::make_unique<TICQClient>(nullptr, Loop);
        Client->UIN = Account;
        Client->Password = AccountPassword;
        Client->ICQServer = "127.0.0.1";
        Client->ICQPort = Server.LoginPort();
        Client->DisableDirectConnections = true;
        Client->OnLogin = [this](TObject*) { Events.push_back("OnLogin"); };
        Client->OnConnectionFailed = [this](TObject*) { Events.push_back("OnConnectionFailed"); };
        Client->OnError = [this](TObject*, TErrorType type, const std::string& msg) {
            Events.push_back("OnError " + std::to_string(type) + " " + msg);
        };
    }
    bool LoginAndWait() {
        Client->Login(0);
        return test::RunUntil(Loop, [&] { return Client->LoggedIn() || !Events.empty(); }) &&
               Client->LoggedIn();
    }
    int Count(const std::string& event) const {
        return static_cast<int>(std::count(Events.begin(), Events.end(), event));
    }

    TManualClock Clock;
    TEventLoop Loop{&Clock};
    TServer Server;
    std::unique_ptr<TICQClient> Client;
    Strings Events;
};

TEST_F(EndToEndTest, LogsInDirectlyThroughTheWholeExchange) {
    ASSERT_TRUE(LoginAndWait()) << testing::PrintToString(Events);
    EXPECT_EQ(Events, Strings{"OnLogin"});
    std::optional<json> online = Server.Wait([](const json& j) {
        return j.value("event", "") == "online" && j.value("uin", 0) == Account;
    });
    ASSERT_TRUE(online);
    // The server drops a connection whose numbers skip: every packet of the
    // main connection followed the one before.
    Client->SendKeepAlive();
    Client->RequestServerList();
    ASSERT_TRUE(Server.WaitEvent("list-sent"));
    std::vector<json> main = Server.Received("main");
    ASSERT_GE(main.size(), 15u);
    for (size_t i = 1; i < main.size(); ++i)
        EXPECT_EQ(main[i]["seq"].get<int>(), (main[i - 1]["seq"].get<int>() + 1) % 65536);

    Client->LogOff();
    EXPECT_EQ(Count("OnConnectionFailed"), 2);
}

TEST_F(EndToEndTest, LogsInThroughASocks5Proxy) {
    std::string why;
    auto proxy = test::TProxyProcess::Start(test::TProxyProcess::Microsocks, nullptr, &why);
    if (!proxy) GTEST_SKIP() << why;
    Client->ProxyType = P_SOCKS5;
    Client->ProxyHost = "127.0.0.1";
    Client->ProxyPort = proxy->Port();
    ASSERT_TRUE(LoginAndWait()) << testing::PrintToString(Events);
    // Both connections went through the proxy.
    const std::string log = proxy->Log();
    EXPECT_NE(log.find(std::to_string(Server.LoginPort())), std::string::npos) << log;
    EXPECT_EQ(Events, Strings{"OnLogin"});
}

TEST_F(EndToEndTest, WrongPasswordIsBadPasswordAndOneFailure) {
    Client->Password = "wrong";
    Client->Login(0);
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return Count("OnConnectionFailed") > 0; }));
    // The server closes the connection; that ends nothing more.
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return !Client->Net().Connected(); }));
    test::Drain(Loop);
    EXPECT_EQ(Events, (Strings{"OnError 6 Bad password", "OnConnectionFailed"}));
    EXPECT_EQ(Client->LastError(), "Bad password");
}

TEST_F(EndToEndTest, ServerKilledAfterLoginIsOneFailure) {
    ASSERT_TRUE(LoginAndWait());
    Server.Kill();
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return Count("OnConnectionFailed") > 0; }));
    test::Drain(Loop);
    EXPECT_EQ(Count("OnConnectionFailed"), 1);
    EXPECT_FALSE(Client->LoggedIn());
}

TEST_F(EndToEndTest, SecondLoginContinuesTheSequenceNumbers) {
    ASSERT_TRUE(LoginAndWait());
    Client->LogOff();
    const uint16_t next = Client->Seq();
    Events.clear();
    ASSERT_TRUE(LoginAndWait()) << testing::PrintToString(Events);
    // The server's log may still be on its way when OnLogin arrives.
    const auto loginRequest = [](const json& j) {
        return !j.contains("event") && j.value("role", "") == "login" && j["channel"] == 1;
    };
    ASSERT_TRUE(Server.Wait(loginRequest));
    ASSERT_TRUE(Server.Wait(loginRequest));
    std::vector<json> requests;
    for (const json& j : Server.Received("login"))
        if (j["channel"] == 1) requests.push_back(j);
    ASSERT_EQ(requests.size(), 2u); // one login request per login
    EXPECT_EQ(requests[1]["seq"].get<int>(), next);
}

} // namespace
} // namespace zorvel
