// SPDX-License-Identifier: MIT
// zorvel-testserver as a black box: the process started with an account
// file, raw FLAP over 127.0.0.1, the client's own request builders for what
// a client sends, and the server's log read back.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "RawClient.h"
#include "TestSupport.h"
#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/RequestBuilders.h"

namespace zorvel::test {
namespace {

// 1001 owns the stored list the tests compare: two groups and two contacts, which get item ids 1
// and 2 in file order. Contact 1003 names group 6 one line before that group is declared, so a
// forward reference within an account is accepted. 1002 and 1003 have no contacts, and only 1003
// has to be asked before being listed. Many expected bytes below depend on these UINs, group ids
// and this order.
const char* const Accounts = R"(# three accounts; Carol asks to be asked first
account 1001 alicepass
group 5 Friends
contact 1002 5 Боб
contact 1003 6 Carol
group 6 Later

account 1002 bobpass

account 1003 carolpass
auth-required
)";

// Big-endian, high byte first: Word(0x0131) gives the bytes 01 31. The list form builds a
// two-character string, so a zero byte is kept rather than ending the text.
std::string Word(uint16_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
// One length byte and then the text, so at most 255 bytes can be described. ByteText("1002") is 04
// 31 30 30 32, five bytes, which is why several tests compare substr(0, 5).
std::string ByteText(const std::string& s) {
    return static_cast<char>(s.size()) + s;
}
// The same with a two-byte big-endian length, good for up to 65535 bytes. Put after Word(type), it
// makes a whole TLV.
std::string WordText(const std::string& s) {
    return Word(static_cast<uint16_t>(s.size())) + s;
}
// Little-endian number of up to four bytes, as the meta replies carry them, unlike the big-endian
// SNAC fields. The loop starts at the last byte so that the first ends up lowest: 41 00 gives
// 0x41. A block that is too short makes at() throw, which fails the test instead of reading past
// the end.
uint32_t LE(const std::string& s, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s.at(at + i));
    return v;
}

// Builds a meta request that has no data beyond its command and returns it as bytes for SendRaw.
// The copy is needed because buf dies here, and it takes an explicit length because the packet
// contains zero bytes. Both sequence counters are references to the caller's own, so one metaSeq
// must be kept for all requests of a session.
std::string MetaRequest(uint32_t uin, uint16_t command, uint16_t& metaSeq, uint16_t& seq) {
    TPacketBuf buf;
    BuildMetaRequest(buf, uin, command, metaSeq, nullptr, 0, seq);
    return std::string(reinterpret_cast<const char*>(buf.Data), buf.Len);
}

// GoogleTest makes a new fixture object for each test, so each starts with its own server process
// and an unchanged account file, and no stored message, cookie or list edit leaks from one test
// into another.
class TestServer : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a server that is not there.
    void SetUp() override { ASSERT_TRUE(Server.Start(Accounts)) << "the server did not start"; }

    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one. The test goes on after a failure, so callers have to check the
    // pointer before using it.
    std::unique_ptr<TRawClient> Login(uint32_t uin, const std::string& password) {
        auto c = LogIn(Server, uin, password);
        EXPECT_TRUE(c) << "login of " << uin << " failed";
        return c;
    }

    TServerProcess Server;
};

// The server speaks first in both roles: nothing is sent here before the read. Other tests rely on
// this when they read one packet after Connect and before their own first one.
TEST_F(TestServer, BothRolesGreetWithTheHello) {
    for (uint16_t port : {Server.LoginPort(), Server.MainPort()}) {
        TRawClient c;
        ASSERT_TRUE(c.Connect(port));
        auto hello = c.Read();
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->Channel, 1);
        EXPECT_EQ(ToHex(hello->Data), "00 00 00 01");
    }
}

// Starts its own server because it needs --log-sent, which puts the server's packets in the log as
// well and so widens what the password search covers. Two logins with the same account are made
// only to compare their cookies.
TEST(TestServerLog, LoginRedirectsWithAFreshCookieAndLogsNoPassword) {
    TServerProcess Server;
    ASSERT_TRUE(Server.Start(Accounts, {"--log-sent"}));
    TRawClient c1, c2;
    auto first = AskLoginServer(Server, c1, 1001, "alicepass");
    auto second = AskLoginServer(Server, c2, 1001, "alicepass");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->size(), 3u);
    EXPECT_EQ((*first)[0], std::make_pair(uint16_t{1}, std::string("1001")));
    EXPECT_EQ((*first)[1].first, 5);
    EXPECT_EQ((*first)[1].second, "127.0.0.1:" + std::to_string(Server.MainPort()));
    EXPECT_EQ((*first)[2].first, 6);
    EXPECT_EQ((*first)[2].second.size(), 256u);
    EXPECT_NE((*first)[2].second, (*second)[2].second);

    // Packet lines carry no "event" member, which tells them from event lines. That test has to
    // come first: operator[] on a const JSON object requires the key to exist, and && stops before
    // it for event lines.
    auto request = Server.WaitLog([](const TJson& j) {
        return !j.contains("event") && j["role"] == "login" && j["channel"] == 1;
    });
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["redacted"], "password");
    // Waiting for the redirect makes sure that the log has been read beyond the login request
    // before its lines are searched.
    ASSERT_TRUE(Server.WaitEvent("redirect"));
    std::string hidden = "alicepass";
    HidePassword(hidden);
    // ToHex puts spaces between bytes; they are taken out so that the search matches hex written
    // without them.
    auto compact = [](std::string hex) {
        std::erase(hex, ' ');
        return hex;
    };
    // The password must not appear in any of three forms: as text, as the hex of what HidePassword
    // makes of it, or as the hex of the text itself.
    for (const auto& line : Server.Proc().Lines()) {
        EXPECT_EQ(line.find("alicepass"), std::string::npos) << line;
        EXPECT_EQ(line.find(compact(ToHex(hidden))), std::string::npos) << line;
        EXPECT_EQ(line.find(compact(ToHex(std::string("alicepass")))), std::string::npos) << line;
    }
}

// One way of refusing a login: the --bad-password mode, the UIN to try, and the type and value
// expected in the second TLV. SecondValue is written as ToHex prints it.
struct TRefusalCase {
    const char* Mode;
    uint32_t UIN;
    uint16_t SecondType;
    std::string SecondValue; // empty: not compared (a URL)
};

// Not built on TestServer, because the server's options depend on the parameter and that fixture
// would already have started one without them.
class Refusal : public ::testing::TestWithParam<TRefusalCase> {};

// The reply must name the UIN first and the refusal second, and must hold no cookie: TLVValue
// gives an empty string for the missing type 6. More TLVs may follow, so the size is checked only
// as a minimum.
TEST_P(Refusal, AnswersWithTheChosenFormAndCloses) {
    const auto& p = GetParam();
    TServerProcess server;
    ASSERT_TRUE(server.Start(Accounts, {"--bad-password", p.Mode}));
    TRawClient c;
    auto tlvs = AskLoginServer(server, c, p.UIN, "wrongpass");
    ASSERT_TRUE(tlvs);
    ASSERT_GE(tlvs->size(), 2u);
    EXPECT_EQ((*tlvs)[0], std::make_pair(uint16_t{1}, std::to_string(p.UIN)));
    EXPECT_EQ((*tlvs)[1].first, p.SecondType);
    if (!p.SecondValue.empty()) {
        EXPECT_EQ(ToHex((*tlvs)[1].second), p.SecondValue);
    }
    EXPECT_TRUE(TLVValue(*tlvs, 6).empty());
    // The refused client leaves the closing to the server.
    EXPECT_TRUE(c.WaitClosed());
}

