// SPDX-License-Identifier: MIT
// The login exchange and the dispatch of server packets, packet by packet,
// against login and main servers played by the test on 127.0.0.1.
#include <gtest/gtest.h>

#include "ClientFixture.h"
#include "zorvel/protocol/Conversions.h"

namespace zorvel {
namespace {

using test::Be16;
using test::Flap;
using test::HelloPacket;
using test::Hex;
using test::Kinds;
using test::SnacPacket;
using test::Tlv;
using test::ToHex;
using test::TRawConn;
using test::TRawListener;
using test::TSent;

using DispatchTest = test::ClientTest;
using Strings = std::vector<std::string>;

// Plays both servers in turn. Each server packet is sent alone and its answers are collected
// before the next one, so a reply given too early or too late fails at the step that caused it.
TEST_F(DispatchTest, WholeLoginAnswersEachServerPacketInTurn) {
    Client->LoginMethod = lmLegacy; // byte for byte the channel-1 request
    // One contact makes the client send a 3/4 packet in the last step below. With an empty list
    // that packet is absent, as the status tests further down show by their count of five.
    Client->ContactList.Add("111");
    // Taken before Login, so the sequence check at the end has a fixed starting point.
    const uint16_t firstSeq = Client->Seq();
    Client->Login(0);
    LoginConn.emplace(Accept(LoginServer));

    ServerSends(*LoginConn, HelloPacket());
    std::vector<TSent> sent = TakeSent();
    ASSERT_EQ(Kinds(sent), Strings{"ch1"});
    // Protocol version, then the UIN as text and the hidden password.
    std::string hidden = Client->Password;
    // HidePassword changes its argument in place, so it works on a copy. The later check that the
    // client's Password is still "secret" makes sure the client does the same.
    HidePassword(hidden);
    // The 25 bytes compared are 4 of version, 11 for the UIN (a 4-byte TLV header and 7 digits)
    // and 10 for the password (4 and 6). What follows them is not checked here.
    EXPECT_EQ(sent[0].Data().substr(0, 4 + 11 + 10),
              Hex("00 00 00 01") + Tlv(1, "1234567") + Tlv(2, hidden));
    EXPECT_EQ(Client->Password, "secret");

    ServerSends(*LoginConn, RedirectPacket("127.0.0.1:" + std::to_string(MainServer.Port())));
    EXPECT_EQ(Kinds(TakeSent()), Strings{"ch4"});
    // The client must drop the login connection itself once it has been redirected; Poll() turns
    // false when the test's end sees that.
    EXPECT_TRUE(test::RunUntil(Loop, [&] { return !LoginConn->Poll(); }));
    MainConn.emplace(Accept(MainServer));
    EXPECT_EQ(Client->Net().Host, "127.0.0.1");
    EXPECT_EQ(Client->Net().Port, MainServer.Port());

    ServerSends(*MainConn, HelloPacket());
    // From here on the list holds only packets of the main connection. The login request and the
    // sign-off are no longer in it, which is why the sequence check starts two numbers later.
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Data(), Hex("00 00 00 01") + Tlv(6, Cookie));

    // One server packet and the kinds of packet the client must answer with, in this order. An
    // empty answer means the client has to stay silent.
    struct TStep {
        uint16_t Family, SubType;
        Strings Answer;
    };
    // Kinds are written in hex, so "1/e" is family 1, subtype 0x0E. The order of the rows matters,
    // as each packet is sent to a client that has already handled the ones before it.
    const TStep steps[] = {
        {1, 0x03, {"1/17"}},
        {1, 0x18, {}},
        {1, 0x13, {"1/6"}},
        {1, 0x07, {"1/8", "4/2", "1/e", "2/2", "3/2", "4/4", "9/2"}},
        {9, 0x03, {"2/4", "3/4", "9/7", "1/1e", "1/2", "15/2"}},
    };
    for (const TStep& step : steps) {
        ServerSends(*MainConn, SnacPacket(step.Family, step.SubType));
        std::vector<TSent> answer = TakeSent();
        EXPECT_EQ(Kinds(answer), step.Answer) << step.Family << "/" << step.SubType;
        sent.insert(sent.end(), answer.begin(), answer.end());
    }
    EXPECT_TRUE(Client->LoggedIn());
    // No events were taken earlier, so this also shows that nothing was reported during the whole
    // exchange before OnLogin.
    EXPECT_EQ(TakeEvents(), Strings{"OnLogin"});

