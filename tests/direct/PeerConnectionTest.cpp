// SPDX-License-Identifier: MIT
// One peer connection fed bytes as its socket would read them: framing, the
// checks of a peer's init, and what each command does afterwards.
#include <gtest/gtest.h>

#include <random>

#include "DirectFixture.h"
#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/PeerPackets.h"
#include "zorvel/transport/NetUtils.h"

namespace zorvel::test {
namespace {

// Drives connections through the control and compares the recorded event lines with the expected
// ones. A test gets a client from Accept, or from AcceptVerified when the handshake is not its
// subject, and hands blocks to Feed, whose handlers have run by the time it returns, so TakeEvents
// can follow at once. In and Out spell the dump lines: In takes a packet that already has its
// length prefix, Out takes a bare body and adds one. An error destroys the client, so tests then
// look at Control->Clients() and leave the pointer alone.
std::string In(const std::string& packet) {
    return "in " + ToHex(packet);
}

std::string Out(const TPacketBuf& body) {
    return "out " + ToHex(Peer(std::string(reinterpret_cast<const char*>(body.Data), body.Len)));
}

// --- Framing ------------------------------------------------------------------------

struct FramingCase {
    const char* Name;
    std::vector<std::string> Blocks;
    std::vector<std::string> Packets; // as reported, in order
};

// On the wire P1 is 05 00 01 11 22 33 44 and P2 is 02 00 03 55. Neither is an init, so an
// unverified connection dumps them and does nothing more, which leaves framing as the only thing
// under test.
const std::string P1 = Peer(Hex("01 11 22 33 44"));
const std::string P2 = Peer(Hex("03 55"));
const std::string Largest = Peer(std::string(PeerMaxBody, '\x01'));

TEST_F(DirectTest, FramesPacketsWhateverTheSplit) {
    // P1 in three blocks is 05, then 00 01 11, then 22 33 44: the first cut falls inside the
    // length prefix. In the length 0 case the second empty packet is itself cut in half between
    // two blocks.
    const FramingCase cases[] = {
        {"one packet in three blocks", {P1.substr(0, 1), P1.substr(1, 3), P1.substr(4)}, {P1}},
        {"two packets in one block", {P1 + P2}, {P1, P2}},
        {"prefix split from its body",
         {P1.substr(0, 1), P1.substr(1) + P2.substr(0, 1), P2.substr(1)},
         {P1, P2}},
        {"a packet of length 0 says nothing",
         {Hex("00 00") + P1, Hex("00"), Hex("00") + P2},
         {P1, P2}},
        {"the largest body", {Largest.substr(0, 3000), Largest.substr(3000)}, {Largest}},
    };
    for (const FramingCase& c : cases) {
        TRawConn conn;
        TDirectClient* client = Accept(conn);
        ASSERT_TRUE(client) << c.Name;
        for (const std::string& block : c.Blocks) Feed(client, block);
        std::vector<std::string> expected;
        for (const std::string& p : c.Packets) expected.push_back(In(p));
        EXPECT_EQ(TakeEvents(), expected) << c.Name;
        EXPECT_FALSE(client->Ended()) << c.Name;
    }
}

TEST_F(DirectTest, BulkFramingMatchesByteAtATime) {
    // The fixed seed gives the same stream on every run, so a failure can be repeated.
    std::mt19937 rng(8);
    std::string stream;
    std::vector<std::string> expected;
    for (int k = 0; k < 300; ++k) {
        // About a quarter of the packets are forced empty, and the second draw can also give 0.
        // Both kinds go into the stream as a bare 00 00 prefix but add no expected line.
        const size_t len = rng() % 4 == 0 ? 0 : rng() % 700;
        std::string body(len, '\0');
        for (char& ch : body) ch = static_cast<char>(rng());
        if (len) body[0] = 0x05; // a command that does nothing
        stream += Peer(body);
        if (len) expected.push_back(In(Peer(body)));
    }
    // 0 stands for the whole stream in one block and 1000 for blocks of random size from 1 to
    // 2000; the others are the block size itself. The expected lines are the same for each split.
    for (int split : {0, 1, 2, 7, 1000}) {
        TRawConn conn;
        TDirectClient* client = Accept(conn);
        ASSERT_TRUE(client);
        for (size_t pos = 0; pos < stream.size();) {
            size_t n = split == 0      ? stream.size()
                       : split == 1000 ? 1 + rng() % 2000
                                       : size_t(split);
            // Clips the last block to what is left, so pos ends exactly at the stream's size.
            n = std::min(n, stream.size() - pos);
            Feed(client, stream.substr(pos, n));
            pos += n;
        }
        EXPECT_EQ(TakeEvents(), expected) << "split " << split;
    }
}

TEST_F(DirectTest, OversizedPrefixEndsTheConnection) {
    // FF 1F reads as 0x1FFF, or 8191. It comes whole, cut between its two bytes, and behind a good
    // packet in the same block.
    for (const std::string& first : {Hex("FF 1F"), Hex("FF"), P1 + Hex("FF 1F 01")}) {
        TRawConn conn;
        TDirectClient* client = Accept(conn);
        ASSERT_TRUE(client);
        // Set on the client, not the control, so the line records the text without the fixture's
        // checks of sender and error type.
        client->OnError = [this](TObject*, TErrorType, const std::string& Msg) {
            Events.push_back("error " + Msg);
        };
        Feed(client, first);
        // Only the lone FF needs this second block. The other two have already ended the
        // connection, and their client must not be fed again.
        if (first.size() == 1) Feed(client, Hex("1F 02 03"));
        std::vector<std::string> events = TakeEvents();
        ASSERT_FALSE(events.empty());
        // Only the last line is compared, because the case that starts with P1 records that
        // packet's dump first.
        EXPECT_EQ(events.back(), "error Size of the direct packet exceeds maximum buffer size.");
        EXPECT_TRUE(Control->Clients().empty()) << "ended and destroyed";
    }
}

// --- The peer's init -------------------------------------------------------------

struct InitCase {
    const char* Name;
    void (*Change)(TInit&);
    const char* Error; // null: passes
    uint32_t UINAfter; // the connection's UIN when the check ran
};

const char* const Security = "Direct connection cannot be initialized due to security issues";

// The UIN column shows where the sender is taken over: it is still 0 when version, length or
// destination fails, and 1000 by the time type, ports and cookie are checked. The wrong cookie is
// PeerCookie with its bytes reversed, so reading it in the wrong byte order would let it pass.
const InitCase InitCases[] = {
    {"version 6", [](TInit& i) { i.Version = 6; }, Security, 0},
    {"length 42", [](TInit& i) { i.Length = 42; },
     "Direct connection cannot be initialized due to malformed packet", 0},
    {"not for us", [](TInit& i) { i.Dest = 2001; }, Security, 0},
    {"unknown connection type", [](TInit& i) { i.Type = 1; },
     "Direct connection cannot be initialized due to unsupported proxy type", 1000},
    {"ports differ", [](TInit& i) { i.Port2 = 4001; }, Security, 1000},
    {"wrong cookie", [](TInit& i) { i.Cookie = 0x0D0C0B0A; }, Security, 1000},
    {"version 7, behind a proxy",
     [](TInit& i) {
         i.Version = 7;
         i.Type = 2;
     },
     nullptr, 1000},
};

TEST_F(DirectTest, ChecksThePeersInitInOrder) {
    for (const InitCase& c : InitCases) {
        TRawConn conn;
        TDirectClient* client = Accept(conn);
        ASSERT_TRUE(client) << c.Name;
        uint32_t uinAtError = 0;
        client->OnError = [&](TObject*, TErrorType, const std::string& Msg) {
            // Read inside the handler, since the client no longer exists once Feed returns.
            uinAtError = client->UIN;
            Events.push_back("error " + Msg);
        };
        TInit init = ValidInit();
        c.Change(init);
        const std::string packet = Peer(init.Body());
        Feed(client, packet);
        std::vector<std::string> events = TakeEvents();
        ASSERT_FALSE(events.empty()) << c.Name;
        // The dump comes before any check, so even a rejected init is recorded.
        EXPECT_EQ(events[0], In(packet)) << c.Name;
        if (c.Error) {
            // Comparing the whole list also proves that no acknowledgement or init was sent to a
            // rejected peer.
            EXPECT_EQ(events,
                      (std::vector<std::string>{In(packet), std::string("error ") + c.Error}))
                << c.Name;
            EXPECT_EQ(uinAtError, c.UINAfter) << c.Name;
            EXPECT_TRUE(Control->Clients().empty()) << c.Name;
            continue;
        }
        // Our answer: the acknowledgement, then our own init with the
        // sender's cookie, our listener's port and this machine's address.
        EXPECT_TRUE(client->Verified()) << c.Name;
        EXPECT_EQ(client->UIN, c.UINAfter);
        TPacketBuf ack, own;
        BuildPeerAck(ack);
        BuildPeerInit(own, PeerCookie, PeerUIN, OwnUIN, Control->Port(), Control->LocalIP,
                      Control->LocalIP, P_NONE);
        EXPECT_EQ(events, (std::vector<std::string>{In(packet), Out(ack), Out(own)})) << c.Name;
        // Ends the connection from our side, so that the next case starts with no clients.
        client->Sock().Disconnect();
        EXPECT_TRUE(Control->Clients().empty());
    }
}

// A peer may connect the moment it hears we are online, before the server
// has told us of it: its init waits for the record, within the unverified
// connections' time.
TEST_F(DirectTest, AnAcceptedPeerNotYetReportedWaitsForItsRecord) {
    uint32_t Late = 1001; // a sender of its own for each case: records stay
    struct {
        const char* Name;
        uint32_t RecordCookie; // 0: no record comes
        const char* Error;     // null: verified
    } cases[] = {
        {"record with its cookie", PeerCookie, nullptr},
        {"record with another cookie", 0x01020304, Security},
        {"no record in time", 0, nullptr},
    };
    for (const auto& c : cases) {
        // Steps by 2 because each case also adds a record for Late + 1. The senders are 1003, 1005
        // and 1007 and the strangers 1004, 1006 and 1008; with a step of 1 the next sender would
        // already have a record and would not wait.
        Late += 2;
        TRawConn conn;
        TDirectClient* client = Accept(conn);
        ASSERT_TRUE(client) << c.Name;
        client->OnError = [&](TObject*, TErrorType, const std::string& Msg) {
            Events.push_back("error " + Msg);
        };
        TInit init = ValidInit();
        init.Sender = Late;
        const std::string packet = Peer(init.Body());
        Feed(client, packet);
        // Just the dump: neither an answer nor an error goes out while the record is awaited.
        EXPECT_EQ(TakeEvents(), (std::vector<std::string>{In(packet)})) << c.Name;
        EXPECT_TRUE(client->AwaitingRecord()) << c.Name;
        EXPECT_FALSE(client->Verified()) << c.Name;

        // A record of someone else changes nothing.
        Control->AddPeerInfo(Late + 1, PeerCookie, Loopback(), Loopback(), 4000);
        EXPECT_TRUE(TakeEvents().empty()) << c.Name;
        ASSERT_EQ(Control->Clients().size(), 1u) << c.Name;

        if (c.RecordCookie == 0) {
            // Moves the manual clock over the whole limit at once, so the test does not really
            // wait.
            Clock.Elapse(TDirectControl::UnverifiedTimeMs);
            EXPECT_TRUE(TakeEvents().empty()) << c.Name << ": ends without a word";
            EXPECT_TRUE(Control->Clients().empty()) << c.Name;
            continue;
        }
        // Adding the record resumes the held init within this call: the events are read below
        // without feeding more bytes or running the loop.
        Control->AddPeerInfo(Late, c.RecordCookie, Loopback(), Loopback(), 4000);
        if (c.Error) {
            EXPECT_EQ(TakeEvents(), (std::vector<std::string>{std::string("error ") + c.Error}))
                << c.Name;
            EXPECT_TRUE(Control->Clients().empty()) << c.Name;
            continue;
        }
        EXPECT_TRUE(client->Verified()) << c.Name;
        EXPECT_FALSE(client->AwaitingRecord()) << c.Name;
        TPacketBuf ack, own;
        BuildPeerAck(ack);
        BuildPeerInit(own, PeerCookie, Late, OwnUIN, Control->Port(), Control->LocalIP,
                      Control->LocalIP, P_NONE);
        // No dump of the init here, as it was recorded when the packet arrived.
        EXPECT_EQ(TakeEvents(), (std::vector<std::string>{Out(ack), Out(own)})) << c.Name;
        client->Sock().Disconnect();
        EXPECT_TRUE(Control->Clients().empty()) << c.Name;
    }
}

// --- Commands after the handshake ------------------------------------------------------

TEST_F(DirectTest, IgnoresEverythingButAnInitUntilVerified) {
    TRawConn conn;
    TDirectClient* client = Accept(conn);
    ASSERT_TRUE(client);
    const std::string msg = Peer(Hex("02 AA BB CC DD EE"));
    const std::string confirm = Peer(Hex("03 0A 00 00 00"));
    const std::string data = Peer(Hex("06 01 02"));
    Feed(client, msg + confirm + data);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{In(msg), In(confirm), In(data)}));
    EXPECT_EQ(client->UIN, 0u);
    // The peer's record exists since the fixture's constructor, but a record alone is not enough
    // to send: no connection has been verified for that UIN yet.
    EXPECT_FALSE(Control->SendToPeer(PeerUIN, TPacketBuf{}));

