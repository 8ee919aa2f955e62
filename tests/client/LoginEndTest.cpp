// SPDX-License-Identifier: MIT
// Every login ends in an event: servers that close or reset at each step of
// the login, a log-off in the middle, a connection that ends while the last
// step is sent; set-up packets that come again after OnLogin change nothing.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "ClientFixture.h"

namespace zorvel {
namespace {

using test::Flap;
using test::HelloPacket;
using test::SnacPacket;

using LoginEndTest = test::ClientTest;
using Strings = std::vector<std::string>;

// Closes conn with a reset instead of an orderly close.
void Reset(test::TRawConn& conn) {
    linger l{1, 0};
    setsockopt(conn.Fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    conn.Close();
}

// Where a fake server ends its connection, and how.
struct TEnd {
    const char* Name;
    bool Main;       // the main server's connection, else the login server's
    int SetupSnacs;  // main server: of SNAC(1,3), (1,0x13), (1,7), sent first
    bool AfterHello; // the server's hello went out first
    bool ResetIt;
};

const TEnd Ends[] = {
    {"login server closes before its hello", false, 0, false, false},
    {"login server resets before its hello", false, 0, false, true},
    {"login server closes after its hello", false, 0, true, false},
    {"login server resets after its hello", false, 0, true, true},
    {"main server closes before its hello", true, 0, false, false},
    {"main server resets before its hello", true, 0, false, true},
    {"main server closes after its hello", true, 0, true, false},
    {"main server resets after its hello", true, 0, true, true},
    {"main server closes during the set-up", true, 2, true, false},
    {"main server resets during the set-up", true, 3, true, true},
};

// (The channel-1 login: a close that ends the challenge is a refusal of
// its own, see ChallengeLoginTest.)
TEST_F(LoginEndTest, ServerThatEndsTheConnectionBeforeLoginEndsTheLoginOnce) {
    Client->LoginMethod = lmLegacy;
    for (const TEnd& end : Ends) {
        SCOPED_TRACE(end.Name);
        test::TRawConn* conn = nullptr;
        if (end.Main) {
            Client->Login(0);
            LoginConn.emplace(Accept(LoginServer));
            ServerSends(*LoginConn, HelloPacket());
            ServerSends(*LoginConn,
                        RedirectPacket("127.0.0.1:" + std::to_string(MainServer.Port())));
            MainConn.emplace(Accept(MainServer));
            conn = &*MainConn;
        } else {
            Client->Login(0);
            LoginConn.emplace(Accept(LoginServer));
            conn = &*LoginConn;
        }
        if (end.AfterHello) ServerSends(*conn, HelloPacket());
        const uint16_t setup[] = {3, 0x13, 7};
        for (int i = 0; i < end.SetupSnacs; ++i) ServerSends(*conn, SnacPacket(1, setup[i]));
        TakeEvents();
        conn->Poll();
        if (end.ResetIt)
            Reset(*conn);
        else
            conn->Close();
        ASSERT_TRUE(test::RunUntil(Loop, [&] { return Events.size() >= 2; }))
            << testing::PrintToString(Events);
        Clock.Advance(3600 * 1000);
        test::Drain(Loop);
        Strings events = TakeEvents();
        ASSERT_EQ(events.size(), 2u) << testing::PrintToString(events);
        EXPECT_EQ(events[1], "OnConnectionFailed");
        if (!end.ResetIt) {
            EXPECT_EQ(events[0], "OnError 0 Connection closed during login");
        }
        EXPECT_EQ("OnError 0 " + Client->LastError(), events[0]);
        EXPECT_FALSE(Client->LoggedIn());
        EXPECT_FALSE(Client->Net().Connected());

        // The next login starts afresh and succeeds.
        CompleteLogin();
        EXPECT_EQ(TakeEvents(), Strings{"OnLogin"});
        EXPECT_EQ(Client->LastError(), "");
        Client->LogOff();
        TakeEvents();
    }
}

// The connection ends while the last step of the login is being sent, and
// the failure's handler logs in again at once: the old login sends no more
// and raises no OnLogin; the new one starts afresh.
TEST_F(LoginEndTest, LoginEndedWhileItsLastStepIsSentRaisesNoLogin) {
    ReachMainServer();
    for (uint16_t subType : {3, 0x13, 7}) ServerSends(*MainConn, SnacPacket(1, subType));
    TakeEvents();
    TakeSent();
    auto record = Client->OnPktParse;
    bool cut = false;
    Client->OnPktParse = [&](TObject* s, const void* buf, uint32_t len, bool in) {
        record(s, buf, len, in);
        if (!in && !cut) {
            cut = true;
            Client->Net().Disconnect();
        }
    };
    auto failed = Client->OnConnectionFailed;
    Client->OnConnectionFailed = [&](TObject* s) {
        failed(s);
        Client->OnConnectionFailed = failed;
        Client->Login(0);
    };
    ServerSends(*MainConn, SnacPacket(9, 3));
    EXPECT_EQ(TakeEvents(),
              (Strings{"OnError 0 Connection closed during login", "OnConnectionFailed"}));
    EXPECT_EQ(test::Kinds(TakeSent()), Strings{"2/4"}); // and nothing after it
    EXPECT_FALSE(Client->LoggedIn());
    test::TRawConn again = Accept(LoginServer);
    EXPECT_TRUE(again.Open());
    ServerSends(again, HelloPacket());
    EXPECT_EQ(test::Kinds(TakeSent()), (Strings{"ch1", "17/6"}));
}

TEST_F(LoginEndTest, LogOffDuringTheLoginReportsOnce) {
    ReachMainServer();
    TakeEvents();
    Client->LogOff();
    test::Drain(Loop);
    EXPECT_EQ(TakeEvents(), Strings{"OnConnectionFailed"});
}

// A message of the day or privacy rights in mid-session neither send the
// set-up again nor raise another OnLogin.
TEST_F(LoginEndTest, SetupPacketsAfterLoginAreIgnored) {
    CompleteLogin();
    TakeEvents();
    TakeSent();
    ServerSends(*MainConn, SnacPacket(1, 0x13) + SnacPacket(1, 0x13) + SnacPacket(9, 3), 3);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_TRUE(Client->LoggedIn());
}

// The server's refusal of a message is told, not dropped.
TEST_F(LoginEndTest, MessageRefusedByTheServerIsAnError) {
    CompleteLogin();
    TakeEvents();
    ServerSends(*MainConn, SnacPacket(4, 1, test::Be16(4)));
    EXPECT_EQ(TakeEvents(), Strings{"OnError 2 Message was not delivered, error code 4"});
    EXPECT_TRUE(Client->LoggedIn());
}

} // namespace
} // namespace zorvel
