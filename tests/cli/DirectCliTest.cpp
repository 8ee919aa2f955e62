// SPDX-License-Identifier: MIT
// Direct connections end to end: two zorvel-cli processes that list each
// other log in to zorvel-testserver, see each other come online, connect
// directly, and message each other without the server; a library client in
// this process asks one of them for its away message over the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "TestSupport.h"
#include "zorvel/client/ICQClient.h"
#include "zorvel/direct/DirectClient.h"
#include "zorvel/direct/DirectControl.h"
#include "zorvel/protocol/PeerPackets.h"

namespace zorvel::test {
namespace {

const char* const Accounts = R"(
account 1001 Alpha-pw1
account 1002 Bravo-pw2
account 1003 Charlie3
)";

class DirectCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Start(Accounts, {"--log-packets"})) << "test server did not start";
    }

    void LogIn(TCli& cli, uint32_t uin, const std::string& password, const std::string& contacts,
               std::vector<std::string> extra = {}) {
        TCli::TSetup s;
        s.Port = Server.LoginPort();
        s.UIN = uin;
        s.Password = password;
        s.Args = {"--contacts", contacts, "--dump-packets", "--direct-port", "0"};
        s.Args.insert(s.Args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(cli.Start(s));
        ASSERT_TRUE(cli.WaitEvent("OnLogin")) << cli.AllOutput() << cli.Proc().Stderr();
    }

    // The contact's arrival: its status, then where it listens.
    static void SeesOnline(TCli& cli, const std::string& uin) {
        auto status =
            cli.WaitEvent("OnStatusChange", [&](const TJsonLine& j) { return j["UIN"] == std::stoul(uin); });
        ASSERT_TRUE(status) << cli.AllOutput();
        auto info =
            cli.WaitEvent("OnOnlineInfo", [&](const TJsonLine& j) { return j["UIN"] == std::stoul(uin); });
        ASSERT_TRUE(info) << cli.AllOutput();
        EXPECT_GE((*info)["Port"].get<int>(), 3000);
        EXPECT_EQ((*info)["ProtoVer"], 8);
    }

    // A peer packet received on a direct connection whose command is cmd.
    static bool DirectIn(const TJsonLine& j, const char* cmd) {
        const std::string hex = j["Buffer"].get<std::string>();
        return j["Incoming"] == true && hex.size() >= 6 && hex.substr(4, 2) == cmd;
    }

    // Whether a message went through the server from 1001 since the last
    // call: a round trip of the client's own follows everything it sent.
    bool SentThroughServer(TCli& cli) {
        EXPECT_TRUE(cli.Command("list"));
        bool through = false;
        EXPECT_TRUE(Server.WaitLog([&](const TJsonLine& j) {
            if (j.value("family", 0) == 4 && j.value("subtype", 0) == 6) through = true;
            return j.value("event", "") == "list-sent" && j.value("uin", 0) == 1001;
        }));
        return through;
    }

    TTestServer Server;
};

TEST_F(DirectCliTest, TwoClientsConnectDirectlyAndMessageWithoutTheServer) {
    TCli alice, bob;
    LogIn(alice, 1001, "Alpha-pw1", "1002");
    LogIn(bob, 1002, "Bravo-pw2", "1001");
    SeesOnline(alice, "1002");
    SeesOnline(bob, "1001");

    // Each opens a connection to the other; the opener of each receives the
    // completion (0x03) as the handshake's last step.
    for (TCli* c : {&alice, &bob})
        ASSERT_TRUE(c->WaitEvent("OnPktDirectParse", [](const TJsonLine& j) {
            return DirectIn(j, "03");
        })) << c->AllOutput();

    ASSERT_TRUE(alice.Command("dmsg 1002 Привет directly"));
    auto got = bob.WaitEvent("OnMessageRecv");
    ASSERT_TRUE(got) << bob.AllOutput();
    EXPECT_EQ((*got)["Msg"], "Привет directly");
    EXPECT_EQ((*got)["UIN"], 1001);
    auto ack = alice.WaitEvent("OnDirectPacketAck");
    ASSERT_TRUE(ack) << alice.AllOutput();
    EXPECT_EQ((*ack)["ID"], 1);

    ASSERT_TRUE(bob.Command("dmsg 1001 and back"));
    got = alice.WaitEvent("OnMessageRecv");
    ASSERT_TRUE(got) << alice.AllOutput();
    EXPECT_EQ((*got)["Msg"], "and back");

    EXPECT_FALSE(SentThroughServer(alice));
    EXPECT_EQ(alice.Quit(), 0);
    EXPECT_EQ(bob.Quit(), 0);
    EXPECT_EQ(alice.Proc().Stderr(), "");
}