    Feed(client, Peer(ValidInit().Body()));
    ASSERT_TRUE(client->Verified());
    // Drops the handshake's lines, so the next comparison starts from nothing.
    TakeEvents();
    Feed(client, msg);
    // The same bytes that were only dumped before now reach OnPeerPacket too, after the dump and
    // with the length prefix still in front.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{In(msg), "packet 1000 " + ToHex(msg)}));
}

TEST_F(DirectTest, AnswersCompletionAndFileTransferInit) {
    TRawConn conn;
    TDirectClient* client = AcceptVerified(conn);
    ASSERT_TRUE(client);
    TakeEvents();

    TPacketBuf confirmIn, confirmOut;
    // The flag tells the two directions apart: the peer sends the false form and we answer with
    // the true one.
    BuildPeerConfirm(confirmIn, false);
    BuildPeerConfirm(confirmOut, true);
    const std::string confirm =
        Peer(std::string(reinterpret_cast<char*>(confirmIn.Data), confirmIn.Len));
    Feed(client, confirm);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{In(confirm), Out(confirmOut)}));

    // After the command byte and four zero bytes come count 2, size 5000 and speed 300, then the
    // nick with its length. 06 00 counts the closing zero byte: five letters of Peter plus one.
    const std::string ft = Peer(Hex("00 00 00 00 00") + Le32(2) + Le32(5000) + Le32(300) +
                                Hex("06 00") + "Peter" + std::string(1, '\0'));
    Feed(client, ft);
    TPacketBuf reply;
    BuildFTInitReply(reply, 100, "2000");
    // Pins the builder to literal bytes before its result serves as the expected answer. 64 00 00
    // 00 is 100, and 05 00 is the length of "2000" with its zero byte.
    EXPECT_EQ(ToHex(reply.Data, reply.Len), ToHex(Hex("01 64 00 00 00 05 00 32 30 30 30 00")));
    EXPECT_EQ(TakeEvents(),
              (std::vector<std::string>{In(ft), "ftinit 1000 2 5000 300 Peter", Out(reply)}));

    client->OnError = [this](TObject*, TErrorType, const std::string& Msg) {
        Events.push_back("error " + Msg);
    };
    const std::string data = Peer(Hex("06 01 02 03"));
    // The confirm behind the data packet must leave no trace: the error ends the connection, and
    // the rest of the block is dropped.
    Feed(client, data + confirm);
    EXPECT_EQ(TakeEvents(),
              (std::vector<std::string>{
                  In(data), "error Received file data packet not on a filetransfer connection."}));
    EXPECT_TRUE(Control->Clients().empty());
}