// 4242 is not in the account file, so the same mode answers 00 01 for an unknown UIN and 00 05 for
// a known one with a wrong password. The last mode gives its code in decimal: 24 is 00 18.
INSTANTIATE_TEST_SUITE_P(Modes, Refusal,
                         ::testing::Values(TRefusalCase{"tlv8-5", 1001, 8, "00 05"},
                                           TRefusalCase{"tlv8-5", 4242, 8, "00 01"},
                                           TRefusalCase{"tlv4", 1001, 4, ""},
                                           TRefusalCase{"tlv8-24", 1001, 8, "00 18"}));

// The order of the attempts carries the test. The forged cookie goes first, to show that a failed
// try does not use up the real one; then the real one is welcomed, and its second use is refused.
TEST_F(TestServer, MainServerTakesEachCookieOnceAndRefusesOthers) {
    TRawClient login;
    auto tlvs = AskLoginServer(Server, login, 1001, "alicepass");
    ASSERT_TRUE(tlvs);
    std::string cookie = TLVValue(*tlvs, 6);
    std::string forged = cookie;
    // A single flipped bit keeps the length right, so only the comparison of the content can
    // refuse it.
    forged[0] = static_cast<char>(forged[0] ^ 1);
    const std::pair<std::string, bool> attempts[] = {
        {forged, false}, {cookie, true}, {cookie, false}};
    for (const auto& [attempt, welcome] : attempts) {
        TRawClient c;
        ASSERT_TRUE(c.Connect(Server.MainPort()));
        ASSERT_TRUE(c.Read());
        TPacketBuf buf;
        BuildCookieHello(buf, attempt, c.Seq);
        c.Send(buf);
        auto first = c.Read(3000);
        // A refused connection may give no packet at all or one that is not the family list; both
        // count as not welcome. Testing first before using it keeps an empty optional from being
        // read.
        EXPECT_EQ(first && first->IsSnac(1, 3), welcome);
        if (welcome && first) {
            EXPECT_EQ(ToHex(first->Body()),
                      "00 01 00 02 00 03 00 04 00 06 00 09 00 0A 00 0B 00 13 00 15");
        }
        if (!welcome) {
            EXPECT_TRUE(c.WaitClosed());
        }
    }
    // Each wait takes up the log where the previous one stopped, so two calls demand two separate
    // events: one for the forged cookie and one for the reused one.
    EXPECT_TRUE(Server.WaitEvent("bad-cookie"));
    EXPECT_TRUE(Server.WaitEvent("bad-cookie"));
}

// Goes through the login by hand with Read instead of ReadSnac. Read returns whatever comes next,
// so an extra, missing or misplaced packet fails the test where ReadSnac would skip it.
TEST_F(TestServer, SetUpExchangeAnswersEveryRequestInOrder) {
    TRawClient login;
    auto tlvs = AskLoginServer(Server, login, 1001, "alicepass");
    ASSERT_TRUE(tlvs);
    TRawClient c;
    ASSERT_TRUE(c.Connect(Server.MainPort()));
    ASSERT_TRUE(c.Read());
    TPacketBuf buf;
    BuildCookieHello(buf, TLVValue(*tlvs, 6), c.Seq);
    c.Send(buf);
    auto families = c.Read();
    ASSERT_TRUE(families && families->IsSnac(1, 3));

    BuildFamilyVersions(buf, c.Seq);
    c.Send(buf);
    auto versions = c.Read();
    ASSERT_TRUE(versions && versions->IsSnac(1, 0x18));
    // Four bytes in ToHex's form take 4 * 2 digits and 3 spaces, hence 11 characters.
    EXPECT_EQ(ToHex(versions->Body()).substr(0, 11), "00 01 00 04");
    auto motd = c.Read();
    ASSERT_TRUE(motd && motd->IsSnac(1, 0x13));
    // The message of the day follows unasked, with the next sequence number. The cast is needed
    // because the sum is an int: after 65535 the expected number is 0, not 65536.
    EXPECT_EQ(motd->Seq, static_cast<uint16_t>(versions->Seq + 1));

    BuildRateInfoRequest(buf, c.Seq);
    c.Send(buf);
    auto rates = c.Read();
    ASSERT_TRUE(rates && rates->IsSnac(1, 7));
    EXPECT_EQ(ToHex(rates->Body().substr(0, 2)), "00 05");

    // All of these builders share one signature, so a table of function pointers can send them.
    // The order matters, as the answers are expected in the order of the requests.
    void (*const seven[])(TPacketBuf&, uint16_t&) = {BuildRateAck,
                                                     BuildSetICBMParams,
                                                     BuildSelfInfoRequest,
                                                     BuildLocationRightsRequest,
                                                     BuildBuddyRightsRequest,
                                                     BuildICBMParamsRequest,
                                                     BuildPrivacyRightsRequest};
    for (auto build : seven) {
        build(buf, c.Seq);
        c.Send(buf);
    }
    // Seven requests but five answers: the rate acknowledgement and the setting of message
    // parameters get none. The five that follow them are answered in turn.
    const std::pair<uint16_t, uint16_t> answers[] = {{1, 0x0F}, {2, 3}, {3, 3}, {4, 5}, {9, 3}};
    for (auto [family, subtype] : answers) {
        auto f = c.Read();
        ASSERT_TRUE(f && f->IsSnac(family, subtype)) << family << "," << subtype;
    }

    // Finishing the login as the client does; a keep-alive gets no answer.
    BuildSetCapabilities(buf, c.Seq);
    c.Send(buf);
    BuildSetStatus(buf, 0, 0, 0, P_NONE, 0, c.Seq);
    c.Send(buf);
    // Setting the status is answered with the self information again, and this has to be read here
    // so that the next plain Read starts at the right packet.
    ASSERT_TRUE(c.ReadSnac(1, 0x0F));
    BuildClientReady(buf, c.Seq);
    c.Send(buf);
    BuildKeepAlive(buf, c.Seq);
    c.Send(buf);
    // The number shows up in the low half of the reply's request id, which is 0x00010002 for the
    // first request.
    uint16_t metaSeq = 2;
    c.SendRaw(MetaRequest(1001, MetaOfflineMsgsRequest, metaSeq, c.Seq));
    // A plain Read, so this also proves that neither client ready nor the keep-alive was answered:
    // the first packet to arrive has to be the meta reply.
    auto end = c.Read();
    ASSERT_TRUE(end && end->IsSnac(0x15, 3));
    EXPECT_EQ(end->ReqID(), 0x00010002u);
    // The body begins with TLV 1's four bytes of type and length, and the reply type sits six
    // bytes into the block after them, so it is read at 10. With no message stored, the end marker
    // 0x42 comes at once.
    EXPECT_EQ(LE(end->Body(), 10, 2), 0x42u);

    ASSERT_TRUE(Server.WaitEvent("offline-delivered"));
    // This server was started without logging options, so its log must hold events and no packets.
    for (const auto& line : Server.Proc().Lines())
        EXPECT_NE(line.find("\"event\""), std::string::npos) << "packets logged unasked: " << line;
}

// Covers two endings, each with its own log event: a sequence number out of turn closes the
// connection with a reason, while a channel-4 packet is a sign-off and logs "logout".
TEST_F(TestServer, ClosesOnNonConsecutiveSequenceAndOnSignOff) {
    auto a = Login(1001, "alicepass");
    auto b = Login(1002, "bobpass");
    ASSERT_TRUE(a && b);
    // Skipping ahead makes the next packet's number one the server cannot expect. The cast lets
    // the counter wrap at 65536 as the 16-bit field does.
    a->Seq = static_cast<uint16_t>(a->Seq + 2);
    a->SendFLAP(5, "");
    EXPECT_TRUE(a->WaitClosed());
    EXPECT_TRUE(Server.WaitLog([](const TJson& j) {
        // rfind with position 0 matches only at the start, so the reason may go on with details.
        // value() supplies a default for lines that lack the member.
        return j.value("event", "") == "close" && j.value("reason", "").rfind("sequence", 0) == 0;
    }));

    b->SendFLAP(4, "");
    EXPECT_TRUE(b->WaitClosed());
    EXPECT_TRUE(Server.WaitEvent("logout"));
}

