// SPDX-License-Identifier: MIT
#include "ClientFixture.h"

#include <cstdio>

namespace zorvel::test {

std::string Be16(uint16_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

std::string Be32(uint32_t v) {
    return Be16(static_cast<uint16_t>(v >> 16)) + Be16(static_cast<uint16_t>(v));
}

// The header is 0x2A, channel, sequence number and data length, 6 bytes in all: Flap(2, "a") gives
// 2A 02 00 00 00 01 61. The length field has 16 bits, so data must not exceed 65535 bytes.
std::string Flap(uint8_t channel, const std::string& data, uint16_t seq) {
    return std::string{0x2A, static_cast<char>(channel)} + Be16(seq) +
           Be16(static_cast<uint16_t>(data.size())) + data;
}

std::string Snac(uint16_t family, uint16_t subType, const std::string& body, uint16_t flags) {
    return Be16(family) + Be16(subType) + Be16(flags) + Be32(0) + body;
}

std::string SnacPacket(uint16_t family, uint16_t subType, const std::string& body) {
    return Flap(2, Snac(family, subType, body));
}

std::string Tlv(uint16_t type, const std::string& value) {
    return Be16(type) + Be16(static_cast<uint16_t>(value.size())) + value;
}

std::string HelloPacket() {
    return Flap(1, Hex("00 00 00 01"));
}

// The bytes go through uint8_t because char may be signed: 0x80 and up would otherwise turn
// negative and spoil the rest of the number.
uint16_t TSent::Seq() const {
    return static_cast<uint16_t>(static_cast<uint8_t>(Bytes[2]) << 8 |
                                 static_cast<uint8_t>(Bytes[3]));
}

std::string TSent::Kind() const {
    if (Channel() != 2 || Bytes.size() < 10) return "ch" + std::to_string(Channel());
    char b[16];
    std::snprintf(b, sizeof b, "%x/%x",
                  static_cast<uint8_t>(Bytes[6]) << 8 | static_cast<uint8_t>(Bytes[7]),
                  static_cast<uint8_t>(Bytes[8]) << 8 | static_cast<uint8_t>(Bytes[9]));
    return b;
}

std::vector<std::string> Kinds(const std::vector<TSent>& packets) {
    std::vector<std::string> kinds;
    for (const TSent& p : packets) kinds.push_back(p.Kind());
    return kinds;
}

ClientTest::ClientTest() : Client(std::make_unique<TICQClient>(nullptr, Loop)) {
    Client->UIN = TestUIN;
    Client->Password = "secret";
    Client->ICQServer = "127.0.0.1";
    Client->ICQPort = LoginServer.Port();
    // Tests run side by side: each listener on a port the system picks.
    Client->DirectFirstPort = 0;

    // unique_ptr::reset empties Client before it deletes the object, so the handlers compare the
    // sender with this copy, which stays the same during destruction.
    TICQClient* self = Client.get();
    Client->OnPktParse = [this, self](TObject* sender, const void* buf, uint32_t len, bool in) {
        EXPECT_EQ(sender, self);
        if (in) {
            ++Framed;
        } else {
            // The socket may hand a dump on in one block of several packets.
            std::string bytes(static_cast<const char*>(buf), len);
            // Each packet is 6 bytes of header plus the length in its bytes 4 and 5: with data of
            // 4 and 16 bytes, pos goes 0, 10, 32. Fewer than 6 bytes left end the walk.
            for (size_t pos = 0; pos + 6 <= bytes.size();) {
                size_t n = 6 + (static_cast<uint8_t>(bytes[pos + 4]) << 8 |
                                static_cast<uint8_t>(bytes[pos + 5]));
                Sent.push_back(TSent{bytes.substr(pos, n)});
                pos += n;
            }
        }
        // This must stay the last step: Record may destroy the client, and with it this handler
        // and its captures.
        Record(in ? "dump in" : "dump out");
    };
    Client->OnError = [this, self](TObject* sender, TErrorType type, const std::string& msg) {
        EXPECT_EQ(sender, self);
        Record("OnError " + std::to_string(type) + " " + msg);
    };
    Client->OnConnectionFailed = [this, self](TObject* sender) {
        EXPECT_EQ(sender, self);
        Record("OnConnectionFailed");
    };
    Client->OnLogin = [this, self](TObject* sender) {
        EXPECT_EQ(sender, self);
        Record("OnLogin");
    };
    Client->OnUserOffline = [this](TObject*, const std::string& uin) {
        Record("OnUserOffline " + uin);
    };
    Client->OnNewUINRefused = [this](TObject*) { Record("OnNewUINRefused"); };
}

// Sent, Events and DestroyOn are declared after Client and so would die before it. Resetting the
// client here keeps them alive for any event its destruction raises.
ClientTest::~ClientTest() {
    Client.reset();
}

void ClientTest::Record(const std::string& event) {
    // Dumps are no events of their own; they matter only for DestroyOn.
    if (event.rfind("dump", 0) != 0) Events.push_back(event);
    if (!DestroyOn.empty() && event.rfind(DestroyOn, 0) == 0) {
        // Cleared first, so that an event raised during the destruction does not reset the client
        // a second time.
        DestroyOn.clear();
        Client.reset();
    }
}

TRawConn ClientTest::Accept(TRawListener& listener) {
    std::optional<TRawConn> conn;
    // Running the loop is what lets the client connect. If the wait gives up, the test is marked
    // failed and the caller gets a connection that is not open.
    EXPECT_TRUE(RunUntil(Loop, [&] {
        TRawConn c = listener.TryAccept();
        if (c.Open()) conn.emplace(std::move(c));
        return conn.has_value();
    }));
    return conn ? std::move(*conn) : TRawConn();
}

void ClientTest::ServerSends(TRawConn& conn, const std::string& bytes, int packets) {
    // Counted from before the send. The number of packets must match what bytes holds: too small
    // returns early, too large waits in vain. A destroyed client frames nothing more, so that ends
    // the wait too.
    const int target = Framed + packets;
    ASSERT_TRUE(conn.Send(bytes));
    ASSERT_TRUE(RunUntil(Loop, [&] { return Framed >= target || !Client; }));
}

std::vector<TSent> ClientTest::TakeSent() {
    std::vector<TSent> out;
    out.swap(Sent);
    return out;
}

std::vector<std::string> ClientTest::TakeEvents() {
    std::vector<std::string> out;
    out.swap(Events);
    return out;
}

std::string ClientTest::RedirectPacket(const std::string& address) const {
    return Flap(4, Tlv(1, std::to_string(TestUIN)) + Tlv(5, address) + Tlv(6, Cookie));
}

// Each step stops once a handler destroyed the client.
void ClientTest::ReachMainServer(uint32_t status) {
    Client->Login(status);
    LoginConn.emplace(Accept(LoginServer));
    if (Client) ServerSends(*LoginConn, HelloPacket());
    // The client's key request is left unanswered: the channel-4 redirection is enough to send it
    // to the main server.
    if (Client)
        ServerSends(*LoginConn, RedirectPacket("127.0.0.1:" + std::to_string(MainServer.Port())));
    if (!Client) return;
    MainConn.emplace(Accept(MainServer));
    if (Client) ServerSends(*MainConn, HelloPacket());
}

void ClientTest::CompleteLogin(uint32_t status) {
    ReachMainServer(status);
    for (uint16_t subType : {3, 0x13, 7})
        if (Client) ServerSends(*MainConn, SnacPacket(1, subType));
    if (Client) ServerSends(*MainConn, SnacPacket(9, 3));
    // With DestroyOn set, a client that is gone by now is an expected end, not a failed login.
    if (Client) {
        ASSERT_TRUE(Client->LoggedIn());
    }
}

} // namespace zorvel::test