TEST_F(DirectTest, SendingOnAClosedConnectionEndsIt) {
    TRawConn conn;
    TDirectClient* client = AcceptVerified(conn);
    ASSERT_TRUE(client);
    TakeEvents();
    client->Sock().Sock().CloseSocket(); // closed, and nothing noticed yet
    TPacketBuf ack;
    BuildPeerAck(ack);
    // Returns true although nothing went out. The failed send shows only in the client's removal,
    // with no dump and no error line.
    EXPECT_TRUE(Control->SendToPeer(PeerUIN, ack));
    EXPECT_TRUE(Control->Clients().empty());
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{});
}

TEST_F(DirectTest, SendsBodiesWithTheirLengthOnTheWire) {
    TRawConn conn;
    TDirectClient* client = AcceptVerified(conn);
    ASSERT_TRUE(client);
    TPacketBuf msg;
    BuildPeerMsgAck(msg, 5);
    ASSERT_TRUE(Control->SendToPeer(PeerUIN, msg, true));
    const std::string expected = Peer(std::string(reinterpret_cast<char*>(msg.Data), msg.Len));
    // The answers to the fed init did go over the real socket, so the peer receives them ahead of
    // the message. The sizes include the 2-byte prefix: 2 + 4 for the acknowledgement and 2 + 48
    // for the init.
    ASSERT_TRUE(RunUntil(Loop, [&] {
        conn.Poll();
        return conn.Received().size() >= 6 + 50 + expected.size();
    }));
    // After our acknowledgement (6 bytes) and our init (50 bytes).
    EXPECT_EQ(ToHex(conn.Received().substr(56)), ToHex(expected));
}