// What a client announces before client ready: its contacts and a status
// with its direct-connection block.
std::function<void(TRawClient&)> Announce(uint32_t buddy, uint16_t port, uint32_t cookie) {
    // Captures by value, because LogIn calls this after Announce has returned and its parameters
    // are gone. The builders get the connection's own Seq, which keeps these packets in sequence
    // with those LogIn sends.
    return [=](TRawClient& c) {
        TPacketBuf buf;
        BuildAddContact(buf, std::to_string(buddy), c.Seq);
        c.Send(buf);
        BuildSetStatus(buf, 0, htonl(0x7F000001), port, P_NONE, cookie, c.Seq);
        c.Send(buf);
    };
}

// The direct-connection block BuildSetStatus writes, with the cookie given.
std::string DCBlock(uint16_t port, uint32_t cookie) {
    // Writes 32 bits high half first. The block comes to 4 + 4 + 1 + 2 + 4 + 4 + 4 + 14 = 37
    // bytes; port 3001, for example, becomes 00 00 0B B9.
    auto be = [](uint32_t v) { return Word(static_cast<uint16_t>(v >> 16)) + Word(v & 0xFFFF); };
    // The address needs its explicit length of 4, as its zero bytes would otherwise end the string
    // after the first.
    return std::string("\x7F\x00\x00\x01", 4) + be(port) + "\x04" + Word(8) + be(cookie) + be(0x50) +
           be(3) + std::string(14, '\0');
}

TEST_F(TestServer, OnlineNoticesCarryDirectDetailsWithTheSumOfBothCookies) {
    // Alice has to be ready before Bob logs in, or the notices would come about in another way.
    // The cookies are chosen to overflow: 0x80000001 + 0x90000002 is 0x110000003, and 32 bits keep
    // 0x10000003.
    auto a = LogIn(Server, 1001, "alicepass", Announce(1002, 3000, 0x80000001));
    ASSERT_TRUE(a);
    auto b = LogIn(Server, 1002, "bobpass", Announce(1001, 3001, 0x90000002));
    ASSERT_TRUE(b);
    // Alice hears of Bob when he is ready, Bob of Alice at his own ready,
    // when his cookie is known; the sum wraps at 2^32.
    const uint32_t sum = 0x10000003;
    // Each row is the client that watches, the UIN it is told about and that UIN's own port, so a
    // mix-up of the two sides would show in the block.
    const std::tuple<TRawClient*, std::string, uint16_t> notices[] = {{a.get(), "1002", 3001},
                                                                      {b.get(), "1001", 3000}};
    for (const auto& [watcher, who, port] : notices) {
        auto f = watcher->ReadSnac(3, 0x0B);
        ASSERT_TRUE(f);
        std::string body = f->Body();
        ASSERT_EQ(body.substr(0, 5), ByteText(who));
        // The TLVs start at 9: five bytes of name, two more, and a two-byte count whose low byte
        // is body[8].
        auto tlvs = ParseTLVs(body.substr(9));
        std::vector<uint16_t> types;
        for (const auto& t : tlvs) types.push_back(t.first);
        // Both the set of TLV types and their order are fixed here, so adding one to the notice or
        // moving one fails this line.
        EXPECT_EQ(types, (std::vector<uint16_t>{1, 0x0C, 0x0A, 6, 0x0F, 3}));
        EXPECT_EQ(static_cast<uint8_t>(body[8]), tlvs.size());
        EXPECT_EQ(ToHex(TLVValue(tlvs, 0x0C)), ToHex(DCBlock(port, sum))) << who;
        EXPECT_EQ(ToHex(TLVValue(tlvs, 0x0A)), "7F 00 00 01");
        EXPECT_EQ(ToHex(TLVValue(tlvs, 6)), "00 00 00 00");
    }

    // A status change after login reaches the watcher again, cookie unchanged.
    TPacketBuf buf;
    // Only the status differs from what Bob announced at login; port and cookie are repeated, so
    // the same sum must come back.
    BuildSetStatus(buf, 0x10001, htonl(0x7F000001), 3001, P_NONE, 0x90000002, b->Seq);
    b->Send(buf);
    auto again = a->ReadSnac(3, 0x0B);
    ASSERT_TRUE(again);
    auto tlvs = ParseTLVs(again->Body().substr(9));
    EXPECT_EQ(ToHex(TLVValue(tlvs, 6)), "00 01 00 01");
    EXPECT_EQ(ToHex(TLVValue(tlvs, 0x0C)), ToHex(DCBlock(3001, sum)));

    // The sign-off is sent before the socket is closed, and Alice must then get the offline
    // notice, which is SNAC(3,0x0C) rather than 0x0B.
    b->SendFLAP(4, "");
    b->Close();
    auto gone = a->ReadSnac(3, 0x0C);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->Body().substr(0, 5), ByteText("1002"));
}

// Three paths through the relay: a message passed on with the sender's details added, an
// acknowledgement whose name is swapped on the way back, and a message too large to be passed on.
TEST_F(TestServer, RelaysMessagesAndCarriesAcknowledgementsBack) {
    auto a = Login(1001, "alicepass");
    auto b = Login(1002, "bobpass");
    ASSERT_TRUE(a && b);
    TPacketBuf buf;
    BuildSendMessage(buf, 0, 77, 1002, "hi", a->Seq);
    a->Send(buf);
    auto in = b->ReadSnac(4, 7);
    ASSERT_TRUE(in);
    std::string body = in->Body();
    // The first eight bytes carry the id given to the builder, 77 or 0x4D, and the next two the
    // message channel, 1.
    EXPECT_EQ(ToHex(body.substr(0, 10)), "00 00 00 00 00 00 00 4D 00 01");
    EXPECT_EQ(body.substr(10, 5), ByteText("1001"));
    // Warning level, the sender's information TLVs, then the message as sent.
    size_t at = 17;
    // The TLV count is at 17 because ten bytes of id and channel, five of name and two of warning
    // level precede it. It is big-endian, and the bytes are made unsigned first so that a value
    // above 0x7F does not turn negative.
    uint16_t count = static_cast<uint16_t>(static_cast<uint8_t>(body[at]) << 8 |
                                           static_cast<uint8_t>(body[at + 1]));
    auto tlvs = ParseTLVs(body.substr(at + 2));
    // The count covers the sender's information only; the message itself, TLV 2, comes after it
    // and makes the one extra.
    ASSERT_EQ(tlvs.size(), count + 1u) << "TLV 6 (store offline) is not passed on";
    EXPECT_EQ(tlvs.back().first, 2);
    // The length 00 06 in the middle covers the four zero bytes after it and the two letters of
    // "hi", 68 69.
    EXPECT_EQ(ToHex(tlvs.back().second), "05 01 00 01 01 01 01 00 06 00 00 00 00 68 69");

    // A channel-2 acknowledgement names the original sender; Alice is told
    // it came from Bob, the rest unchanged.
    std::string echo = std::string(47, '\x11') + std::string(4, '\0') + "\x01\x00";
    // Ten bytes of id and channel, here channel 2, then the name, a word and the echoed data. The
    // explicit length keeps the zero bytes. Bob writes Alice's UIN as the name, because that is
    // who sent the message he acknowledges.
    std::string ack = std::string("\x00\x00\x00\x05\x00\x06\x00\x00\x00\x02", 10) +
                      ByteText("1001") + Word(3) + echo;
    b->SendSNAC(4, 0x0B, ack);
    auto back = a->ReadSnac(4, 0x0B);
    ASSERT_TRUE(back);
    // Both UINs have four digits, so replacing the name changes no offset and everything around it
    // can be compared byte for byte.
    EXPECT_EQ(back->Body(), ack.substr(0, 10) + ByteText("1002") + Word(3) + echo);

    // A message that fits Alice's packet but, with her information added,
    // not Bob's is refused rather than relayed.
    std::string big = std::string(8, '\x01') + Word(1) + ByteText("1002") + Word(2) +
                      WordText(std::string(8150, 'x'));
    // This body has 8 + 2 + 5 + 4 + 8150 = 8169 bytes, or 8179 with the ten-byte SNAC header. The
    // relayed copy would be longer still, by the count and the TLVs about the sender.
    a->SendSNAC(4, 6, big);
    auto refused = a->ReadSnac(4, 1);
    ASSERT_TRUE(refused);
    EXPECT_EQ(ToHex(refused->Body()), "00 0E");
}

