// SPDX-License-Identifier: MIT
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

// The character-set word and the text of the one message fragment of a sent
// SNAC(4,6) to "42": cookies 8, channel 2, "42" 3, TLV 2 header 4, the
// capabilities fragment 5, then 01 01, length, set, subset, text.
struct TSentText {
    uint16_t Charset;
    std::string Bytes;
};
TSentText SentText(const TSent& sent) {
    const std::string body = sent.Body();
    const size_t at = 8 + 2 + 3 + 4 + 5;
    const auto word = [&](size_t i) {
        return static_cast<uint16_t>(static_cast<uint8_t>(body[i]) << 8 | static_cast<uint8_t>(body[i + 1]));
    };
    const uint16_t len = word(at + 2);
    return {word(at + 4), body.substr(at + 8, len - 4u)};
}

// What each text goes out as, with EightBitMessages off (the default) and on.
TEST_F(ClientLifecycleTest, MessagesGoInTheFormTheirTextNeeds) {
    CompleteLogin();
    TakeEvents();
    TakeSent();
    struct Case {
        const char* Text;
        bool EightBit;
        uint16_t Charset;
        const char* Bytes;
    } cases[] = {
        {"hi", false, 0, "68 69"},
        {"hi", true, 0, "68 69"},
        {"Привет", false, 2, "04 1F 04 40 04 38 04 32 04 35 04 42"},
        {"Привет", true, 3, "CF F0 E8 E2 E5 F2"},
        {"Grüße, café", true, 2, "00 47 00 72 00 FC 00 DF 00 65 00 2C 00 20 00 63 00 61 00 66 00 E9"},
        {"😀 你好", true, 2, "D8 3D DE 00 00 20 4F 60 59 7D"},
        // CF A8 would be read back as the UTF-8 of U+03E8: UTF-16 instead.
        {"ПЁ", true, 2, "04 1F 04 01"},
    };
    for (const Case& c : cases) {
        Client->EightBitMessages = c.EightBit;
        Client->SendMessage(42, c.Text);
        std::vector<TSent> sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u) << c.Text;
        const TSentText t = SentText(sent[0]);
        EXPECT_EQ(t.Charset, c.Charset) << c.Text;
        EXPECT_EQ(test::ToHex(t.Bytes), c.Bytes) << c.Text;
    }
    // Another code page: Cyrillic fits KOI8-R, é does not.
    Client->CodePage = "KOI8-R";
    Client->EightBitMessages = true;
    Client->SendMessage(42, "Привет");
    EXPECT_EQ(test::ToHex(SentText(TakeSent().at(0)).Bytes), "F0 D2 C9 D7 C5 D4");
    Client->CodePage = "WINDOWS-1252";
    Client->SendMessage(42, "café");
    TSentText latin = SentText(TakeSent().at(0));
    EXPECT_EQ(latin.Charset, 3);
    EXPECT_EQ(test::ToHex(latin.Bytes), "63 61 66 E9");
    EXPECT_TRUE(TakeEvents().empty());
}

// MaxMessageLen counts what goes on the wire: 2 bytes a character in
// UTF-16, 4 for one past U+FFFF, 1 in the code page.
TEST_F(ClientLifecycleTest, LengthLimitCountsWireBytes) {
    CompleteLogin();
    TakeEvents();
    TakeSent();
    auto repeat = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::string refused = "OnError 1 Message is longer than 8019 bytes: it would arrive cut";
    struct Case {
        std::string Text;
        bool EightBit;
        bool Sent;
    } cases[] = {
        {repeat("Ж", MaxMessageLen / 2), false, true},      // 8018 bytes of UTF-16
        {repeat("Ж", MaxMessageLen / 2 + 1), false, false}, // 8020
        {repeat("Ж", MaxMessageLen), true, true},           // 8019 bytes of the code page
        {repeat("Ж", MaxMessageLen + 1), true, false},
        {repeat("😀", MaxMessageLen / 4), false, true},       // 8016
        {repeat("😀", MaxMessageLen / 4 + 1), true, false},   // 8020: no code page has it
        {repeat("☺", 4000), false, true},                   // 8000
        {repeat("😀", 4000), false, false},                  // 16000
    };
    for (const Case& c : cases) {
        Client->EightBitMessages = c.EightBit;
        Client->SendMessage(42, c.Text);
        EXPECT_EQ(TakeSent().size(), c.Sent ? 1u : 0u) << c.Text.size();
        EXPECT_EQ(TakeEvents(), c.Sent ? Strings{} : Strings{refused}) << c.Text.size();
    }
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
