// The client component's shell: operations before and after login, log-off,
// the connection time-out on the manual clock, refused requests, and
// handlers that destroy the client from inside its events.
#include <gtest/gtest.h>

#include "ClientFixture.h"

namespace zorvel {
namespace {

using test::Flap;
using test::HelloPacket;
using test::Hex;
using test::Kinds;
using test::SnacPacket;
using test::TSent;

using ClientLifecycleTest = test::ClientTest;
using Strings = std::vector<std::string>;

TEST_F(ClientLifecycleTest, OperationsThatNeedALoginSendNothingWithoutOne) {
    auto tryAll = [&] {
        Client->SendMessage(42, "hi");
        Client->RequestServerList();
        Client->SendKeepAlive();
    };
    tryAll(); // before any login
    ReachMainServer();
    TakeSent();
    tryAll(); // still setting up
    EXPECT_TRUE(TakeSent().empty());

    ServerSends(*MainConn, SnacPacket(9, 3));
    TakeSent();
    tryAll();
    EXPECT_EQ(Kinds(TakeSent()), (Strings{"4/6", "13/4", "ch5"}));

    Client->LogOff();
    tryAll();
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(ClientLifecycleTest, LostConnectionAfterLoginIsReportedOnceAndStopsSending) {
    CompleteLogin();
    TakeEvents();
    TakeSent();
    MainConn->Poll(); // closing with unread bytes would reset the connection
    MainConn->Close();
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return !Events.empty(); }));
    test::Drain(Loop);
    EXPECT_EQ(TakeEvents(), Strings{"OnConnectionFailed"});
    Client->SendKeepAlive();
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(ClientLifecycleTest, LogOffReportsTwiceWhenLoggedInAndOnceWhenIdle) {
    Client->LogOff();
    EXPECT_EQ(TakeEvents(), Strings{"OnConnectionFailed"});
    CompleteLogin();
    TakeEvents();
    Client->LogOff();
    EXPECT_EQ(TakeEvents(), (Strings{"OnConnectionFailed", "OnConnectionFailed"}));
    EXPECT_FALSE(Client->LoggedIn());
}

TEST_F(ClientLifecycleTest, SequenceContinuesAcrossANewLogin) {
    CompleteLogin();
    Client->LogOff();
    const uint16_t next = Client->Seq();
    TakeSent();
    Client->Login(0);
    test::TRawConn second = Accept(LoginServer);
    ServerSends(second, HelloPacket());
    std::vector<TSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u); // the hello and the challenge request
    EXPECT_EQ(sent[0].Seq(), next);
}

TEST_F(ClientLifecycleTest, FirstSequenceNumberIsBelow43690) {
    for (int i = 0; i < 50; ++i) EXPECT_LT(TICQClient(nullptr, Loop).Seq(), 43690);
}

TEST_F(ClientLifecycleTest, PasswordLongerThanTheTableIsRefusedBeforeConnecting) {
    Client->LoginMethod = lmLegacy;
    Client->Password = std::string(17, 'p');
    Client->Login(0);
    EXPECT_EQ(TakeEvents(),
              (Strings{"OnError 6 Password is longer than 16 characters", "OnConnectionFailed"}));
    test::Drain(Loop);
    EXPECT_FALSE(Client->Net().Connected());
    EXPECT_FALSE(LoginServer.TryAccept().Open());
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(ClientLifecycleTest, PasswordMadeTooLongAfterLoginStartedIsNeverSent) {
    Client->LoginMethod = lmLegacy;
    Client->Login(0);
    LoginConn.emplace(Accept(LoginServer));
    Client->Password = std::string(20, 'p');
    ServerSends(*LoginConn, HelloPacket());
    EXPECT_EQ(TakeEvents(),
              (Strings{"OnError 6 Password is longer than 16 characters", "OnConnectionFailed"}));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_FALSE(Client->Net().Connected());
}

// The longest text a receiving client reads whole goes out whole; one byte
// more would arrive cut, and is refused without using a sequence number.
TEST_F(ClientLifecycleTest, MessageLongerThanAReceiverReadsWholeIsRefused) {
    CompleteLogin();
    TakeEvents();
    TakeSent();
    const uint16_t seq = Client->Seq();
    for (size_t len : {MaxMessageLen + 1, size_t{8200}, size_t{70000}}) {
        Client->SendMessage(42, std::string(len, 'm'));
        EXPECT_EQ(TakeEvents(),
                  Strings{"OnError 1 Message is longer than 8019 bytes: it would arrive cut"});
        EXPECT_TRUE(TakeSent().empty());
        EXPECT_EQ(Client->Seq(), seq);
    }
    const std::string longest(MaxMessageLen, 'm');
    Client->SendMessage(42, longest);
    EXPECT_TRUE(TakeEvents().empty());
    std::vector<TSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Seq(), seq);
    EXPECT_NE(sent[0].Bytes.find(longest), std::string::npos);
}

TEST_F(ClientLifecycleTest, ConnectionTimeoutEndsALoginServerThatNeverAnswers) {
    Client->ConnectionTimeout = 10;
    Client->Login(0);
    LoginConn.emplace(Accept(LoginServer));
    Clock.Advance(9999);
    test::Drain(Loop);
    EXPECT_TRUE(Events.empty());
    Clock.Advance(1);
    test::Drain(Loop);
    EXPECT_EQ(TakeEvents(), (Strings{"OnError 5 Connection timed out", "OnConnectionFailed"}));
    EXPECT_FALSE(Client->Net().Connected());
    EXPECT_EQ(Client->LastError(), "Connection timed out");
    Clock.Advance(60000);
    test::Drain(Loop);
    EXPECT_TRUE(Events.empty());
    // LastError tells of the last login only.
    Client->Login(0);
    EXPECT_EQ(Client->LastError(), "");
}

