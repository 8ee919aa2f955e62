// SPDX-License-Identifier: MIT
// Online notices and direct message packets at a logged-in client: what each
// raises, what goes into the peer table, what is answered over the direct
// connection; and the control each login makes and announces.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientFixture.h"
#include "ReplyFixture.h"
#include "zorvel/direct/DirectClient.h"
#include "zorvel/direct/DirectControl.h"
#include "zorvel/protocol/PeerPackets.h"
#include "zorvel/protocol/WireText.h"
#include "zorvel/transport/NetUtils.h"

namespace zorvel::test {
namespace {

// Kept as a number because the peer table and the peer's init use it so; notices and events carry
// it as the text "42".
constexpr uint32_t Contact = 42;
// Four different bytes, so a mix-up of byte order shows. The notice carries it low byte first, the
// peer's init high byte first, and both must yield this value.
constexpr uint32_t ContactCookie = 0x01020304;

std::string Addr(const std::string& hex) {
    return Hex(hex);
}

// TLV 0x0C as servers send it: 37 bytes, or cut or padded to Len.
std::string DirectInfo(uint8_t type, size_t len = 37) {
    // Internal address (4 bytes), port (4), connection type (1), version (2), cookie (4) and 22
    // zeros make 37. With the TLV's own 4 bytes of type and length in front, the port starts at
    // offset 8, where some tests overwrite it.
    std::string v = Addr("C0 A8 01 02") + Be32(4000) + std::string(1, char(type)) + Be16(8) +
                    Le32(ContactCookie) + std::string(22, '\0');
    // The TLV length is taken after this, so it matches the bytes sent: 20 keeps the 15 meaningful
    // bytes and 5 zeros, 60 adds 23 filler bytes.
    v.resize(len, '\x77');
    return Tlv(0x0C, v);
}
// Loopback, so that a connection started from a notice reaches a listener in the test itself.
const std::string ExternalIP = Tlv(0x0A, Addr("7F 00 00 01"));
const std::string Status = Tlv(0x06, Be32(0x00020001));

std::string Online(const std::vector<std::string>& tlvs, uint16_t count = 0xFFFF) {
    // The number as byte text takes 3 bytes ("42" and its length), so a test can turn the notice
    // into one about "43" by replacing just those.
    std::string body = BText(std::to_string(Contact)) + Be16(0) +
                       Be16(count == 0xFFFF ? uint16_t(tlvs.size()) : count);
    // All TLVs are appended whatever count says, so a count that is too small leaves bytes the
    // client must not interpret. The default 0xFFFF stands for the real number.
    for (const std::string& t : tlvs) body += t;
    return body;
}

// Logs in a client whose handlers each append one line of text to Got, so a test compares events,
// their arguments and their order in a single step. PeerConn plays the contact's end of a direct
// connection: SendContactInit opens it, PeerSends writes scrambled packets to it and TakeReplies
// collects what the client wrote back. Most tests need ConnectContact first, because direct
// messages pass only after the handshake.
class PresenceTest : public ClientTest {
protected:
    void SetUp() override {
        Client->AutoAwayMessage = "gone fishing";
        TICQClient& c = *Client;
        using S = const std::string&;
        c.OnStatusChange = [this](TObject*, S uin, uint32_t status) {
            Got.push_back("OnStatusChange " + uin + " " + std::to_string(status));
        };
        c.OnOnlineInfo = [this](TObject*, S uin, uint16_t port, S in, S ex, uint8_t ver) {
            Got.push_back("OnOnlineInfo " + uin + " " + std::to_string(port) + " " + in + " " + ex +
                          " " + std::to_string(ver));
        };
        c.OnError = [this](TObject*, TErrorType t, S msg) {
            Got.push_back("OnError " + std::to_string(t) + " " + msg);
        };
        c.OnMessageRecv = [this](TObject*, S msg, S uin) {
            Got.push_back("OnMessageRecv " + msg + " " + uin);
        };
        c.OnURLRecv = [this](TObject*, S d, S url, S uin) {
            Got.push_back("OnURLRecv " + d + "|" + url + " " + uin);
        };
        c.OnContactListRecv = [this](TObject*, S uin, std::unique_ptr<TStringList> list) {
            std::string out = "OnContactListRecv " + uin;
            for (const std::string& l : *list) out += " " + l;
            Got.push_back(out);
        };
        c.OnContactListRequest = [this](TObject*, S uin, S reason) {
            Got.push_back("OnContactListRequest " + uin + " " + reason);
        };
        c.OnFTRequest = [this](TObject*, const TFTRequestRec& r) {
            Got.push_back("OnFTRequest " + std::to_string(r.ViaServer) + " " +
                          std::to_string(r.UIN) + " " + r.Description + " " + r.FileName + " " +
                          std::to_string(r.FileSize) + " " + std::to_string(r.Sequence) + " " +
                          std::to_string(r.Port));
        };
        c.OnDirectPacketAck = [this](TObject*, uint16_t id) {
            Got.push_back("OnDirectPacketAck " + std::to_string(id));
        };
        // Must come before the login: a contact added later does not count for outgoing direct
        // connections until the next one.
        Client->ContactList.Add(std::to_string(Contact));
        CompleteLogin();
        // The tests use Direct() without a check of their own, so a login that made no control has
        // to stop here.
        ASSERT_TRUE(Client->Direct());
    }