// Over the connection a text that fits the code page goes in it, any other
// as UTF-8 with the capability that says so; both arrive as typed.
TEST_F(DirectCliTest, TextsInAnyScriptArriveExactlyOverTheConnection) {
    TCli alice, bob;
    LogIn(alice, 1001, "Alpha-pw1", "1002");
    LogIn(bob, 1002, "Bravo-pw2", "1001");
    for (TCli* c : {&alice, &bob})
        ASSERT_TRUE(c->WaitEvent("OnPktDirectParse", [](const TJsonLine& j) {
            return DirectIn(j, "03");
        })) << c->AllOutput();
    std::string cyrillic, emoji;
    for (int i = 0; i < 4000; ++i) cyrillic += "Ж";
    for (int i = 0; i < 2000; ++i) emoji += "☺"; // 6,000 bytes of UTF-8
    for (const std::string& text :
         {std::string("Привет"), std::string("Grüße, café"), std::string("😀 你好"), cyrillic, emoji}) {
        ASSERT_TRUE(alice.Command("dmsg 1002 " + text));
        auto got = bob.WaitEvent("OnMessageRecv");
        ASSERT_TRUE(got) << bob.AllOutput();
        EXPECT_EQ((*got)["Msg"], text);
        ASSERT_TRUE(bob.Command("dmsg 1001 " + text));
        got = alice.WaitEvent("OnMessageRecv");
        ASSERT_TRUE(got) << alice.AllOutput();
        EXPECT_EQ((*got)["Msg"], text);
    }
    EXPECT_FALSE(SentThroughServer(alice));
    EXPECT_EQ(alice.Quit(), 0);
    EXPECT_EQ(bob.Quit(), 0);
    EXPECT_EQ(alice.Proc().Stderr(), "");
}

TEST_F(DirectCliTest, DmsgWithoutAConnectionSendsNothing) {
    TCli alice;
    LogIn(alice, 1001, "Alpha-pw1", "1002", {"--no-direct"});
    ASSERT_TRUE(alice.Command("dmsg 1002 nobody there"));
    EXPECT_FALSE(SentThroughServer(alice));
    EXPECT_EQ(alice.Quit(), 0);
    const std::string err = alice.Proc().Stderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("1002"), std::string::npos) << err;
}

TEST_F(DirectCliTest, AwayMessageRequestOverTheConnectionIsAnswered) {
    TCli alice;
    LogIn(alice, 1001, "Alpha-pw1", "1003", {"--away-message", "out to lunch"});

    // Charlie: a library client in this process, listing Alice.
    TEventLoop loop;
    TICQClient charlie(nullptr, loop);
    charlie.UIN = 1003;
    charlie.Password = "Charlie3";
    charlie.ICQServer = "127.0.0.1";
    charlie.ICQPort = Server.LoginPort();
    charlie.ContactList.Add("1001");
    charlie.DirectFirstPort = 0;
    std::vector<std::string> replies;
    charlie.OnPktDirectParse = [&](TObject*, const void* buf, uint32_t len, bool in) {
        std::string p(static_cast<const char*>(buf), len);
        if (!in || len < 3 || p[2] != '\x02') return;
        p.erase(0, 2);
        if (UnscramblePeer(reinterpret_cast<uint8_t*>(p.data()), p.size(), PeerVersion))
            replies.push_back(p);
    };
    charlie.Login(0);
    auto verified = [&] {
        TDirectControl* d = charlie.Direct();
        if (!d) return false;
        for (const auto& c : d->Clients())
            if (c->UIN == 1001 && c->Verified()) return true;
        return false;
    };
    ASSERT_TRUE(RunUntil(loop, verified)) << alice.AllOutput();

    TPacketBuf ask;
    BuildPeerMsgHead(ask, PeerSubMsg, 0x03E8, 0x4242);
    AppendLE(ask, 0, 2);
    AppendZText(ask, "");
    ScramblePeer(ask.Data, ask.Len, PeerVersion);
    ASSERT_TRUE(charlie.Direct()->SendToPeer(1001, ask, true));
    ASSERT_TRUE(RunUntil(loop, [&] { return !replies.empty(); })) << alice.AllOutput();

    TPacketBuf expected;
    BuildPeerAutoReply(expected, "out to lunch", 0x03E8, 0x4242);
    UnscramblePeer(expected.Data, expected.Len, PeerVersion);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(ToHex(replies[0].substr(5)), ToHex(expected.Data + 5, expected.Len - 5u));
    EXPECT_EQ(alice.Quit(), 0);
}

} // namespace
} // namespace zorvel::test