// A handler that runs a nested event loop may receive more of the stream
// meanwhile: it is framed after what was left of the block in hand.
TEST_F(DirectTest, BytesArrivingInsideAHandlerKeepTheirOrder) {
    TRawConn conn;
    TDirectClient* client = AcceptVerified(conn);
    ASSERT_TRUE(client);
    TakeEvents();
    const std::string a = Peer(Hex("02 0A")), b = Peer(Hex("02 0B")), c = Peer(Hex("02 0C"));
    // On the wire d is 03 00 02 0D 0D, so the two bytes fed inside the handler are exactly its
    // length prefix.
    const std::string d = Peer(Hex("02 0D 0D"));
    bool nested = false;
    Control->OnPeerPacket = [&](TDirectClient* sender, uint32_t, TPacketBuf& packet, uint32_t len) {
        Events.push_back("packet " + ToHex(packet.Data, len));
        // Feeds only during the first packet; without the flag each later packet would feed c
        // again.
        if (!nested) {
            nested = true;
            // At this point b is still unread in the outer block. Framing c at once would report
            // a, c, b; the expected order is a, b, c, and the prefix of d has to be kept as well.
            Feed(sender, c + d.substr(0, 2)); // as a nested loop would
        }
    };
    // Without dumps the events hold just the packets, in the order they were handled.
    Control->OnPktDump = nullptr;
    Feed(client, a + b);
    // Completes d from a later block, which works only if its prefix survived the nested call.
    Feed(client, d.substr(2));
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"packet " + ToHex(a), "packet " + ToHex(b),
                                                      "packet " + ToHex(c), "packet " + ToHex(d)}));
}

} // namespace
} // namespace zorvel::test