TEST_F(TestServer, KeepsOfflineMessagesUntilTheirOwnerDeletesThem) {
    auto a = Login(1001, "alicepass");
    ASSERT_TRUE(a);
    TPacketBuf buf;
    BuildSendMessage(buf, 0, 1, 1002, "while you were out", a->Seq);
    a->Send(buf);
    // Bob must not log in until the message is stored; otherwise it might be relayed to him and
    // the offline path would go untested.
    ASSERT_TRUE(Server.WaitEvent("stored"));
    // No account has this UIN, so there is nowhere to store the message, and the sender gets the
    // error 00 04.
    BuildSendMessage(buf, 0, 2, 99999, "nobody", a->Seq);
    a->Send(buf);
    auto error = a->ReadSnac(4, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(ToHex(error->Body()), "00 04");

    auto b = Login(1002, "bobpass");
    ASSERT_TRUE(b);
    uint16_t metaSeq = 2;
    b->SendRaw(MetaRequest(1002, MetaOfflineMsgsRequest, metaSeq, b->Seq));
    auto msg = b->ReadSnac(0x15, 3);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->ReqID(), 0x00010002u);
    std::string block = msg->Body().substr(4); // TLV 1's type and length
    // The block's first word counts the bytes after itself. Then come the owner's UIN, the reply
    // type, the request's meta sequence and, for a message, the sender's UIN. All are
    // little-endian.
    EXPECT_EQ(LE(block, 0, 2), block.size() - 2);
    EXPECT_EQ(LE(block, 2, 4), 1002u);
    EXPECT_EQ(LE(block, 6, 2), 0x41u);
    EXPECT_EQ(LE(block, 8, 2), 2u);
    EXPECT_EQ(LE(block, 10, 4), 1001u);
    EXPECT_EQ(ToHex(block.substr(20, 2)), "01 00"); // plain text, no flags
    // The text has 18 characters and its length includes the closing zero, which makes 19. The six
    // bytes from 14 to 19 are left out of the comparison.
    EXPECT_EQ(LE(block, 22, 2), 19u);
    EXPECT_EQ(block.substr(24), std::string("while you were out") + '\0');
    auto end = b->ReadSnac(0x15, 3);
    ASSERT_TRUE(end);
    // The end marker has its own packet after the last message, with the type at the same place in
    // the block.
    EXPECT_EQ(LE(end->Body().substr(4), 6, 2), 0x42u);

    b->SendRaw(MetaRequest(1002, MetaDeleteOfflineMsgs, metaSeq, b->Seq));
    // The deletion is followed through the log, so the second request is known to come after it.
    // Before this, asking for the messages had not removed them.
    ASSERT_TRUE(Server.WaitEvent("offline-deleted"));
    b->SendRaw(MetaRequest(1002, MetaOfflineMsgsRequest, metaSeq, b->Seq));
    auto again = b->ReadSnac(0x15, 3);
    ASSERT_TRUE(again);
    EXPECT_EQ(LE(again->Body().substr(4), 6, 2), 0x42u) << "nothing left but the end marker";
}

// The items of a stored-list body: (name, group, item, type, nickname).
using TItem = std::tuple<std::string, uint16_t, uint16_t, uint16_t, std::string>;
// Walks the body once: an unread first byte, a two-byte count, then the items. Each is a
// word-length name, group, item and type as words, and a word-length run of TLVs of which only the
// nickname, 0x0131, is kept. A contact without one gets an empty string.
std::vector<TItem> ListItems(const std::string& body) {
    std::vector<TItem> out;
    size_t count = static_cast<uint8_t>(body[1]) << 8 | static_cast<uint8_t>(body[2]);
    size_t at = 3;
    // at() checks the position, so a list that is cut short throws and fails the test instead of
    // giving stray values.
    auto word = [&](size_t p) {
        return static_cast<uint16_t>(static_cast<uint8_t>(body.at(p)) << 8 |
                                     static_cast<uint8_t>(body.at(p + 1)));
    };
    for (size_t i = 0; i < count; ++i) {
        std::string name = body.substr(at + 2, word(at));
        // Moves past the name so that the four fixed words can be read from at. They take 8 bytes,
        // and the step at the loop's end adds those and the TLVs. For "1002" that is 6 bytes, then
        // 8, then 10 for the TLV with its six-byte UTF-8 nickname.
        at += 2 + name.size();
        uint16_t group = word(at), item = word(at + 2), type = word(at + 4), len = word(at + 6);
        std::string nick = TLVValue(ParseTLVs(body.substr(at + 8, len)), 0x0131);
        out.emplace_back(name, group, item, type, nick);
        at += 8 + len;
    }
    // The walk has to stop exactly four bytes before the end, which catches a wrong count or
    // length even if the items look right.
    EXPECT_EQ(at + 4, body.size()) << "the time stamp ends the list";
    return out;
}

// On one connection the first list reply comes without the prefix and the second with it, so both
// requests are needed to see both forms. Body() strips the prefix, and the two bodies must then be
// equal.
TEST_F(TestServer, StoredListComesWithAndWithoutTheOptionalPrefix) {
    auto a = Login(1001, "alicepass");
    ASSERT_TRUE(a);
    TPacketBuf buf;
    BuildServerListRequest(buf, a->Seq);
    a->Send(buf);
    BuildServerListRequest(buf, a->Seq);
    a->Send(buf);
    auto plain = a->ReadSnac(0x13, 6);
    auto prefixed = a->ReadSnac(0x13, 6);
    ASSERT_TRUE(plain && prefixed);
    EXPECT_EQ(plain->Flags(), 0);
    EXPECT_EQ(plain->ReqID(), 0x00010004u);
    EXPECT_EQ(prefixed->Flags(), 0x8000);
    // The prefix sits right after the ten-byte header: a length of 6, then one TLV of type 1 with
    // the two-byte value 4, eight bytes in all.
    EXPECT_EQ(ToHex(prefixed->Data.substr(10, 8)), "00 06 00 01 00 02 00 04");
    EXPECT_EQ(plain->Body(), prefixed->Body());

    // The nameless master group leads, and the rest keeps the order of the account file, so 1003
    // comes before its group. Groups have item id 0 and type 1, contacts an id of their own and
    // type 0.
    std::vector<TItem> expected = {{"", 0, 0, 1, ""},
                                   {"Friends", 5, 0, 1, ""},
                                   {"1002", 5, 1, 0, "Боб"},
                                   {"1003", 6, 2, 0, "Carol"},
                                   {"Later", 6, 0, 1, ""}};
    EXPECT_EQ(ListItems(plain->Body()), expected);
}