    // One counter for both connections, so every number follows the last.
    uint16_t seq = firstSeq + 2; // the login request and the sign-off came first
    // If firstSeq were 100, the login request would have 100, the sign-off 101 and the cookie
    // hello, the first entry here, 102. The steps add 15 more packets, so the client's counter
    // must end at 118, the next number to use.
    for (const TSent& p : sent) EXPECT_EQ(p.Seq(), seq++) << p.Kind();
    EXPECT_EQ(Client->Seq(), seq);
}

// The first hello on a connection uses up the login request's turn even when its length keeps it
// from being answered. The second hello is therefore answered as the main server's would be, with
// version and cookie.
TEST_F(DispatchTest, HelloOfFiveBytesSendsNothingButEndsTheLoginRequestTurn) {
    Client->Login(0);
    LoginConn.emplace(Accept(LoginServer));
    ServerSends(*LoginConn, Flap(1, Hex("00 00 00 01 00")));
    EXPECT_TRUE(TakeSent().empty());
    ServerSends(*LoginConn, HelloPacket());
    std::vector<TSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The cookie hello, with the empty cookie of a fresh login.
    EXPECT_EQ(sent[0].Data(), Hex("00 00 00 01 00 06 00 00"));
}

// The main server is reached through a SOCKS5 proxy that the test plays, so
// the connection to 10.0.0.1 never leaves this machine: the proxy sees the
// address and port the login server gave.
TEST_F(DispatchTest, RedirectionConnectsToTheGivenAddressAndPresentsTheCookie) {
    TRawListener proxy;
    Client->Login(0);
    LoginConn.emplace(Accept(LoginServer));
    ServerSends(*LoginConn, HelloPacket());
    TakeSent();
    // Set only after the login connection is up, so that one stays direct and just the connection
    // to the main server goes through the proxy.
    Client->ProxyType = P_SOCKS5;
    Client->ProxyHost = "127.0.0.1";
    Client->ProxyPort = proxy.Port();

    ServerSends(*LoginConn, RedirectPacket("10.0.0.1:5190"));
    std::vector<TSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // 2A marks the start of a FLAP frame and 04 is its channel. The sequence number in the next
    // two bytes is skipped, and the zero length after it shows that the sign-off carries no data.
    EXPECT_EQ(ToHex(sent[0].Bytes).substr(0, 5), "2A 04");
    EXPECT_EQ(sent[0].Bytes.substr(4), Hex("00 00"));
    EXPECT_TRUE(test::RunUntil(Loop, [&] { return !LoginConn->Poll(); }));

    TRawConn tunnel = Accept(proxy);
    // TCP may deliver the bytes in pieces, so the test waits for the full length of each proxy
    // message before taking it.
    ASSERT_TRUE(
        test::RunUntil(Loop, [&] { return tunnel.Poll() && tunnel.Received().size() >= 3; }));
    // The SOCKS5 greeting: version 5, one method offered, and that method is 0, no authentication.
    // The reply 05 00 accepts it.
    EXPECT_EQ(ToHex(tunnel.Take(3)), "05 01 00");
    tunnel.Send(Hex("05 00"));
    ASSERT_TRUE(
        test::RunUntil(Loop, [&] { return tunnel.Poll() && tunnel.Received().size() >= 10; }));
    EXPECT_EQ(ToHex(tunnel.Take(10)), "05 01 00 01 0A 00 00 01 14 46");
    // Success, with a bound address the client has no need of. After this the tunnel carries the
    // main server's own protocol.
    tunnel.Send(Hex("05 00 00 01 7F 00 00 01 14 46"));

    ServerSends(tunnel, HelloPacket());
    // The hello has already been answered when this line runs, so the answer's number is one less
    // than the client's counter.
    const std::string cookieHello = Flap(1, Hex("00 00 00 01") + Tlv(6, Cookie), Client->Seq() - 1);
    ASSERT_TRUE(test::RunUntil(
        Loop, [&] { return tunnel.Poll() && tunnel.Received().size() >= cookieHello.size(); }));
    EXPECT_EQ(ToHex(tunnel.Received()), ToHex(cookieHello));
    EXPECT_TRUE(Events.empty());
}

// Port is compared only when the address is well formed and names a port itself; in the other
// cases it is just a filler.
struct TAddressCase {
    const char* Address;
    bool OnLoginPort; // no port given: the login server's own port
    uint16_t Port;
    bool Malformed;
};

class DispatchAddressTest : public test::ClientTest,
                            public ::testing::WithParamInterface<TAddressCase> {};

TEST_P(DispatchAddressTest, PortOfTheMainServerAddress) {
    const TAddressCase& c = GetParam();
    Client->Login(0);
    LoginConn.emplace(Accept(LoginServer));
    ServerSends(*LoginConn, HelloPacket());
    ServerSends(*LoginConn, RedirectPacket(c.Address));
    // A bad address must give the error first and the failed connection second, and must leave no
    // connection open.
    if (c.Malformed) {
        EXPECT_EQ(TakeEvents(),
                  (Strings{"OnError 4 Received malformed login packet", "OnConnectionFailed"}));
        EXPECT_FALSE(Client->Net().Connected());
        return;
    }
    EXPECT_EQ(Client->Net().Host, "127.0.0.1");
    EXPECT_EQ(Client->Net().Port, c.OnLoginPort ? LoginServer.Port() : c.Port);
    // Taking a second connection from the login server's listener shows that the client really
    // came back to that port, not only that it stored the number.
    if (c.OnLoginPort) Accept(LoginServer);
}

// The range must be checked before the number is cut to 16 bits: 65537 would become 1, 70000 would
// become 4464 and 65536 would become 0. Text after the digits is ignored, so "5190x" gives 5190. A
// colon with no digits after it is malformed, while an address without a colon falls back to the
// login server's port.
INSTANTIATE_TEST_SUITE_P(Addresses, DispatchAddressTest,
                         ::testing::Values(TAddressCase{"127.0.0.1:70000", false, 0, true},
                                           TAddressCase{"127.0.0.1:65537", false, 0, true},
                                           TAddressCase{"127.0.0.1:0", false, 0, true},
                                           TAddressCase{"127.0.0.1:-1", false, 0, true},
                                           TAddressCase{"127.0.0.1:65535", false, 65535, false},
                                           TAddressCase{"127.0.0.1:1", false, 1, false},
                                           TAddressCase{"127.0.0.1:5190x", false, 5190, false},
                                           TAddressCase{"127.0.0.1", true, 0, false},
                                           TAddressCase{"127.0.0.1:", false, 0, true},
                                           TAddressCase{"127.0.0.1:abc", false, 0, true},
                                           TAddressCase{"127.0.0.1:65536", false, 0, true}));

// ClientCloses tells apart the two ways to fail: after a malformed reply the client ends the
// connection itself, while after a refusal it is still connected when the events have been
// reported.
struct TRefusalCase {
    std::string Reply; // data of the channel-4 login reply
    std::string Event;
    bool ClientCloses;
};

class DispatchRefusalTest : public test::ClientTest,
                            public ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(DispatchRefusalTest, LoginReplyThatRedirectsNowhere) {
    const TRefusalCase& c = GetParam();
    Client->Login(0);
    LoginConn.emplace(Accept(LoginServer));
    ServerSends(*LoginConn, HelloPacket());
    TakeSent();
    ServerSends(*LoginConn, Flap(4, c.Reply));
    EXPECT_EQ(TakeEvents(), (Strings{c.Event, "OnConnectionFailed"}));
    // "OnError 6 " is ten characters long, so the rest is the message alone. This holds as long as
    // the error code has one digit.
    EXPECT_EQ(Client->LastError(), c.Event.substr(10));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(Client->Net().Connected(), !c.ClientCloses);
    EXPECT_FALSE(Client->LoggedIn());
}

// The UIN must be the first TLV of a login reply. The cases below with an empty reply and with the
// address placed before the UIN are malformed for that reason.
const std::string Uin = Tlv(1, "1234567");
const std::string BadPassword = "OnError 6 Bad password";
const std::string TooOften = "OnError 6 Too often logins";
const std::string Malformed = "OnError 4 Received malformed login packet";

// Codes without a text of their own are shown in decimal, so 0x22 reads 34, and an empty code TLV
// counts as 0. The last two cases each put one needed part under a wrong type, the address under 2
// instead of 5 and the cookie under 7 instead of 6, and either is enough to make the reply
// malformed.
INSTANTIATE_TEST_SUITE_P(
    Replies, DispatchRefusalTest,
    ::testing::Values(TRefusalCase{Uin + Tlv(4, "http://x/"), BadPassword, false},
                      TRefusalCase{Uin + Tlv(8, Be16(0x0001)), BadPassword, false},
                      TRefusalCase{Uin + Tlv(8, Be16(0x0004)), BadPassword, false},
                      TRefusalCase{Uin + Tlv(8, Be16(0x0005)), BadPassword, false},
                      TRefusalCase{Uin + Tlv(8, Be16(0x0007)), BadPassword, false},
                      TRefusalCase{Uin + Tlv(8, Be16(0x0018)), TooOften, false},
                      TRefusalCase{Uin + Tlv(8, Be16(0x001D)), TooOften, false},
                      TRefusalCase{Uin + Tlv(8, Be16(0x0022)),
                                   "OnError 6 Login refused by server, error code 34", false},
                      TRefusalCase{Uin + Tlv(8, ""),
                                   "OnError 6 Login refused by server, error code 0", false},
                      TRefusalCase{"", Malformed, true},
                      TRefusalCase{Tlv(5, "127.0.0.1:5190") + Uin, Malformed, true},
                      TRefusalCase{Uin + Tlv(2, "127.0.0.1:5190") + Tlv(6, "c"), Malformed, true},
                      TRefusalCase{Uin + Tlv(5, "127.0.0.1:5190") + Tlv(7, "c"), Malformed, true}));

// --- After the main server's set-up ---------------------------------------------

TEST_F(DispatchTest, EachContactIsAnnouncedInItsOwnPacketBeforeThePrivacyList) {
    for (const char* uin : {"111", "2222", "33333"}) Client->ContactList.Add(uin);
    ReachMainServer(0);
    TakeSent();
    ServerSends(*MainConn, SnacPacket(9, 3));
    std::vector<TSent> sent = TakeSent();
    ASSERT_EQ(Kinds(sent), (Strings{"2/4", "3/4", "3/4", "3/4", "9/7", "1/1e", "1/2", "15/2"}));
    // Each body is a length byte and the UIN as text. The literal is split because a hex escape
    // takes in all hex digits that follow, so "\x03111" would be read as a single escape.
    EXPECT_EQ(sent[1].Body(), "\x03"
                              "111");
    EXPECT_EQ(sent[2].Body(), "\x04"
                              "2222");
    EXPECT_EQ(sent[3].Body(), "\x05"
                              "33333");
}

struct TStatusCase {
    uint32_t Status;
    bool Invisible;
    TProxyType Proxy = P_NONE;
};

class DispatchStatusTest : public test::ClientTest,
                           public ::testing::WithParamInterface<TStatusCase> {};

// The client has no contacts here, so no 3/4 packet is sent and five packets remain: the privacy
// list is the second and the status the third.
TEST_P(DispatchStatusTest, InvisibleStatusSendsTheVisibleListOthersTheInvisibleList) {
    const TStatusCase& c = GetParam();
    // The two lists differ in content, so the body shows which one went out: 02 34 32 is "42", and
    // 03 37 37 37 01 38 is "777" followed by "8".
    Client->VisibleList.Add("42");
    Client->InvisibleList.Add("777");
    Client->InvisibleList.Add("8");
    Client->DisableDirectConnections = true;
    ReachMainServer(c.Status);
    TakeSent();
    Client->ProxyType = c.Proxy; // read by the status, not by this connection
    ServerSends(*MainConn, SnacPacket(9, 3));
    std::vector<TSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[1].Kind(), c.Invisible ? "9/5" : "9/7");
    EXPECT_EQ(sent[1].Body(), c.Invisible ? Hex("02 34 32") : Hex("03 37 37 37 01 38"));
    // Without direct connections: IP 0, port 0, cookie 0; type 4 directly, 2 via a proxy.
    const std::string type = c.Proxy == P_NONE ? "04" : "02";
    // The status goes out with all its 32 bits, even though only part of it decides which list is
    // sent.
    EXPECT_EQ(ToHex(sent[2].Body()),
              ToHex(Tlv(6, test::Be32(c.Status)) + Tlv(8, Be16(0)) +
                    Tlv(0x0C, Hex("00 00 00 00  00 00 00 00 " + type + " 00 08  00 00 00 00 " +
                                  "00 00 00 50  00 00 00 03  00 00 00 00 00 00 00 00 00 00 00 00 " +
                                  "00 00"))));
}

