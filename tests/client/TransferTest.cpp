// SPDX-License-Identifier: MIT
// Clients through the real test server: relays that split every write into
// pieces of 1 to 7 bytes change nothing of the login, the stored list or the
// messages each way; the longest text a client sends arrives whole, also
// from a 10-digit UIN, whose header before the text is the longest; a
// thousand messages to an account that is away all reach it; a server out of
// descriptors lets a login wait, not fail, until one is free.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "ChatClient.h"
#include "Loopback.h"
#include "RelayedServer.h"
#include "TestSupport.h"
#include "zorvel/client/ICQNet.h"

namespace zorvel {
namespace {

using test::NumberedText;
using test::TChatClient;
using test::TFaultRelay;

constexpr uint32_t Near = 100001;
constexpr uint32_t Far = 4000000000u; // the longest UIN there is

const char* const Accounts = R"(account 100001 secret1
group 1 Friends
contact 4000000000 1 Far Away
contact 100003 1 Third
group 2 Work
contact 100004 2
account 4000000000 secret2
)";

std::string Render(const TServerList& list) {
    std::string out;
    for (const TServerListItem& i : list)
        out += std::to_string(i.UIN) + " " + i.Nick + " " + std::to_string(i.ItemType) + " " +
               std::to_string(i.ItemID) + " " + std::to_string(i.GroupID) + " " + i.GroupName +
               "\n";
    return out;
}

// Channel, first data bytes and length of each packet of a recorded stream,
// up to the one that starts with last (or all): what must not change.
std::vector<std::string> Shape(const std::string& stream, const std::string& last = "") {
    std::vector<std::string> out;
    for (size_t pos = 0; pos + 6 <= stream.size();) {
        const size_t len = 6 + (static_cast<uint8_t>(stream[pos + 4]) << 8 |
                                static_cast<uint8_t>(stream[pos + 5]));
        const std::string head = len >= 10 ? test::ToHex(stream.substr(pos + 6, 4)) : "";
        out.push_back(std::to_string(static_cast<uint8_t>(stream[pos + 1])) + " " + head + " " +
                      std::to_string(len));
        if (!last.empty() && head == last) break;
        pos += len;
    }
    return out;
}

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Start(Accounts)) << "zorvel-testserver did not start";
    }

    bool LogIn(TChatClient& c) {
        const int logins = c.Logins;
        const int failures = c.Failures;
        c.Client->Login(0);
        return test::RunUntil(Loop, [&] { return c.Logins > logins || c.Failures > failures; }) &&
               c.Client->LoggedIn();
    }
    std::string ListOf(TChatClient& c) {
        c.List.reset();
        c.Client->RequestServerList();
        EXPECT_TRUE(test::RunUntil(Loop, [&] { return c.List != nullptr; }));
        return c.List ? Render(*c.List) : std::string();
    }
    // The login's packets on the last connection through each relay, each
    // direction up to the packet that ends the login there.
    std::vector<std::vector<std::string>> LoginShape() {
        std::vector<std::vector<std::string>> out;
        for (TFaultRelay* relay : {&Server.LoginRelay, &Server.MainRelay})
            for (auto dir : {TFaultRelay::ToServer, TFaultRelay::ToClient})
                out.push_back(Shape(relay->Recorded(relay->Accepted() - 1, dir),
                                    relay == &Server.LoginRelay    ? ""
                                    : dir == TFaultRelay::ToServer ? "00 15 00 02"
                                                                   : "00 09 00 03"));
        // The client's good-bye to the login server races the server's own
        // close through the relay: recorded or not, the login is the same.
        std::vector<std::string>& toLogin = out.front();
        if (!toLogin.empty() && toLogin.back().rfind("4 ", 0) == 0) toLogin.pop_back();
        return out;
    }

    TManualClock Clock;
    TEventLoop Loop{&Clock};
    test::TRelayedServer Server;
};