// The same add is sent twice, with an authorization request and its grant in between, so nothing
// but the grant can explain why the second one succeeds.
TEST_F(TestServer, AuthorizationTravelsBothWaysAndOpensTheList) {
    auto a = Login(1001, "alicepass");
    auto c = Login(1003, "carolpass");
    ASSERT_TRUE(a && c);
    // Group 5 is used because 1001's list already has 1003 in group 6, and a contact repeated
    // within its group is refused with another code. The last word says that no TLVs follow.
    std::string carolItem = WordText("1003") + Word(5) + Word(9) + Word(0) + Word(0);
    a->SendSNAC(0x13, 8, carolItem);
    auto refused = a->ReadSnac(0x13, 0x0E);
    ASSERT_TRUE(refused);
    EXPECT_EQ(ToHex(refused->Body()), "00 0E") << "Carol wants to be asked first";

    a->SendSNAC(0x13, 0x18, ByteText("1003") + WordText("please") + Word(0));
    auto request = c->ReadSnac(0x13, 0x19);
    ASSERT_TRUE(request);
    // The request is passed on with the name changed: Alice sends it with Carol's UIN, and Carol
    // receives it with Alice's. The reply is turned round in the same way.
    EXPECT_EQ(request->Body(), ByteText("1001") + WordText("please") + Word(0));

    TPacketBuf buf;
    BuildAuthResponse(buf, 1001, 1, "", c->Seq);
    c->Send(buf);
    auto reply = a->ReadSnac(0x13, 0x1B);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Body(), ByteText("1003") + "\x01" + WordText(""));

    a->SendSNAC(0x13, 8, carolItem);
    auto added = a->ReadSnac(0x13, 0x0E);
    ASSERT_TRUE(added);
    EXPECT_EQ(ToHex(added->Body()), "00 00");
    // Only the add that succeeded tells Carol; she hears of it with the UIN of the account that
    // listed her.
    auto addedYou = c->ReadSnac(0x13, 0x1C);
    ASSERT_TRUE(addedYou);
    EXPECT_EQ(addedYou->Body(), ByteText("1001"));
}

// The item layout that ListItems reads back. Without TLVs it ends in a zero length word, which has
// to be there all the same.
std::string SsiItem(const std::string& name, uint16_t group, uint16_t id, uint16_t type,
                    const std::string& tlvs = "") {
    return WordText(name) + Word(group) + Word(id) + Word(type) + WordText(tlvs);
}

TEST_F(TestServer, ItemChangesAnswerACodeEachAndLastForTheNextList) {
    struct TChange {
        const char* What;
        uint16_t SubType;
        std::string Item;
        const char* Code;
    };
    // A TLV of type 0x66 with no value: its presence alone marks the contact as waiting for
    // authorization.
    const std::string awaiting = Word(0x66) + Word(0);
    const std::string nick = Word(0x131) + WordText("Dave");
    // The rows run in order against one list and build on each other: "the same ids again" and the
    // nickname need contact 1004 added before them. The codes are 00 00 for done, 00 03 for
    // already there, 00 02 for not found, 00 0A for an invalid item and 00 0E for authorization
    // needed. A contact needs no account on this server, as 1004 has none.
    const TChange changes[] = {
        {"a contact already in the group", 8, SsiItem("1002", 5, 9, 0), "00 03"},
        {"a contact named by no UIN", 8, SsiItem("dave", 5, 9, 0), "00 0A"},
        {"a contact in no group", 8, SsiItem("1004", 7, 9, 0), "00 0A"},
        {"a group with an item id", 8, SsiItem("Work", 8, 3, 1), "00 0A"},
        {"a new contact", 8, SsiItem("1004", 5, 9, 0), "00 00"},
        {"the same ids again", 8, SsiItem("1005", 5, 9, 0), "00 03"},
        {"a nickname for it", 9, SsiItem("1004", 5, 9, 0, nick), "00 00"},
        {"an update of nothing", 9, SsiItem("1004", 5, 77, 0), "00 02"},
        {"a deletion of nothing", 0x0A, SsiItem("1004", 5, 77, 0), "00 02"},
        {"the master group's deletion", 0x0A, SsiItem("", 0, 0, 1), "00 0A"},
        {"a contact gone", 0x0A, SsiItem("1002", 5, 1, 0), "00 00"},
        // Carol wants to be asked: listed as waiting, and the mark stays.
        {"Carol waiting", 8, SsiItem("1003", 5, 10, 0, awaiting), "00 00"},
        {"Carol's mark taken off unasked", 9, SsiItem("1003", 5, 10, 0), "00 0E"},
    };
    auto a = Login(1001, "alicepass");
    auto c = Login(1003, "carolpass");
    ASSERT_TRUE(a && c);
    // 0x11 opens the edit and 0x12 further down ends it, upon which the server logs the changes as
    // one event.
    a->SendSNAC(0x13, 0x11, "");
    uint32_t reqId = 0x100;
    for (const TChange& change : changes) {
        // Counted up before use, so the first change goes out as 0x101. Each answer must return
        // the id of its own request, which ties the codes to the rows.
        a->SendSNAC(0x13, change.SubType, change.Item, ++reqId);
        auto answer = a->ReadSnac(0x13, 0x0E);
        ASSERT_TRUE(answer) << change.What;
        EXPECT_EQ(answer->ReqID(), reqId) << change.What;
        EXPECT_EQ(ToHex(answer->Body()), change.Code) << change.What;
    }
    a->SendSNAC(0x13, 0x12, "");
    auto edited = Server.WaitEvent("list-edited");
    ASSERT_TRUE(edited);
    // Only the changes answered 00 00 count: the new contact, its nickname, the contact gone and
    // Carol waiting.
    EXPECT_EQ((*edited)["changes"], 4);
    // Being listed, even as waiting, is news to Carol.
    auto addedYou = c->ReadSnac(0x13, 0x1C);
    ASSERT_TRUE(addedYou);
    EXPECT_EQ(addedYou->Body(), ByteText("1001"));

    // The list as edited, in this session and the next.
    const std::vector<TItem> expected = {{"", 0, 0, 1, ""},      {"Friends", 5, 0, 1, ""},
                                         {"1003", 6, 2, 0, "Carol"}, {"Later", 6, 0, 1, ""},
                                         {"1004", 5, 9, 0, "Dave"},  {"1003", 5, 10, 0, ""}};
    TPacketBuf buf;
    BuildServerListRequest(buf, a->Seq);
    a->Send(buf);
    auto list = a->ReadSnac(0x13, 6);
    ASSERT_TRUE(list);
    EXPECT_EQ(ListItems(list->Body()), expected);
    // Gives up the first client before logging in again, so the second list has to come from what
    // the server kept for the account.
    a.reset();
    auto again = Login(1001, "alicepass");
    ASSERT_TRUE(again);
    BuildServerListRequest(buf, again->Seq);
    again->Send(buf);
    list = again->ReadSnac(0x13, 6);
    ASSERT_TRUE(list);
    EXPECT_EQ(ListItems(list->Body()), expected);
}