// Only the low 16 bits count, and they must equal 0x100 exactly. 0x20100 and 0x30030100 are
// therefore invisible, but 0x101 is not, although it has the same bit set.
INSTANTIATE_TEST_SUITE_P(Statuses, DispatchStatusTest,
                         ::testing::Values(TStatusCase{0x100, true}, TStatusCase{0x20100, true},
                                           TStatusCase{0x30030100, true}, TStatusCase{1, false},
                                           TStatusCase{0x101, false}, TStatusCase{0, false},
                                           TStatusCase{0x100, true, P_SOCKS5},
                                           TStatusCase{0, false, P_SOCKS4}));

// Each entry takes 11 bytes, a length byte and ten digits. A packet of 8192 bytes has 16 bytes of
// FLAP and SNAC headers, which leaves room for 743 entries. Two packets hold at most 1486 of the
// 1500, so a third is needed.
TEST_F(DispatchTest, PrivacyListTooLongForOnePacketGoesOutInSeveral) {
    for (int i = 0; i < 1500; ++i) Client->InvisibleList.Add(std::to_string(1000000000 + i));
    ReachMainServer(0);
    TakeSent();
    ServerSends(*MainConn, SnacPacket(9, 3));
    std::vector<TSent> sent = TakeSent();
    std::string lines;
    uint16_t seq = sent.front().Seq();
    size_t lists = 0;
    // The numbering and the size limit are checked for every packet of the answer, not just the
    // lists, so splitting the list may not leave a gap before the packets that follow it.
    for (const TSent& p : sent) {
        EXPECT_EQ(p.Seq(), seq++);
        EXPECT_LE(p.Bytes.size(), 8192u);
        if (p.Kind() != "9/7") continue;
        ++lists;
        lines += p.Body();
    }
    EXPECT_EQ(lists, 3u);
    std::string expected;
    for (int i = 0; i < 1500; ++i) expected += "\x0A" + std::to_string(1000000000 + i);
    // The bodies joined together must equal the whole list, so no entry may be lost, repeated or
    // moved where one packet ends and the next begins.
    EXPECT_EQ(lines, expected);
}