TEST_F(TransferTest, SplitWritesChangeNothing) {
    TFaultRelay::TPlan plan;
    plan.Record = true;
    Server.SetPlans(plan);
    TChatClient nearClient(Loop, Near, "secret1", Server.LoginPort());
    ASSERT_TRUE(LogIn(nearClient));
    const std::string list = ListOf(nearClient);
    const auto shape = LoginShape();
    ASSERT_NE(list.find("4000000000 Far Away"), std::string::npos) << list;
    nearClient.Client->LogOff();

    plan.MaxPiece = 7;
    Server.SetPlans(plan);
    TChatClient farClient(Loop, Far, "secret2", Server.LoginPort());
    ASSERT_TRUE(LogIn(nearClient));
    EXPECT_EQ(ListOf(nearClient), list);
    EXPECT_EQ(LoginShape(), shape);
    ASSERT_TRUE(LogIn(farClient));

    constexpr size_t Count = 300;
    auto lengthOf = [](size_t i) { return i % 50 == 7 ? MaxMessageLen : i % 200 + 1; };
    for (size_t i = 0; i < Count; ++i) {
        nearClient.Client->SendMessage(Far, NumberedText(i, lengthOf(i)));
        farClient.Client->SendMessage(Near, NumberedText(i + Count, lengthOf(i + 1)));
    }
    ASSERT_TRUE(test::RunUntil(
        Loop,
        [&] { return nearClient.Received.size() >= Count && farClient.Received.size() >= Count; },
        30000));
    test::Drain(Loop);
    ASSERT_EQ(farClient.Received.size(), Count);
    ASSERT_EQ(nearClient.Received.size(), Count);
    for (size_t i = 0; i < Count; ++i) {
        ASSERT_EQ(farClient.Received[i].Text, NumberedText(i, lengthOf(i))) << i;
        ASSERT_EQ(farClient.Received[i].From, "100001");
        ASSERT_EQ(nearClient.Received[i].Text, NumberedText(i + Count, lengthOf(i + 1))) << i;
        ASSERT_EQ(nearClient.Received[i].From, "4000000000");
    }
    EXPECT_TRUE(nearClient.Errors.empty()) << testing::PrintToString(nearClient.Errors);
    EXPECT_TRUE(farClient.Errors.empty()) << testing::PrintToString(farClient.Errors);
    EXPECT_EQ(nearClient.Failures + farClient.Failures, 2); // the first log-off
}

// The longest text goes out and arrives whole; one byte more is refused with
// a word and sends nothing: the next message is the next to arrive.
TEST_F(TransferTest, MessageLengthBoundaryOnBothSides) {
    TChatClient nearClient(Loop, Near, "secret1", Server.LoginPort());
    TChatClient farClient(Loop, Far, "secret2", Server.LoginPort());
    ASSERT_TRUE(LogIn(nearClient));
    ASSERT_TRUE(LogIn(farClient));
    const std::string longest = NumberedText(1, MaxMessageLen);
    farClient.Client->SendMessage(Near, longest);
    farClient.Client->SendMessage(Near, NumberedText(2, MaxMessageLen + 1));
    farClient.Client->SendMessage(Near, "after");
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return nearClient.Received.size() >= 2; }));
    test::Drain(Loop);
    ASSERT_EQ(nearClient.Received.size(), 2u);
    EXPECT_EQ(nearClient.Received[0].Text.size(), MaxMessageLen);
    EXPECT_EQ(nearClient.Received[0].Text, longest);
    EXPECT_EQ(nearClient.Received[1].Text, "after");
    EXPECT_EQ(farClient.Errors,
              std::vector<std::string>{"Message is longer than 8019 bytes: it would arrive cut"});
}

TEST_F(TransferTest, AThousandMessagesToAnAccountAwayAllArriveInOrder) {
    TChatClient farClient(Loop, Far, "secret2", Server.LoginPort());
    ASSERT_TRUE(LogIn(farClient));
    constexpr size_t Count = 1000;
    for (size_t i = 0; i < Count; ++i)
        farClient.Client->SendMessage(Near, NumberedText(i, 1 + i % 300));
    for (size_t i = 0; i < Count; ++i)
        ASSERT_TRUE(Server.Server.WaitLogAs<nlohmann::json>(
            [](const nlohmann::json& j) { return j.value("event", "") == "stored"; }, 10000))
            << i;

    TChatClient nearClient(Loop, Near, "secret1", Server.LoginPort());
    ASSERT_TRUE(LogIn(nearClient));
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return nearClient.Offline.size() >= Count; }));
    test::Drain(Loop);
    ASSERT_EQ(nearClient.Offline.size(), Count);
    for (size_t i = 0; i < Count; ++i) {
        ASSERT_EQ(nearClient.Offline[i].Text, NumberedText(i, 1 + i % 300)) << i;
        ASSERT_EQ(nearClient.Offline[i].From, "4000000000");
    }
    EXPECT_TRUE(farClient.Errors.empty()) << testing::PrintToString(farClient.Errors);
}

// Connections the server cannot take while it is out of descriptors wait in
// its backlog; a login among them goes on once one is freed.
TEST(TransferLimits, LoginWaitsOutAServerOutOfDescriptors) {
    test::TTestServerProcess server;
    ASSERT_TRUE(server.Start(Accounts, {"--max-files", "40"}));
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(test::ConnectLoopback(server.LoginPort()));
        ASSERT_GE(idle.back(), 0) << i;
    }
    ASSERT_TRUE(server.WaitLogAs<nlohmann::json>(
        [](const nlohmann::json& j) { return j.value("event", "") == "accept-paused"; }, 10000));
    TManualClock clock;
    TEventLoop loop{&clock};
    TChatClient nearClient(loop, Near, "secret1", server.LoginPort());
    nearClient.Client->Login(0);
    test::Drain(loop);
    EXPECT_FALSE(nearClient.Client->LoggedIn());
    for (int fd : idle) close(fd);
    ASSERT_TRUE(test::RunUntil(loop, [&] { return nearClient.Logins + nearClient.Failures > 0; }));
    EXPECT_TRUE(nearClient.Client->LoggedIn()) << testing::PrintToString(nearClient.Errors);
}

} // namespace
} // namespace zorvel