TEST_F(TestServer, ControlChannelSendsRawPacketsToLoggedInAccounts) {
    auto a = Login(1001, "alicepass");
    ASSERT_TRUE(a);
    // Family and subtype are given in hex, so 15 arrives as family 0x15. The groups of hex digits
    // at the end are joined into one body.
    auto done = Server.Control("snac 1001 15 3 0 0001 0002 AB");
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["ok"], true);
    auto f = a->ReadSnac(0x15, 3);
    ASSERT_TRUE(f);
    EXPECT_EQ(ToHex(f->Body()), "00 01 00 02 AB");

    ASSERT_TRUE(Server.Control("flap 1001 4 00090002 0001"));
    auto signoff = a->Read();
    ASSERT_TRUE(signoff);
    EXPECT_EQ(signoff->Channel, 4);

    // In turn: an account that is not logged in, a missing field, an odd number of hex digits and
    // an unknown command. Each gets an answer with ok false, and the server goes on taking
    // commands.
    for (const char* bad : {"snac 1002 1 2 0", "snac 1001 1 2", "snac 1001 1 2 0 ABC", "launch"}) {
        auto answer = Server.Control(bad);
        ASSERT_TRUE(answer) << bad;
        EXPECT_EQ((*answer)["ok"], false) << bad;
    }
    auto who = Server.Control("who");
    ASSERT_TRUE(who);
    // The raw channel-4 packet sent to Alice above was only bytes for her; the server itself still
    // counts her as logged in.
    EXPECT_EQ((*who)["online"], TJson::array({1001}));
}

TEST_F(TestServer, RegistersNewUINsThatCanLogIn) {
    TRawClient c;
    ASSERT_TRUE(c.Connect(Server.LoginPort()));
    ASSERT_TRUE(c.Read());
    TPacketBuf buf;
    BuildHello(buf, c.Seq);
    c.Send(buf);
    BuildNewUINRequest(buf, "newpass", c.Seq);
    c.Send(buf);
    auto reply = c.ReadSnac(0x17, 5);
    ASSERT_TRUE(reply);
    std::string body = reply->Body();
    ASSERT_EQ(ToHex(body.substr(0, 2)), "00 01");
    uint32_t uin = LE(body, 46, 4); // as the client reads it: type, then 44 bytes on
    // New UINs start at 200000. The login after this shows that the number is not just reported
    // but usable with the password given.
    EXPECT_EQ(uin, 200000u);
    EXPECT_TRUE(Login(uin, "newpass"));
}

// Three new UINs a connection and five a run: the rest get the refusal,
// SNAC(0x17,1), on a connection that goes on.
TEST(TestServerLimits, RegistrationsAreBoundedPerConnectionAndPerRun) {
    TServerProcess server;
    ASSERT_TRUE(server.Start(Accounts, {"--max-registrations", "3,5"}));
    // An ASSERT that fails in this lambda leaves only the lambda, not the test. The server's hello
    // is read first and answered, since a registration request cannot be the first packet.
    auto open = [&](TRawClient& c) {
        ASSERT_TRUE(c.Connect(server.LoginPort()));
        ASSERT_TRUE(c.Read());
        TPacketBuf buf;
        BuildHello(buf, c.Seq);
        c.Send(buf);
    };
    // The subtype of the answer to one request: 5 given, 1 refused.
    auto ask = [](TRawClient& c) -> int {
        TPacketBuf buf;
        BuildNewUINRequest(buf, "newpass", c.Seq);
        c.Send(buf);
        // Reads on until an answer of family 0x17 arrives, whose subtype's low byte is at Data[3].
        // The size is checked before any byte is looked at. A closed connection gives -1, which
        // matches no expected answer.
        for (;;) {
            auto p = c.Read();
            if (!p) return -1;
            if (p->Channel == 2 && p->Data.size() >= 4 && p->Data[0] == 0 && p->Data[1] == 0x17)
                return static_cast<uint8_t>(p->Data[3]);
        }
    };
    TRawClient first, second;
    open(first);
    open(second);
    // The first connection runs into its own limit at 3, and its refused requests do not count
    // towards the run. That leaves 5 - 3 = 2 for the second, whose third request is still within
    // its own limit, so its refusal can only come from the limit for the run.
    const std::pair<TRawClient*, std::vector<int>> plan[] = {
        {&first, {5, 5, 5, 1, 1}},  // three on this connection
        {&second, {5, 5, 1}},       // two more make the run's five
    };
    for (const auto& [conn, answers] : plan) {
        std::vector<int> got;
        for (size_t i = 0; i < answers.size(); ++i) got.push_back(ask(*conn));
        EXPECT_EQ(got, answers);
    }
    EXPECT_TRUE(server.WaitEvent("registration-refused"));
}

TEST_F(TestServer, HostileBytesEndOnlyTheirOwnConnection) {
    auto a = Login(1001, "alicepass");
    ASSERT_TRUE(a);
    // Every handled SNAC with a body cut short, or of stray bytes.
    const std::pair<uint16_t, uint16_t> snacs[] = {
        {1, 0x17},    {1, 0x1E},    {2, 4},       {3, 4},    {3, 5},    {4, 6},
        {4, 0x0B},    {9, 5},       {0x13, 5},    {0x13, 8}, {0x13, 9}, {0x13, 0x0A},
        {0x13, 0x14}, {0x13, 0x18}, {0x13, 0x1A}, {0x15, 2}};
    // Three bodies for each pair: nothing, a length of 5 with a single byte after it, and a length
    // of 0xFFFF with a few bytes. The explicit sizes keep the zero bytes in the literals.
    for (auto [family, subtype] : snacs)
        for (const std::string& body : {std::string(), std::string("\x00\x05\x31", 3),
                                        std::string("\x00\x01\xFF\xFF\x08\x00\x00\x00\x00", 9)})
            a->SendSNAC(family, subtype, body);
    // A fixed seed makes the bytes the same in each run, so a failure can be repeated.
    uint32_t seed = 12345;
    // Shares seed by reference, so each call continues the sequence instead of starting it again.
    // The shift takes the higher bits, which vary better than the low ones in this kind of
    // generator.
    auto random = [&seed](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s.push_back(static_cast<char>((seed = seed * 1103515245 + 12345) >> 16));
        return s;
    };
    // The pairs are used in rotation, 300 packets over 16 of them, with bodies of 0 to 96 bytes.
    for (int i = 0; i < 300; ++i) {
        auto [family, subtype] = snacs[static_cast<size_t>(i) % std::size(snacs)];
        a->SendSNAC(family, subtype, random(seed % 97));
    }
    // Flag 0x8000 announcing a prefix longer than the packet.
    a->SendFLAP(2, std::string("\x00\x13\x00\x04\x80\x00\x00\x00\x00\x00\xFF\xFF", 12));
    TPacketBuf buf;
    BuildSelfInfoRequest(buf, a->Seq);
    a->Send(buf);
    EXPECT_TRUE(a->ReadSnac(1, 0x0F)) << "the connection survived its own garbage";

    const std::string attacks[] = {
        "\x2B\x01\x00\x00\x00\x00",                               // wrong start marker
        std::string("\x2A\x02\x00\x00\xFF\xFF", 6) + random(100), // long packet, then gone
        std::string("\x2A\x01\x00\x00\x00\x08\x00\x00\x00\x01\x00\x01\xFF\xFF",
                    14), // TLV past the end
        "\x2A" + random(5000),
    };
    for (uint16_t port : {Server.LoginPort(), Server.MainPort()}) {
        // Each connection goes out of scope straight after sending, so the server also has to cope
        // with clients that leave in the middle of a packet.
        for (const auto& attack : attacks) {
            TRawClient x;
            ASSERT_TRUE(x.Connect(port));
            x.SendRaw(attack);
        }
    }
    EXPECT_TRUE(Login(1002, "bobpass")) << "the server still serves";
    // Under the sanitizers, a fault or leak anywhere above shows in the exit code.
    ASSERT_TRUE(Server.Control("quit"));
    EXPECT_EQ(Server.Proc().Wait(), 0);
    ASSERT_TRUE(Server.WaitEvent("exit"));
    // With exceptions turned off, parse returns a discarded value for text that is not JSON. Each
    // line has to parse, so none of the stray bytes may have broken the log's format.
    for (const auto& line : Server.Proc().Lines())
        EXPECT_FALSE(TJson::parse(line, nullptr, false).is_discarded()) << line;
}

