// SPDX-License-Identifier: MIT
// A TICQClient on a private loop with a manual clock, talking to login and
// main servers that the test plays over real sockets on 127.0.0.1, with every
// packet the client sends and every event it raises recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Proxies.h"
#include "TestSupport.h"
#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"

namespace zorvel::test {

// --- Server packets -----------------------------------------------------------

std::string Flap(uint8_t channel, const std::string& data, uint16_t seq = 0);
std::string Snac(uint16_t family, uint16_t subType, const std::string& body = "",
                 uint16_t flags = 0);
// A channel-2 packet holding one SNAC.
std::string SnacPacket(uint16_t family, uint16_t subType, const std::string& body = "");
std::string Tlv(uint16_t type, const std::string& value);
std::string Be16(uint16_t v);
std::string Be32(uint32_t v);
// The server hello: channel 1, 00 00 00 01.
std::string HelloPacket();

// --- What the client sent -----------------------------------------------------

// One FLAP packet as sent, taken apart.
struct TSent {
    std::string Bytes;
    uint8_t Channel() const { return static_cast<uint8_t>(Bytes[1]); }
    uint16_t Seq() const;
    std::string Data() const { return Bytes.substr(6); }
    // "ch1", "ch4", "ch5" or for channel 2 "fam/sub" in hex, e.g. "1/17".
    std::string Kind() const;
    // The SNAC body (after the 10-byte header).
    std::string Body() const { return Bytes.substr(16); }
};

std::vector<std::string> Kinds(const std::vector<TSent>& packets);

class ClientTest : public ::testing::Test {
protected:
    static constexpr uint32_t TestUIN = 1234567;

    ClientTest();
    ~ClientTest() override;

    // Waits for the client's next connection to listener.
    TRawConn Accept(TRawListener& listener);
    // The server writes bytes holding `packets` packets and waits until the
    // client has framed them all.
    void ServerSends(TRawConn& conn, const std::string& bytes, int packets = 1);
    // Takes everything the client sent since the last call.
    std::vector<TSent> TakeSent();
    std::vector<std::string> TakeEvents();

    // Login to the point where the main server may send its set-up: the
    // exchange with the login server, the redirection to MainServer with
    // Cookie, and the cookie hello. Leaves MainConn connected.
    void ReachMainServer(uint32_t status = 0);
    // The rest of the set-up, ending with SNAC(9,3): logged in.
    void CompleteLogin(uint32_t status = 0);
    // The login reply a login server sends: TLV 1, TLV 5 address, TLV 6 cookie.
    std::string RedirectPacket(const std::string& address) const;

    const std::string Cookie = Hex("C0 01 C0 DE 00 FF 10 20");

    TManualClock Clock;
    TEventLoop Loop{&Clock};
    TRawListener LoginServer;
    TRawListener MainServer;
    std::optional<TRawConn> LoginConn;
    std::optional<TRawConn> MainConn;
    std::unique_ptr<TICQClient> Client;

    // Every packet sent (in order) and every event, e.g. "OnError 6 Bad
    // password", "OnConnectionFailed", "OnLogin", "OnUserOffline 42".
    std::vector<TSent> Sent;
    std::vector<std::string> Events;
    int Framed = 0; // packets the client received

    // When set, the client is destroyed inside the first event whose record
    // starts with this text (packet dumps record "dump in" / "dump out").
    std::string DestroyOn;

private:
    void Record(const std::string& event);
};

} // namespace zorvel::test