    std::vector<std::string> Receive(const std::string& body) {
        // Drops earlier events, so the result holds only what this packet raised. Got belongs to
        // the fixture and can be returned even if a handler destroyed the client.
        Got.clear();
        ServerSends(*MainConn, SnacPacket(3, 0x0B, body));
        return Got;
    }

    // Contact connects to our listener and sends its init.
    void SendContactInit() {
        ASSERT_TRUE(PeerConn.Connect(Client->Direct()->Port()));
        // The body has 48 bytes (0x30), of which 43 follow the second word. The client looks up
        // the sender's number in its peer table and compares the cookie, so both must agree with
        // the record there.
        const std::string init = "\xFF" + Le16(8) + Le16(43) + Le32(TestUIN) + Le16(0) +
                                 Le32(4000) + Le32(Contact) + Addr("7F 00 00 01 7F 00 00 01") +
                                 "\x04" + Le32(4000) + Be32(ContactCookie) +
                                 Addr("50 00 00 00 03 00 00 00 00 00 00 00");
        ASSERT_TRUE(PeerConn.Send(Le16(uint16_t(init.size())) + init));
    }

    // A peer connection from Contact, accepted and past the handshake.
    void ConnectContact() {
        // The record goes in before the init is sent. Without it the client would hold the
        // connection and wait for an online notice, and the two replies expected below would not
        // come.
        Client->Direct()->AddPeerInfo(Contact, ContactCookie, htonl(INADDR_LOOPBACK),
                                      htonl(INADDR_LOOPBACK), 4000);
        SendContactInit();
        // Our acknowledgement and our init.
        ASSERT_EQ(TakeReplies(2).size(), 2u);
    }

    // The next n peer packets the client sent to Contact, bodies only.
    std::vector<std::string> TakeReplies(size_t n) {
        // Splits the byte stream into packets: a length of two bytes, low byte first, then the
        // body. One read may hold several packets or part of one. It may return more than n if
        // more are complete, and fewer if the time runs out, so callers check the size.
        std::vector<std::string> out;
        RunUntil(
            Loop,
            [&] {
                PeerConn.Poll();
                while (PeerConn.Received().size() >= 2) {
                    const std::string& r = PeerConn.Received();
                    size_t len = uint8_t(r[0]) | uint8_t(r[1]) << 8;
                    // An incomplete packet stays in the buffer with its length bytes, to be
                    // measured again after the next poll.
                    if (r.size() < 2 + len) break;
                    PeerConn.Take(2);
                    out.push_back(PeerConn.Take(len));
                }
                return out.size() >= n;
            },
            3000);
        return out;
    }

    // A scrambled message packet from Contact.
    void PeerSends(std::string body) {
        // Scrambles the by-value copy in place, which also fills in the check word. The length in
        // front is outside the scrambled part and is added afterwards.
        ScramblePeer(reinterpret_cast<uint8_t*>(body.data()), body.size(), PeerVersion);
        ASSERT_TRUE(PeerConn.Send(Le16(uint16_t(body.size())) + body));
    }