// What a client's text looks like at both ends: the recipient's copy, or
// the text of its offline message.
struct TLengthCase {
    bool Online;  // the recipient is logged in
    size_t Text;  // bytes of text
    bool Taken;   // relayed or stored whole; otherwise refused
};

// TestServer already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class MessageLength : public TestServer, public ::testing::WithParamInterface<TLengthCase> {};

// Each pair of cases lies on either side of a limit of 8,101 bytes: relayed, 8025 + 76 just fits
// and one byte more does not; stored, 8062 + 39 is the last that fits.
TEST_P(MessageLength, IsTakenWholeOrRefusedWithAnError) {
    const auto& p = GetParam();
    auto a = Login(1001, "alicepass");
    ASSERT_TRUE(a);
    std::unique_ptr<TRawClient> b;
    if (p.Online) {
        ASSERT_TRUE(b = Login(1002, "bobpass"));
    }
    std::string text(p.Text, 't');
    text.back() = 'e'; // a cut copy would lack it
    TPacketBuf buf;
    BuildSendMessage(buf, 0, 1, 1002, text, a->Seq);
    ASSERT_TRUE(a->Send(buf));
    // Takes whichever of the three outcomes is logged first, so a wrong decision shows at once
    // instead of after a timeout.
    auto outcome = Server.WaitLog([](const TJson& j) {
        std::string e = j.value("event", "");
        return e == "relay" || e == "stored" || e == "undeliverable";
    });
    ASSERT_TRUE(outcome);
    if (!p.Taken) {
        EXPECT_EQ((*outcome)["event"], "undeliverable");
        auto error = a->ReadSnac(4, 1);
        ASSERT_TRUE(error);
        EXPECT_EQ(ToHex(error->Body()), "00 0E");
        // Nothing of it reaches the recipient: what follows comes first.
        text = "after";
        // From here on text is the short message, so the checks below expect that one. Had any of
        // the refused message got through, it would arrive earlier and fail them.
        BuildSendMessage(buf, 0, 2, 1002, text, a->Seq);
        ASSERT_TRUE(a->Send(buf));
    }
    std::string received;
    if (p.Online) {
        auto in = b->ReadSnac(4, 7);
        ASSERT_TRUE(in);
        // The text ends the relayed body, so it is cut off from the back; nothing in front of it
        // has to be parsed.
        received = in->Body().substr(in->Body().size() - text.size());
    } else {
        // For a message that was taken, its "stored" event was already used up as the outcome.
        // After a refusal, the second message has one of its own, and it must be stored before Bob
        // logs in.
        if (!p.Taken) {
            ASSERT_TRUE(Server.WaitEvent("stored"));
        }
        ASSERT_TRUE(b = Login(1002, "bobpass"));
        uint16_t metaSeq = 2;
        b->SendRaw(MetaRequest(1002, MetaOfflineMsgsRequest, metaSeq, b->Seq));
        auto msg = b->ReadSnac(0x15, 3);
        ASSERT_TRUE(msg);
        std::string block = msg->Body().substr(4);
        ASSERT_EQ(LE(block, 6, 2), 0x41u);
        // The length counts the closing zero, which is taken off to compare the text alone.
        received = block.substr(24, LE(block, 22, 2) - 1);
    }
    EXPECT_EQ(received.size(), text.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of some eight
    // thousand bytes; the sizes are reported by the line above.
    EXPECT_TRUE(received == text);
}

// A client reads 8,101 bytes of a packet's data whole. Relayed, a text of n
// bytes from 1001 makes 76 + n of them; an offline reply, 39 + n.
INSTANTIATE_TEST_SUITE_P(Boundaries, MessageLength,
                         ::testing::Values(TLengthCase{true, 8025, true},
                                           TLengthCase{true, 8026, false},
                                           TLengthCase{false, 8062, true},
                                           TLengthCase{false, 8063, false}));

TEST_F(TestServer, KeepsAThousandOfflineMessagesAndDeliversThemAllInOrder) {
    auto a = Login(1001, "alicepass");
    ASSERT_TRUE(a);
    constexpr int Count = 1000;
    TPacketBuf buf;
    for (int i = 0; i < Count; ++i) {
        BuildSendMessage(buf, 0, static_cast<uint32_t>(i), 1002, "note " + std::to_string(i),
                         a->Seq);
        ASSERT_TRUE(a->Send(buf));
    }
    // One event for each message, all awaited before Bob logs in, so that none can be relayed to
    // him instead.
    for (int i = 0; i < Count; ++i) ASSERT_TRUE(Server.WaitEvent("stored")) << i;

    auto b = Login(1002, "bobpass");
    ASSERT_TRUE(b);
    uint16_t metaSeq = 2;
    b->SendRaw(MetaRequest(1002, MetaOfflineMsgsRequest, metaSeq, b->Seq));
    for (int i = 0; i < Count; ++i) {
        auto msg = b->ReadSnac(0x15, 3);
        ASSERT_TRUE(msg) << i;
        std::string block = msg->Body().substr(4);
        ASSERT_EQ(LE(block, 6, 2), 0x41u) << "only " << i << " of them";
        // The numbered text proves the order as well as the content, and the comparison includes
        // the closing zero.
        EXPECT_EQ(block.substr(24), "note " + std::to_string(i) + '\0');
    }
    auto end = b->ReadSnac(0x15, 3);
    ASSERT_TRUE(end);
    std::string block = end->Body().substr(4);
    EXPECT_EQ(LE(block, 6, 2), 0x42u);
    // The end marker's block has a single byte after the ten bytes of its head, and it must be
    // zero here.
    EXPECT_EQ(ToHex(block.substr(10)), "00") << "none dropped";
}

// One opening packet that has to be turned away: What names the test, Main picks the port, and
// Bytes is sent exactly as it is.
struct TFirstPacket {
    const char* What;
    bool Main;
    std::string Bytes;
};

class FirstPacket : public TestServer, public ::testing::WithParamInterface<TFirstPacket> {};

TEST_P(FirstPacket, OtherThanTheHelloOrCookieIsClosed) {
    TRawClient c;
    ASSERT_TRUE(c.Connect(GetParam().Main ? Server.MainPort() : Server.LoginPort()));
    // The server's hello is taken first, so that WaitClosed has only the reaction to the packet
    // left to see.
    ASSERT_TRUE(c.Read());
    c.SendRaw(GetParam().Bytes);
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_TRUE(Server.WaitLog([](const TJson& j) {
        // Checking the reason matters, as the connection could also be closed for another one,
        // such as a wrong sequence number.
        return j.value("event", "") == "close" && j["reason"] == "unexpected first packet";
    }));
}

// Start marker, channel, sequence number 1, length and data: Flap(5, "") is 2A 05 00 01 00 00. The
// number is fixed, so this suits only the first packet on a connection.
std::string Flap(uint8_t channel, const std::string& data) {
    return std::string{'\x2A', static_cast<char>(channel), 0, 1} +
           Word(static_cast<uint16_t>(data.size())) + data;
}
// SNAC(1,2) with only its ten-byte header: well formed, but sent before any login.
const std::string ClientReady = Flap(2, std::string("\x00\x01\x00\x02\x00\x00\x00\x00\x00\x00", 10));

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstPacket,
    ::testing::Values(TFirstPacket{"login: a SNAC", false, ClientReady},
                      TFirstPacket{"login: a keep-alive", false, Flap(5, "")},
                      TFirstPacket{"login: another version", false,
                                   Flap(1, std::string("\x00\x00\x00\x02", 4))},
                      TFirstPacket{"login: an empty hello", false, Flap(1, "")},
                      TFirstPacket{"main: a SNAC", true, ClientReady},
                      TFirstPacket{"main: a keep-alive", true, Flap(5, "")}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a test name, so all else is
        // removed: "login: a SNAC" becomes loginaSNAC. The results have to stay distinct.
        std::string name = info.param.What;
        std::erase_if(name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
        return name;
    });

// The server on its manual clock: "advance" moves it, and the limits are
// checked before the command is answered.
class TestServerClock : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Server.Start(Accounts, {"--manual-clock"})); }
    // Moves the clock on by ms; how many connections were closed for the
    // login limit before the command was answered (-1: no answer).
    int AdvanceClosing(uint64_t ms) {
        // Writes the command directly instead of through Control, because the lines before the
        // answer are what is counted. The predicate turns those down but notes them on the way,
        // then accepts the answer.
        if (!Server.Proc().WriteLine("advance " + std::to_string(ms))) return -1;
        int closed = 0;
        auto reply = Server.WaitLog([&](const TJson& j) {
            if (j.value("event", "") == "close" && j["reason"] == "login not finished in time")
                ++closed;
            return j.value("event", "") == "control";
        });
        // An answer that is not ok gives -1 too, so a rejected command cannot pass for zero
        // closings.
        return reply && (*reply)["ok"] == true ? closed : -1;
    }
    TServerProcess Server;
};