TEST_F(DispatchTest, UserOfflineReportsTheUINText) {
    CompleteLogin();
    TakeEvents();
    // The body is a length byte of 2, the text "42" and two more bytes that do not show up in the
    // event.
    ServerSends(*MainConn, SnacPacket(3, 0x0C, Hex("02 34 32 00 00")));
    EXPECT_EQ(TakeEvents(), Strings{"OnUserOffline 42"});
}

TEST_F(DispatchTest, UnknownChannelsFamiliesAndSubtypesAreIgnored) {
    CompleteLogin();
    TakeEvents();
    TakeSent();
    // Covers unknown families, unhandled subtypes of families the client does use, channels 3 and
    // 5, and a channel-2 frame too short to hold a SNAC header.
    const std::string packets = SnacPacket(0x18, 1) + SnacPacket(0xFFFF, 0xFFFF) +
                                SnacPacket(1, 0x18) + SnacPacket(3, 1) + SnacPacket(9, 1) +
                                SnacPacket(0x13, 5) + SnacPacket(0x17, 2) + Flap(3, "x") +
                                Flap(5, "") + Flap(2, "");
    // The 10 matches the packets joined above, seven SNAC packets and three bare frames. Keep the
    // two in step when adding one.
    ServerSends(*MainConn, packets, 10);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_TRUE(Client->LoggedIn());
}