    TRawConn PeerConn;
    std::vector<std::string> Got;
};

// --- Online notices -------------------------------------------------------------------

struct OnlineCase {
    const char* Name;
    std::string Body;
    std::vector<std::string> Events;
    bool Recorded; // the contact's details went into the peer table
};

// Number, port, internal address, external address and version, as DirectInfo and ExternalIP carry
// them.
const std::string Info42 = "OnOnlineInfo 42 4000 192.168.1.2 127.0.0.1 8";
// 131073 is 0x00020001, the value in Status.
const std::string Status42 = "OnStatusChange 42 131073";
const std::string Warning =
    "OnError 2 Cannot estabilish direct connection because remote client uses unknown proxy type";

TEST_F(PresenceTest, OnlineNoticeInAnyOrder) {
    // The record is made when the external address arrives after usable details, so the reverse
    // order gives a warning and no record. The status raises both events with what has been read
    // up to then: with the status first, the details are still zeros, and what follows it leaves
    // no record either. Without a status there are no events, though the record can still be made.
    // Types 2 and 4 are usable; type 1 warns and type 0 is passed over quietly.
    const OnlineCase cases[] = {
        {"as servers send it",
         Online({Tlv(1, Be16(0x50)), DirectInfo(4), ExternalIP, Status}),
         {Status42, Info42},
         true},
        {"behind a proxy", Online({DirectInfo(2), ExternalIP, Status}), {Status42, Info42}, true},
        {"address before the details",
         Online({ExternalIP, DirectInfo(4), Status}),
         {Warning, Status42, Info42},
         false},
        {"status before the details",
         Online({Status, DirectInfo(4), ExternalIP}),
         {Status42, "OnOnlineInfo 42 0 0.0.0.0 0.0.0.0 0"},
         false},
        {"unknown connection type",
         Online({DirectInfo(1), ExternalIP, Status}),
         {Warning, Status42, Info42},
         false},
        // Type 0: "no direct connections", what many clients announce; no fault.
        {"no direct connections", Online({DirectInfo(0), ExternalIP, Status}), {Status42, Info42},
         false},
        {"no status", Online({DirectInfo(4), ExternalIP}), {}, true},
        {"no TLVs", Online({Status}, 0), {}, false},
        {"fewer TLVs than sent", Online({DirectInfo(4), ExternalIP, Status}, 2), {}, true},
        // Its declared length tells where the next TLV starts.
        {"short details",
         Online({DirectInfo(4, 20), ExternalIP, Status}),
         {Status42, Info42},
         true},
        {"long details", Online({DirectInfo(4, 60), ExternalIP, Status}), {Status42, Info42}, true},
        {"details past the end",
         Online({DirectInfo(4).substr(0, 4) + std::string(10, '\0')}),
         {},
         false},
    };
    for (const OnlineCase& c : cases) {
        // A fresh control for each case: an empty peer table.
        CompleteLogin();
        // Set after the login on purpose: set before it, the client would have no control and no
        // peer table to look at.
        Client->DisableDirectConnections = true; // no connection attempts here
        EXPECT_EQ(Receive(c.Body), c.Events) << c.Name;
        TPeerInfo info;
        // Stops on a mismatch, because the fields of info mean something only when a record was
        // found.
        ASSERT_EQ(Client->Direct()->FindPeerInfo(Contact, info), c.Recorded) << c.Name;
        if (c.Recorded) {
            EXPECT_EQ(info.Cookie, ContactCookie) << c.Name;
            EXPECT_EQ(info.Port, 4000) << c.Name;
            EXPECT_EQ(AddressToDotted(info.ExternalIP), "127.0.0.1");
            EXPECT_EQ(AddressToDotted(info.InternalIP), "192.168.1.2");
        }
        EXPECT_TRUE(Client->Direct()->Clients().empty()) << c.Name;
        // Back on before the next round, whose login must make a control again.
        Client->DisableDirectConnections = false;
    }
}

TEST_F(PresenceTest, OnlineNoticeStartsAConnection) {
    TRawListener contact;
    std::string info = DirectInfo(4);
    // Offset 8 skips the TLV's type and length and the internal address, so the notice names the
    // port this test listens on.
    info.replace(8, 4, Be32(contact.Port()));
    const std::string ext = ExternalIP;
    // The status and the online info; an error about the connection would make it three.
    EXPECT_EQ(Receive(Online({info, ext, Status})).size(), 2u);
    // The outgoing connection is listed at once, before the other side has accepted it.
    ASSERT_EQ(Client->Direct()->Clients().size(), 1u);
    EXPECT_EQ(Client->Direct()->Clients()[0]->UIN, Contact);
    TRawConn conn;
    ASSERT_TRUE(RunUntil(Loop, [&] {
        // Accepting does not wait, so it is tried again on each pass of the loop until the
        // connection is there. The side that connects sends its init first: 2 bytes of length and
        // 48 of body make the 50 awaited.
        if (!conn.Open()) conn = contact.TryAccept();
        return conn.Open() && conn.Poll() && conn.Received().size() >= 50;
    }));
    EXPECT_EQ(ToHex(conn.Received().substr(0, 3)), "30 00 FF");
}

// The server names the address of every connection it makes us open: only
// our own contacts get one, and none while direct connections are off.
TEST_F(PresenceTest, OnlineNoticeConnectsOnlyToContacts) {
    TRawListener contact;
    std::string info = DirectInfo(4);
    info.replace(8, 4, Be32(contact.Port()));
    std::string stranger = Online({info, ExternalIP, Status});
    // Same length as the number it replaces, so the rest of the notice stays intact.
    stranger.replace(0, 3, BText("43"));
    Receive(stranger);
    TPeerInfo record;
    EXPECT_TRUE(Client->Direct()->FindPeerInfo(43, record)) << "a stranger may still connect to us";
    EXPECT_TRUE(Client->Direct()->Clients().empty());
    // A contact added after the login counts from the next login on.
    Client->ContactList.Add("43");
    // The same notice again: the list has changed, but there was no login since, so still no
    // connection is made.
    Receive(stranger);
    EXPECT_TRUE(Client->Direct()->Clients().empty());
}

// A contact's record is that of one login: once it is offline, an init from
// its next login must wait for the notice of that one, not meet the old cookie.
TEST_F(PresenceTest, OfflineNoticeForgetsTheRecord) {
    std::string stranger = Online({DirectInfo(4), ExternalIP, Status});
    stranger.replace(0, 3, BText("43"));
    Receive(stranger);
    TPeerInfo record;
    ASSERT_TRUE(Client->Direct()->FindPeerInfo(43, record));
    Got.clear();
    // The offline notice has the same head as the online one, here with a TLV count of zero.
    ServerSends(*MainConn, SnacPacket(3, 0x0C, BText("43") + Be16(0) + Be16(0)));
    EXPECT_FALSE(Client->Direct()->FindPeerInfo(43, record));
}

// A peer that connected before the notice of it is checked when the notice
// comes, inside the notice's handling; a dump handler may end the client there.
TEST_F(PresenceTest, HandlerMayDestroyTheClientWhenTheNoticeVerifiesAHeldPeer) {
    // No record has been added, so the client cannot check the cookie yet and holds the peer.
    SendContactInit();
    // The notice must find the peer already held; sent earlier, it would just leave a record and
    // the init would be checked outside the notice's handling.
    ASSERT_TRUE(RunUntil(Loop, [&] {
        const auto& peers = Client->Direct()->Clients();
        return !peers.empty() && peers.front()->AwaitingRecord();
    }));
    Client->OnPktDirectParse = [this](TObject*, const void*, uint32_t, bool Incoming) {
        // The outgoing dump is the client's answer to the held peer, raised while the notice is
        // still being handled. The reset also destroys the handler that is running, so nothing may
        // follow it.
        if (!Incoming) Client.reset();
    };
    Receive(Online({DirectInfo(4), ExternalIP, Status}));
    EXPECT_FALSE(Client);
}

TEST_F(PresenceTest, WithoutDirectConnectionsNoticesWarnOfNothing) {
    Client->DisableDirectConnections = true;
    // The setting is read at login, so a new one is needed to get a client without a control.
    CompleteLogin();
    ASSERT_EQ(Client->Direct(), nullptr);
    // Type 1 gives a warning when there is a control; here both events come without it.
    EXPECT_EQ(Receive(Online({DirectInfo(1), ExternalIP, Status})), (std::vector<std::string>{Status42, Info42}));
}

TEST_F(PresenceTest, BehindAProxyNoListenerIsOpened) {
    Client->ProxyType = P_SOCKS5;
    Client->ProxyHost = "127.0.0.1";
    Client->ProxyPort = FreeLoopbackPort(); // nobody there: the login fails, the control stays
    Client->Login(0);
    ASSERT_NE(Client->Direct(), nullptr);
    EXPECT_FALSE(Client->Direct()->Server().Listening());
    EXPECT_EQ(Client->Direct()->Port(), 0);
    // Lets the failed connection attempt run to its end before the proxy setting is put back.
    Drain(Loop);
    Client->ProxyType = P_NONE;
}

// --- The hookup --------------------------------------------------------------------

// TLV 0x0C of the status announcement: address, port, connection type, cookie.
std::string AnnouncedBlock(const std::vector<TSent>& sent) {
    for (const TSent& p : sent) {
        // Only the status announcement is searched; the same bytes in another packet would not
        // count.
        if (p.Kind() != "1/1e") continue;
        const std::string body = p.Body();
        // Type 0x0C and length 0x25, which is 37. Past these 4 bytes, the 15 returned are address
        // (4), port (4), connection type (1), version (2) and cookie (4). With no such block the
        // result is empty, which the callers' comparisons reject.
        const size_t at = body.find(Hex("00 0C 00 25"));
        if (at != std::string::npos) return body.substr(at + 4, 15);
    }
    return "";
}

TEST_F(PresenceTest, StatusAnnouncesTheListener) {
    // Throws away what the login in SetUp sent, so that the block found below is from the login
    // made here.
    TakeSent();
    CompleteLogin();
    const std::string block = AnnouncedBlock(TakeSent());
    ASSERT_EQ(block.size(), 15u);
    // The address the server connection goes out from, as the server sees it.
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(Client->Net().Sock().Socket(), reinterpret_cast<sockaddr*>(&local), &len), 0);
    // Already in network byte order, so its bytes in memory can be compared directly with those of
    // the packet.
    const uint32_t ip = local.sin_addr.s_addr;
    EXPECT_EQ(AddressToDotted(ip), "127.0.0.1");
    EXPECT_EQ(block.substr(0, 4), std::string(reinterpret_cast<const char*>(&ip), 4));
    EXPECT_EQ(Client->Direct()->LocalIP, ip) << "what our init tells a peer";
    // Four bytes of port, high byte first, and the connection type 4 for a client that can be
    // reached.
    EXPECT_EQ(block.substr(4, 5), Be32(Client->Direct()->Port()) + "\x04");
    EXPECT_GE(Client->Direct()->Port(), 3000);