TEST_F(ClientLifecycleTest, NoTimeoutWithoutALimit) {
    ReachMainServer();
    Clock.Advance(3600 * 1000);
    test::Drain(Loop);
    EXPECT_TRUE(Events.empty());
    EXPECT_TRUE(Client->Net().Connected());
}

// The limit runs from Login, through the redirection, until OnLogin: a main
// server that never answers ends the login as a silent login server does.
TEST_F(ClientLifecycleTest, TimeoutCoversTheMainServerUntilLogin) {
    Client->ConnectionTimeout = 10;
    Client->Login(0);
    LoginConn.emplace(Accept(LoginServer));
    Clock.Advance(6000);
    test::Drain(Loop);
    ServerSends(*LoginConn, HelloPacket());
    ServerSends(*LoginConn, RedirectPacket("127.0.0.1:" + std::to_string(MainServer.Port())));
    MainConn.emplace(Accept(MainServer));
    Clock.Advance(3999);
    test::Drain(Loop);
    EXPECT_TRUE(Events.empty());
    Clock.Advance(1);
    test::Drain(Loop);
    EXPECT_EQ(TakeEvents(), (Strings{"OnError 5 Connection timed out", "OnConnectionFailed"}));
    EXPECT_FALSE(Client->Net().Connected());

    // Once logged in, the limit is over.
    CompleteLogin();
    TakeEvents();
    Clock.Advance(60000);
    test::Drain(Loop);
    EXPECT_TRUE(Events.empty());
    EXPECT_TRUE(Client->LoggedIn());
}

// Logging in again through a proxy closes the old connection; that must not
// stop the time-out of the new attempt.
TEST_F(ClientLifecycleTest, TimeoutAlsoCoversALoginThroughAProxyWhileConnected) {
    CompleteLogin();
    TakeEvents();
    test::TRawListener proxy; // accepts, never answers
    Client->ProxyType = P_SOCKS5;
    Client->ProxyHost = "127.0.0.1";
    Client->ProxyPort = proxy.Port();
    Client->ConnectionTimeout = 10;
    Client->Login(0);
    test::TRawConn tunnel = Accept(proxy);
    Clock.Advance(10000);
    test::Drain(Loop);
    EXPECT_EQ(TakeEvents(), (Strings{"OnError 5 Connection timed out", "OnConnectionFailed"}));
}

TEST_F(ClientLifecycleTest, FramingFaultFailsTheConnectionBeforeAndAfterLogin) {
    Client->Login(0);
    LoginConn.emplace(Accept(LoginServer));
    LoginConn->Send(Flap(1, "x").replace(0, 1, "+"));
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return !Events.empty(); }));
    test::Drain(Loop);
    EXPECT_EQ(TakeEvents(), (Strings{"OnError 4 Received malformed packet", "OnConnectionFailed"}));

    CompleteLogin();
    TakeEvents();
    MainConn->Send(Hex("2A 02 00 00 FF FF"));
    ASSERT_TRUE(test::RunUntil(Loop, [&] { return Events.size() >= 2; }));
    EXPECT_EQ(TakeEvents(), (Strings{"OnError 4 Length of received packet exceeds maximum "
                                     "supported by protocol. Len = 65535",
                                     "OnConnectionFailed"}));
}

TEST_F(ClientLifecycleTest, AssignedListsAreCopies) {
    TStringList mine;
    mine.Add("111");
    Client->ContactList = mine;
    mine.Add("222");
    EXPECT_EQ(Client->ContactList.Count(), 1);
}

// A handler may destroy the client inside any event; nothing of it may be
// touched afterwards (run under AddressSanitizer).
class ClientDestroyTest : public test::ClientTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(ClientDestroyTest, ClientDestroyedInsideAnEvent) {
    DestroyOn = GetParam();
    const std::string event = GetParam();
    Client->ContactList.Add("1");
    Client->ContactList.Add("2");
    if (event == "OnError") {
        Client->Login(0);
        LoginConn.emplace(Accept(LoginServer));
        ServerSends(*LoginConn,
                    HelloPacket() + Flap(4, test::Tlv(1, "1") + test::Tlv(4, "")) + HelloPacket(),
                    3);
    } else if (event == "OnConnectionFailed") {
        CompleteLogin();
        ServerSends(*MainConn, Flap(4, "") + SnacPacket(3, 0x0C, Hex("01 31")), 2);
    } else {
        CompleteLogin();
        if (Client) Client->SendKeepAlive();
        if (MainConn) ServerSends(*MainConn, SnacPacket(3, 0x0C, Hex("01 31")) + HelloPacket(), 2);
    }
    test::Drain(Loop);
    EXPECT_FALSE(Client);
}

INSTANTIATE_TEST_SUITE_P(Events, ClientDestroyTest,
                         ::testing::Values("dump in", "dump out", "OnLogin", "OnError",
                                           "OnConnectionFailed", "OnUserOffline"));

} // namespace
} // namespace zorvel