// The reason of a sign-off, when the server gives one, comes first and stays
// in LastError.
TEST_F(DispatchTest, SignOffAfterLoginEndsTheConnectionAndTellsItsReason) {
    // The reason is read from TLV 9, whether or not a UIN comes before it. Reason 1 has its own
    // text, while 5 is reported by number. Without that TLV only the lost connection is reported.
    struct {
        std::string Data;
        Strings Events;
    } const cases[] = {
        {"", {"OnConnectionFailed"}},
        {Tlv(9, Be16(1)),
         {"OnError 6 Signed off: the same UIN logged in elsewhere", "OnConnectionFailed"}},
        {Tlv(1, "1234567") + Tlv(9, Be16(5)),
         {"OnError 6 Signed off by the server, reason 5", "OnConnectionFailed"}},
        {Tlv(1, "1234567"), {"OnConnectionFailed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::ToHex(c.Data));
        // Every case logs in again with the same client, so this also shows that a client which
        // was signed off can start a new login.
        CompleteLogin();
        TakeEvents();
        ServerSends(*MainConn, Flap(4, c.Data));
        EXPECT_EQ(TakeEvents(), c.Events);
        EXPECT_FALSE(Client->LoggedIn());
        EXPECT_FALSE(Client->Net().Connected());
        EXPECT_TRUE(test::RunUntil(Loop, [&] { return !MainConn->Poll(); }));
        // Only the cases with a reason have two events, and only for them is LastError compared.
        if (c.Events.size() > 1) {
            EXPECT_EQ("OnError 6 " + Client->LastError(), c.Events[0]);
        }
    }
}

TEST_F(DispatchTest, RegistrationAnswersTheHelloWithTheNewUINRequest) {
    Client->RegisterNewUIN("newpass");
    LoginConn.emplace(Accept(LoginServer));
    ServerSends(*LoginConn, HelloPacket());
    std::vector<TSent> sent = TakeSent();
    ASSERT_EQ(Kinds(sent), (Strings{"ch1", "17/4"}));
    // The hello is answered with the version alone: there is no UIN yet, so neither UIN nor
    // password is sent in this packet.
    EXPECT_EQ(sent[0].Data(), Hex("00 00 00 01"));
    // The length comes low byte first and counts the closing zero: "newpass" has 7 characters, so
    // it is sent as 08 00.
    EXPECT_NE(sent[1].Body().find(Hex("08 00") + "newpass" + Hex("00")), std::string::npos);

    // A refusal does not end the connection by itself. Only OnNewUINRefused is reported, and the
    // sign-off sent next on the same connection brings OnConnectionFailed.
    ServerSends(*LoginConn, SnacPacket(0x17, 1));
    EXPECT_EQ(TakeEvents(), Strings{"OnNewUINRefused"});
    ServerSends(*LoginConn, Flap(4, ""));
    EXPECT_EQ(TakeEvents(), Strings{"OnConnectionFailed"});
    EXPECT_FALSE(Client->Net().Connected());
}

} // namespace
} // namespace zorvel
