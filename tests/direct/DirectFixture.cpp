// SPDX-License-Identifier: MIT
#include "DirectFixture.h"

#include <arpa/inet.h>

namespace zorvel::test {

// Builds the wire bytes of a test peer and runs the control they are played against. The integer
// helpers and Peer produce byte strings, which TInit::Body joins into an init. DirectTest creates
// the control on Loop, has Attach turn its callbacks into lines in Events, and registers the peer
// that ValidInit describes. Tests then call Accept or AcceptVerified, push bytes in with Feed and
// compare what TakeEvents returns.
std::string Le16(uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string Le32(uint32_t v) {
    return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16));
}

std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string Peer(const std::string& body) {
    return Le16(static_cast<uint16_t>(body.size())) + body;
}

uint32_t Loopback() {
    return htonl(INADDR_LOOPBACK);
}

// The default Length of 43 counts the bytes after the length field: 48 in all, less 5 for the lead
// byte, Version and Length. The numbers are little-endian except Cookie, which goes out
// big-endian.
std::string TInit::Body() const {
    return "\xFF" + Le16(Version) + Le16(Length) + Le32(Dest) + Le16(0) + Le32(Port1) +
           Le32(Sender) + Hex("7F 00 00 01 7F 00 00 01") + std::string(1, char(Type)) +
           Le32(Port2) + Be32(Cookie) + Hex("50 00 00 00 03 00 00 00 00 00 00 00");
}

DirectTest::DirectTest() : Control(std::make_unique<TDirectControl>(OwnUIN, Loop, 0)) {
    Attach(*Control, "");
    Control->AddPeerInfo(PeerUIN, PeerCookie, Loopback(), Loopback(), 4000);
}

DirectTest::~DirectTest() {
    // Events is declared after Control and would be destroyed before it; resetting here keeps the
    // vector alive for any handler that runs while the control goes down.
    Control.reset();
}

TInit DirectTest::ValidInit() const {
    TInit init;
    init.Dest = OwnUIN;
    init.Sender = PeerUIN;
    init.Cookie = PeerCookie;
    return init;
}

void DirectTest::Attach(TDirectControl& c, const std::string& Name) {
    const std::string p = Name.empty() ? "" : Name + " ";
    TDirectControl* self = &c;
    c.OnPktDump = [this, p, self](TObject* Sender, const void* Buf, uint32_t Len, bool In) {
        EXPECT_EQ(Sender, self);
        Events.push_back(p + (In ? "in " : "out ") + ToHex(Buf, Len));
    };
    c.OnPeerPacket = [this, p](TDirectClient*, uint32_t UIN, TPacketBuf& Packet, uint32_t Len) {
        EXPECT_EQ(Packet.Len, Len);
        Events.push_back(p + "packet " + std::to_string(UIN) + " " + ToHex(Packet.Data, Len));
    };
    c.OnError = [this, p, self](TObject* Sender, TErrorType Type, const std::string& Msg) {
        EXPECT_EQ(Sender, self);
        EXPECT_EQ(Type, ERR_WARNING);
        Events.push_back(p + "error " + Msg);
    };
    c.OnFTInit = [this, p](TObject*, uint32_t UIN, uint32_t Count, uint32_t Bytes, uint32_t Speed,
                           const std::string& Nick) {
        Events.push_back(p + "ftinit " + std::to_string(UIN) + " " + std::to_string(Count) + " " +
                         std::to_string(Bytes) + " " + std::to_string(Speed) + " " + Nick);
    };
}

TDirectClient* DirectTest::Accept(TRawConn& Conn) {
    Drain(Loop); // connections the test closed end first
    const size_t before = Control->Clients().size();
    if (!Conn.Connect(Control->Port())) return nullptr;
    // Also stops when Poll returns false, so a connection that fails does not use up the whole
    // wait.
    RunUntil(
        Loop, [&] { return Control->Clients().size() > before || !Conn.Poll(); }, 5000);
    Drain(Loop);
    // Counted again because the drain may have removed the new client.
    return Control->Clients().size() > before ? Control->Clients().back().get() : nullptr;
}

TDirectClient* DirectTest::AcceptVerified(TRawConn& Conn) {
    TDirectClient* c = Accept(Conn);
    if (!c) return nullptr;
    Feed(c, Peer(ValidInit().Body()));
    return c->Verified() ? c : nullptr;
}

void DirectTest::Feed(TDirectClient* Client, const std::string& Bytes) {
    Client->Sock().DataReceived(reinterpret_cast<const uint8_t*>(Bytes.data()),
                                static_cast<int>(Bytes.size()));
}

// The swap leaves Events empty, so the next comparison sees only newer lines.
std::vector<std::string> DirectTest::TakeEvents() {
    std::vector<std::string> out;
    out.swap(Events);
    return out;
}

} // namespace zorvel::test
