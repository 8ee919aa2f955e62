// SPDX-License-Identifier: MIT
// A direct-connection control on a private loop with a manual clock, every
// event it raises recorded as one line, and peers played by the test over
// real sockets on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Proxies.h"
#include "TestSupport.h"
#include "zorvel/direct/DirectClient.h"
#include "zorvel/direct/DirectControl.h"

namespace zorvel::test {

std::string Le16(uint16_t v);
std::string Le32(uint32_t v);
std::string Be32(uint32_t v);
// A peer packet on the wire: the body's length, little-endian, then the body.
std::string Peer(const std::string& body);
// 127.0.0.1 in network order.
uint32_t Loopback();

// The fields of a peer's init, each one settable; the defaults pass every
// check of a control for OwnUIN that knows PeerUIN with PeerCookie.
struct TInit {
    uint16_t Version = 8;
    uint16_t Length = 43;
    uint32_t Dest;
    uint32_t Port1 = 4000;
    uint32_t Sender;
    uint8_t Type = 4;
    uint32_t Port2 = 4000;
    uint32_t Cookie;
    // The body, written out field by field here rather than by the builder.
    std::string Body() const;
};

class DirectTest : public testing::Test {
protected:
    static constexpr uint32_t OwnUIN = 2000;
    static constexpr uint32_t PeerUIN = 1000;
    static constexpr uint32_t PeerCookie = 0x0A0B0C0D;

    DirectTest();
    ~DirectTest() override;

    TInit ValidInit() const;
    // Records every event of c, each line starting with Name.
    void Attach(TDirectControl& c, const std::string& Name);
    // A connection from Conn to the control, accepted; null when it was not.
    TDirectClient* Accept(TRawConn& Conn);
    // An accepted connection whose peer passed the init checks.
    TDirectClient* AcceptVerified(TRawConn& Conn);
    // Hands bytes to the connection as if its socket had read them.
    static void Feed(TDirectClient* Client, const std::string& Bytes);
    std::vector<std::string> TakeEvents();

    TManualClock Clock;
    TEventLoop Loop{&Clock};
    std::unique_ptr<TDirectControl> Control;
    // "in <hex>", "out <hex>" (dumps, length prefix included), "packet <UIN>
    // <hex>", "error <text>", "ftinit <UIN> <count> <bytes> <speed> <nick>",
    // prefixed by the control's name and a blank when it has one.
    std::vector<std::string> Events;
};

} // namespace zorvel::test
