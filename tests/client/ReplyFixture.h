// SPDX-License-Identifier: MIT
// A logged-in client on the test's main-server socket that records, as one
// line each, every event of the stored list, the authorization notices and
// the information-service replies, for tables of (packet, events, packets sent).
#pragma once

#include <string>
#include <vector>

#include "ClientFixture.h"

namespace zorvel {

// The state that no public operation reaches: the request look-up lists
// (which nothing in the client fills yet) and the information-service counter.
struct TICQClientProbe {
    static TStringList& InfoRequests(TICQClient& C) { return C.FInfoRequests; }
    static TStringList& ShortInfoRequests(TICQClient& C) { return C.FShortInfoRequests; }
    static uint16_t& MetaSeq(TICQClient& C) { return C.FMetaSeq; }
};

namespace test {

// Little-endian fields and the texts of the information service.
std::string Le16(uint16_t v);
std::string Le32(uint32_t v);
// Length word + 1 (little-endian), the bytes, a zero.
std::string ZText(const std::string& s);
// A length byte or a big-endian length word, then the bytes.
std::string BText(const std::string& s);
std::string WText(const std::string& s);

class ReplyTest : public ClientTest {
protected:
    ReplyTest();
    void SetUp() override;
    void TearDown() override;

    // The main server sends one SNAC; returns the events it raised.
    std::vector<std::string> Receive(uint16_t family, uint16_t subType, const std::string& body,
                                     uint16_t flags = 0);
    // Every packet sent since the last call, as "ch<channel> <data in hex>",
    // after checking that their sequence numbers run on without a gap.
    std::vector<std::string> TakeSentData();

    std::vector<std::string> Got;

private:
    uint16_t FLastSeq = 0;
};

} // namespace test
} // namespace zorvel