// Time stands still while all these connections are set up, so they share one starting point and
// their limits fall due on the same millisecond.
TEST_F(TestServerClock, ClosesConnectionsThatHaveNotLoggedInWithin30Seconds) {
    TRawClient early;
    auto tlvs = AskLoginServer(Server, early, 1002, "bobpass");
    ASSERT_TRUE(tlvs);
    // Issued at the start and deliberately not used, to be tried once 30 seconds have gone by.
    const std::string oldCookie = TLVValue(*tlvs, 6);
    early.Close();

    const std::pair<bool, std::string> stalls[] = {
        {false, ""},                                           // silent
        {false, Flap(1, std::string("\x00\x00\x00\x01", 4))}, // hello, then nothing
        {false, "\x2A"},                                       // a byte at a time
        {true, ""},
        {true, "\x2A\x01\x00"},
    };
    std::vector<std::unique_ptr<TRawClient>> stalled;
    for (const auto& [main, bytes] : stalls) {
        stalled.push_back(std::make_unique<TRawClient>());
        ASSERT_TRUE(stalled.back()->Connect(main ? Server.MainPort() : Server.LoginPort()));
        stalled.back()->SendRaw(bytes);
    }
    // A cookie taken but no client ready.
    TRawClient login;
    tlvs = AskLoginServer(Server, login, 1001, "alicepass");
    ASSERT_TRUE(tlvs);
    // Closed here so that this connection to the login server is not one of those the clock
    // closes, which would upset the count.
    login.Close();
    stalled.push_back(std::make_unique<TRawClient>());
    // The reference stays valid because the vector holds pointers; the client itself does not
    // move. Being in stalled, it counts as the sixth connection to be closed.
    TRawClient& halfway = *stalled.back();
    ASSERT_TRUE(halfway.Connect(Server.MainPort()) && halfway.Read());
    TPacketBuf buf;
    BuildCookieHello(buf, TLVValue(*tlvs, 6), halfway.Seq);
    halfway.Send(buf);
    ASSERT_TRUE(halfway.ReadSnac(1, 3));
    auto ready = LogIn(Server, 1003, "carolpass");
    ASSERT_TRUE(ready);

    // One millisecond short of the limit closes none, and the next one closes them all, so the
    // limit is exactly 30000.
    EXPECT_EQ(AdvanceClosing(29999), 0);
    EXPECT_EQ(AdvanceClosing(1), static_cast<int>(stalled.size()));
    for (auto& c : stalled) EXPECT_TRUE(c->WaitClosed());

    BuildSelfInfoRequest(buf, ready->Seq);
    ready->Send(buf);
    EXPECT_TRUE(ready->ReadSnac(1, 0x0F)) << "a finished login stays";

    TRawClient late;
    ASSERT_TRUE(late.Connect(Server.MainPort()) && late.Read());
    // This connection is new, so the limit on unfinished logins cannot be what closes it; the
    // "bad-cookie" event confirms that the age of the cookie did.
    BuildCookieHello(buf, oldCookie, late.Seq);
    late.Send(buf);
    EXPECT_TRUE(late.WaitClosed()) << "a cookie lasts 30 seconds";
    EXPECT_TRUE(Server.WaitEvent("bad-cookie"));
}

TEST(TestServerLimits, OutOfDescriptorsStopsAcceptingUntilOneIsFreed) {
    TServerProcess server;
    ASSERT_TRUE(server.Start(Accounts, {"--max-files", "40"}));
    std::vector<std::unique_ptr<TRawClient>> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<TRawClient>());
        // All 64 connects succeed although the server may open only 40 files, because the system
        // completes a TCP connection and queues it before the server accepts it.
        ASSERT_TRUE(idle.back()->Connect(server.MainPort())) << i;
    }
    ASSERT_TRUE(server.WaitEvent("accept-paused"));
    // Rounds of the loop meanwhile do not try again: one pause, no more.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(server.Control("who"));
    auto paused = [&] {
        return std::count_if(server.Proc().Lines().begin(), server.Proc().Lines().end(),
                             [](const std::string& l) { return l.find("accept-paused") != l.npos; });
    };
    EXPECT_EQ(paused(), 1);

    // Destroys the last 54 clients and keeps the first ten, which frees enough descriptors for a
    // login to both roles.
    idle.resize(10);
    EXPECT_TRUE(LogIn(server, 1001, "alicepass")) << "a login works once descriptors are free";
    ASSERT_TRUE(server.Control("quit"));
    EXPECT_EQ(server.Proc().Wait(), 0);
}

// A faulty account file and a piece of the error text it must lead to.
struct TBadFile {
    const char* Text;
    const char* Message;
};

class BadAccountFile : public ::testing::TestWithParam<TBadFile> {};

TEST_P(BadAccountFile, EndsTheServerWithTheLineAtFault) {
    TServerProcess server;
    // Has to be set before Start, which launches the process.
    server.Options.CaptureStderr = true;
    EXPECT_FALSE(server.Start(GetParam().Text));
    // Exit code 2 tells a rejected file from a normal end, which gives 0.
    EXPECT_EQ(server.Proc().Wait(), 2);
    const std::string& err = server.Proc().Stderr();
    EXPECT_NE(err.find(".txt"), std::string::npos) << err;
    EXPECT_NE(err.find(GetParam().Message), std::string::npos) << err;
    EXPECT_EQ(err.find("seventeen"), std::string::npos) << "no password in errors";
}

// The first password is 73 bytes long, over the limit of 64, and holds the word the test looks for
// in the error text. The others are a contact without an account, a group that its account does
// not declare, and one UIN declared twice.
INSTANTIATE_TEST_SUITE_P(Files, BadAccountFile,
                         ::testing::Values(TBadFile{"account 1 seventeen-letters-and-then-enough-more-to-pass-the-sixty-four-bytes-limit\n", ":1: "},
                                           TBadFile{"contact 5 1\n", "before the first account"},
                                           TBadFile{"account 7 p\ncontact 8 3 X\n", "group 3"},
                                           TBadFile{"account 7 p\naccount 7 q\n",
                                                    "declared twice"}));

} // namespace
} // namespace zorvel::test