    // Behind a proxy nobody reaches the listener: this address, port 0, type 2.
    ReachMainServer(0);
    Client->ProxyType = P_SOCKS5; // read by the status, not by this connection
    TakeSent();
    // On this packet the client announces its status again, now reading the changed proxy type.
    ServerSends(*MainConn, SnacPacket(9, 3));
    const std::string proxied = AnnouncedBlock(TakeSent());
    EXPECT_EQ(ToHex(proxied.substr(0, 9)),
              ToHex(std::string(reinterpret_cast<const char*>(&ip), 4) + Be32(0) + "\x02"));
    Client->ProxyType = P_NONE;

    // With direct connections off the block is still sent: address, port and cookie are zero,
    // while type 4 and version 8 remain.
    Client->DisableDirectConnections = true;
    CompleteLogin();
    EXPECT_EQ(Client->Direct(), nullptr);
    EXPECT_EQ(ToHex(AnnouncedBlock(TakeSent())),
              ToHex(std::string(8, '\0') + "\x04" + Be16(8) + std::string(4, '\0')));
}

TEST_F(PresenceTest, NextLoginDropsTheConnectionsSilently) {
    ConnectContact();
    TDirectControl* first = Client->Direct();
    ASSERT_EQ(first->Clients().size(), 1u);
    // Clears what the handshake raised, so that only events from the next login could show up in
    // Got.
    TakeEvents();
    Got.clear();
    Client->Login(0);
    // Checked against null and not against first, since a new control may be given the address of
    // the old one. The old pointer must not be used from here on.
    EXPECT_NE(Client->Direct(), nullptr);
    EXPECT_TRUE(Client->Direct()->Clients().empty());
    EXPECT_EQ(Got, std::vector<std::string>{});
    // Poll turns false once the client's side has closed the connection.
    EXPECT_TRUE(RunUntil(Loop, [&] { return !PeerConn.Poll(); }));
    // A connection dropped like this still leaves the client able to send
    // through the server: there is nobody to send to directly.
    EXPECT_EQ(Client->SendDirectMessage(Contact, "hi"), 0);
}

TEST_F(PresenceTest, ControlOutlivesLogOff) {
    TDirectControl* control = Client->Direct();
    Client->LogOff();
    EXPECT_EQ(Client->Direct(), control);
    // The listener has to be open still after the log-off, or this connection would not be
    // accepted.
    ConnectContact();
    // The result is the ID of the message, counted from 1; 0 means it was not sent directly.
    EXPECT_EQ(Client->SendDirectMessage(Contact, "still here"), 1);
}

TEST_F(PresenceTest, DirectDumpsReachTheClientsEvent) {
    std::vector<std::string> dumps;
    TICQClient* self = Client.get();
    Client->OnPktDirectParse = [&](TObject* sender, const void* b, uint32_t len, bool in) {
        // The sender must be the client, although the dump comes from the control it owns.
        EXPECT_EQ(sender, self);
        dumps.push_back(std::string(in ? "in " : "out ") +
                        ToHex(std::string(static_cast<const char*>(b), len).substr(0, 3)));
    };
    ConnectContact();
    // Each dump starts with the packet's length: the peer's init of 48 bytes comes in, then the
    // acknowledgement of 4 bytes and our own init of 48 go out, in that order.
    EXPECT_EQ(dumps, (std::vector<std::string>{"in 30 00 FF", "out 04 00 01", "out 30 00 FF"}));
}

// --- Direct message packets ------------------------------------------------------------

std::string MsgHead(uint16_t sub, uint16_t type, uint16_t seq) {
    // The four zero bytes after the first are the place of the check word, which scrambling fills
    // in. Comparisons therefore start at offset 5.
    return "\x02" + Le32(0) + Le16(sub) + Le16(14) + Le16(seq) + std::string(12, '\0') + Le16(type);
}
std::string Plain(uint16_t seq, const std::string& text) {
    // Sub-command 2030 carries a message and type 1 is plain text. Replies to it must repeat seq.
    return MsgHead(2030, 1, seq) + Le16(0) + Le16(0) + ZText(text);
}
// A plain message as peers of protocol 8 write it: colours, then a capability.
std::string PlainWith(uint16_t seq, const std::string& text, std::string_view capability) {
    // Two 4-byte colours, then the capability with its length in front. The capability decides how
    // the text is decoded, so it stands behind a text that must first be measured correctly.
    return Plain(seq, text) + Le32(0) + Le32(0x00FFFFFF) + Le32(uint32_t(capability.size())) +
           std::string(capability);
}
std::string Plugin(uint16_t seq, const std::string& name, const std::string& rest) {
    // The plugin's name selects the event; rest is laid out differently for each plugin.
    return MsgHead(2030, 0x1A, seq) + std::string(27, '\0') + Le32(uint32_t(name.size())) + name +
           std::string(19, '\0') + rest;
}
std::string DWord(const std::string& s) {
    return Le32(uint32_t(s.size())) + s;
}

// A reply body as our builders make it, once unscrambled: all after the check word.
std::string ClearAck(uint16_t seq) {
    TPacketBuf b;
    BuildPeerMsgAck(b, seq);
    // Our builders return packets already scrambled, so this is undone before the comparison. The
    // first byte and the check word are left out.
    UnscramblePeer(b.Data, b.Len, PeerVersion);
    return ToHex(b.Data + 5, b.Len - 5u);
}
std::string ClearAway(const std::string& text, uint16_t type, uint16_t seq) {
    TPacketBuf b;
    BuildPeerAutoReply(b, text, type, seq);
    UnscramblePeer(b.Data, b.Len, PeerVersion);
    return ToHex(b.Data + 5, b.Len - 5u);
}

struct PeerCase {
    const char* Name;
    std::string Body;
    bool Scramble;
    std::vector<std::string> Events;
    std::vector<std::string> Replies; // unscrambled, after the check word
};

// A sequence number that no case uses, so its acknowledgement cannot be taken for a case's own.
constexpr uint16_t Sentinel = 0x7777;

TEST_F(PresenceTest, DirectMessagePacketsByKind) {
    // All cases share this connection: a packet that made the client close it would fail the
    // following cases too.
    ConnectContact();
    const std::string sentinelEvent = "OnMessageRecv . 42";
    // Empty Replies means that only the closing message is answered. That holds for a file
    // request, an acknowledgement, a cancel and packets that do not pass the check; unknown
    // plugins, types and sub-commands raise no event but are acknowledged. In the contacts text
    // the literals are split after \xFE because a hex escape would swallow the digits that follow.
    const PeerCase cases[] = {
        {"plain message", Plain(5, "hello"), true, {"OnMessageRecv hello 42"}, {ClearAck(5)}},
        {"empty message", Plain(6, ""), true, {"OnMessageRecv  42"}, {ClearAck(6)}},
        {"away-message request",
         MsgHead(2030, 0x03E8, 7) + Le16(0) + Le16(0) + ZText(""),
         true,
         {},
         {ClearAway("gone fishing", 0x03E8, 7)}},
        {"contacts",
         Plugin(8, "Contacts",
                DWord("2\xFE"
                      "11\xFEOne\xFE"
                      "22\xFETwo\xFE")),
         true,
         {"OnContactListRecv 42 11=One 22=Two"},
         {ClearAck(8)}},
        {"URL",
         Plugin(9, "Send Web Page Address (URL)", DWord("site\xFEhttp://x")),
         true,
         {"OnURLRecv site|http://x 42"},
         {ClearAck(9)}},
        {"request for contacts",
         Plugin(10, "Request For Contacts", DWord("please")),
         true,
         {"OnContactListRequest 42 please"},
         {ClearAck(10)}},
        {"file",
         Plugin(11, "File",
                DWord("photos") + Be16(5000) + Le16(0) + Le16(6) + "a.jpg" + std::string(1, '\0') +
                    Le32(123456)),
         true,
         {"OnFTRequest 0 42 photos a.jpg 123456 11 5000"},
         {}},
        {"unknown plugin", Plugin(12, "Greeting Card", DWord("x")), true, {}, {ClearAck(12)}},
        {"other message type",
         MsgHead(2030, 4, 13) + Le16(0) + Le16(0) + ZText("u"),
         true,
         {},
         {ClearAck(13)}},
        {"acknowledgement",
         MsgHead(2010, 1, 14) + Le16(0) + Le16(0) + ZText(""),
         true,
         {"OnDirectPacketAck 14"},
         {}},
        {"cancel", MsgHead(2000, 1, 15) + Le16(0) + Le16(0) + ZText(""), true, {}, {}},
        {"other sub-command",
         MsgHead(2040, 1, 16) + Le16(0) + Le16(0) + ZText(""),
         true,
         {},
         {ClearAck(16)}},
        {"not scrambled", Plain(17, "plain text"), false, {}, {}},
        {"UTF-8 by its capability", PlainWith(18, "😀 你好", Utf8Capability), true,
         {"OnMessageRecv 😀 你好 42"}, {ClearAck(18)}},
        {"code page", Plain(19, "\xCF\xF0\xE8\xE2\xE5\xF2"), true, {"OnMessageRecv Привет 42"},
         {ClearAck(19)}},
        {"valid UTF-8 without capability", Plain(20, "Grüße, café"), true,
         {"OnMessageRecv Grüße, café 42"}, {ClearAck(20)}},
        {"markup", PlainWith(21, "<HTML>a&amp;b</HTML>", "{00000000-0000-0000-0000-000000000000}"),
         true, {"OnMessageRecv a&b 42"}, {ClearAck(21)}},
        {"contacts in the code page",
         Plugin(22, "Contacts", DWord("1\xFE" "11\xFE\xC0\xED\xFF\xFE")), true,
         {"OnContactListRecv 42 11=Аня"}, {ClearAck(22)}},
        {"too short to check", "\x02" + std::string(10, '\x01'), false, {}, {}},
    };
    for (const PeerCase& c : cases) {
        Got.clear();
        if (c.Scramble) {
            PeerSends(c.Body);
        } else {
            // Sent as it is, so the check fails. The packet is dropped, but the connection must
            // survive to answer the next message.
            ASSERT_TRUE(PeerConn.Send(Le16(uint16_t(c.Body.size())) + c.Body));
        }
        // Every case is followed by a message that is answered: what came
        // before its acknowledgement belongs to the case.
        PeerSends(Plain(Sentinel, "."));
        std::vector<std::string> replies;
        // Asks for one reply more than the case expects. A surplus reply either comes last in
        // place of the closing acknowledgement or is left over in the list, and both fail below.
        for (std::string& r : TakeReplies(c.Replies.size() + 1)) {
            ASSERT_EQ(r[0], '\x02') << c.Name;
            ASSERT_TRUE(UnscramblePeer(reinterpret_cast<uint8_t*>(r.data()), r.size(), PeerVersion))
                << c.Name;
            replies.push_back(ToHex(r.substr(5)));
        }
        // Guards the access to the last element; with no reply at all there would be none.
        ASSERT_FALSE(replies.empty()) << c.Name;
        EXPECT_EQ(replies.back(), ClearAck(Sentinel)) << c.Name;
        replies.pop_back();
        EXPECT_EQ(replies, c.Replies) << c.Name;
        std::vector<std::string> expected = c.Events;
        // The closing message raises an event too, which must come after those of the case.
        expected.push_back(sentinelEvent);
        EXPECT_EQ(Got, expected) << c.Name;
    }
}

TEST_F(PresenceTest, SendDirectMessageNeedsAVerifiedConnection) {
    EXPECT_EQ(Client->SendDirectMessage(Contact, "hi"), 0);
    ConnectContact();
    EXPECT_EQ(Client->SendDirectMessage(Contact, "hi"), 1);
    EXPECT_EQ(Client->SendDirectMessage(Contact, "again"), 2);
    // A number without a connection is refused and uses no ID, so the next message that is sent
    // gets 3.
    EXPECT_EQ(Client->SendDirectMessage(Contact + 1, "nobody"), 0);
    std::vector<std::string> sent = TakeReplies(2);
    ASSERT_EQ(sent.size(), 2u);
    for (std::string& s : sent)
        ASSERT_TRUE(UnscramblePeer(reinterpret_cast<uint8_t*>(s.data()), s.size(), PeerVersion));
    // The expected packet is built with the ID returned above, so this also proves that the ID is
    // the sequence number on the wire.
    EXPECT_EQ(ToHex(sent[0].substr(5)), ToHex(Plain(1, "hi").substr(5)));
    EXPECT_EQ(ToHex(sent[1].substr(5)), ToHex(Plain(2, "again").substr(5)));

    // The peer's acknowledgement of our ID reaches OnDirectPacketAck.
    Got.clear();
    // Sub-command 2010 acknowledges the message whose ID it repeats, here the second one.
    PeerSends(MsgHead(2010, 1, 2) + Le16(0) + Le16(0) + ZText(""));
    ASSERT_TRUE(RunUntil(Loop, [&] { return !Got.empty(); }));
    EXPECT_EQ(Got, std::vector<std::string>{"OnDirectPacketAck 2"});

    // What fits the code page goes in it; anything else as UTF-8 and the
    // capability that says so.
    EXPECT_EQ(Client->SendDirectMessage(Contact, "Привет"), 3);
    EXPECT_EQ(Client->SendDirectMessage(Contact, "😀 你好"), 4);
    sent = TakeReplies(2);
    ASSERT_EQ(sent.size(), 2u);
    for (std::string& s : sent)
        ASSERT_TRUE(UnscramblePeer(reinterpret_cast<uint8_t*>(s.data()), s.size(), PeerVersion));
    // Six Cyrillic letters become six bytes in the code page, and no colours or capability follow
    // them.
    EXPECT_EQ(ToHex(sent[0].substr(5)), ToHex(Plain(3, "\xCF\xF0\xE8\xE2\xE5\xF2").substr(5)));
    EXPECT_EQ(ToHex(sent[1].substr(5)), ToHex(PlainWith(4, "😀 你好", Utf8Capability).substr(5)));

    // A text that no peer packet holds is refused, and uses no ID.
    EXPECT_EQ(Client->SendDirectMessage(Contact, std::string(PeerMaxBody, 'x')), 0);
    EXPECT_EQ(Client->LastError(), "Message does not fit in a packet");
    // The ID is 5, directly after 4: the refusal did not consume one.
    EXPECT_EQ(Client->SendDirectMessage(Contact, "fits"), 5);
}

TEST_F(PresenceTest, HandlerMayDestroyTheClientInsideADirectEvent) {
    ConnectContact();
    Client->OnMessageRecv = [this](TObject*, const std::string&, const std::string&) {
        // Destroys the client, its control, the connection and this handler while they are still
        // on the call stack. Nothing may follow it in the handler.
        Client.reset();
    };
    PeerSends(Plain(1, "bye"));
    // May arrive in the same read as the first message, so the receiving code has to stop after
    // the handler instead of going on to the next packet.
    PeerSends(Plain(2, "never seen"));
    ASSERT_TRUE(RunUntil(Loop, [&] { return !Client; }));
    // The peer sees the connection close, which shows that the client took its direct connections
    // with it.
    EXPECT_TRUE(RunUntil(Loop, [&] { return !PeerConn.Poll(); }));
}

} // namespace
} // namespace zorvel::test
