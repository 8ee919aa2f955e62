// SPDX-License-Identifier: MIT
// The buffer that received packets are parsed from: whatever came before,
// every byte past the packet reads as zero, through every reader.
#include "zorvel/client/detail/ReceivedPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zorvel {
namespace {

using detail::TReceivedPacket;

// Readers started at a position past the data; each says whether all it
// took was zero.
struct TReaderCase {
    const char* Name;
    std::function<bool(TPacketBuf&)> ReadsZero;
};

bool AllZero(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == 0; });
}

const std::vector<TReaderCase>& PastTheData() {
    static const std::vector<TReaderCase> cases = {
        {"ReadBE 1", [](TPacketBuf& b) { return ReadBE(b, 1) == 0; }},
        {"ReadBE 2", [](TPacketBuf& b) { return ReadBE(b, 2) == 0; }},
        {"ReadBE 4", [](TPacketBuf& b) { return ReadBE(b, 4) == 0; }},
        {"ReadLE 4", [](TPacketBuf& b) { return ReadLE(b, 4) == 0; }},
        {"ReadText 300", [](TPacketBuf& b) { return AllZero(ReadText(b, 300)); }},
        {"ReadByteText", [](TPacketBuf& b) { return ReadByteText(b).empty(); }},
        {"ReadWordText", [](TPacketBuf& b) { return ReadWordText(b).empty(); }},
        {"ReadDWordText", [](TPacketBuf& b) { return ReadDWordText(b).empty(); }},
        {"ReadZText", [](TPacketBuf& b) { return ReadZText(b).empty(); }},
        {"ReadTLVText",
         [](TPacketBuf& b) {
             uint16_t type = 1;
             return ReadTLVText(b, type).empty() && type == 0;
         }},
        {"ReadSNACHeader",
         [](TPacketBuf& b) {
             TSNACHead h{1, 1, 1, 1};
             ReadSNACHeader(b, h);
             return h.Family == 0 && h.SubType == 0 && h.Flags == 0 && h.ReqID == 0;
         }},
    };
    return cases;
}

// Loads a packet of Len bytes of 0xFF after one that filled the whole area,
// and checks what every reader sees past it.
void CheckLength(uint16_t Len) {
    const std::vector<uint8_t> ones(PacketDataSize, 0xFF);
    { TReceivedPacket previous(ones.data(), PacketDataSize); }
    TReceivedPacket received(ones.data(), Len);
    TPacketBuf& buf = received.Buf();
    ASSERT_EQ(buf.Len, 0);
    ASSERT_TRUE(std::all_of(buf.Data, buf.Data + Len, [](uint8_t b) { return b == 0xFF; }))
        << "data of length " << Len;
    ASSERT_TRUE(std::all_of(buf.Data + Len, buf.Data + PacketDataSize,
                            [](uint8_t b) { return b == 0; }))
        << "past the data of length " << Len;

    // Positions a handler can reach by skipping: just past the data, around
    // ReadLimit, and the last byte of the area.
    const uint32_t probes[] = {Len,           Len + 1u,      Len + 7u, ReadLimit - 1u,
                               ReadLimit + 0u, ReadLimit + 1u, 8150,     PacketDataSize - 1};
    for (uint32_t pos : probes) {
        if (pos < Len || pos >= PacketDataSize) continue;
        for (const TReaderCase& reader : PastTheData()) {
            buf.Len = static_cast<uint16_t>(pos);
            ASSERT_TRUE(reader.ReadsZero(buf)) << reader.Name << " at " << pos << ", length " << Len;
        }
    }
    // Lengths inside the data that reach past it: a text of 0xFFFF bytes
    // from the last two, a TLV number of 255 bytes from the last four.
    if (Len >= 2 && Len <= ReadLimit) {
        buf.Len = static_cast<uint16_t>(Len - 2);
        std::string text = ReadWordText(buf);
        ASSERT_EQ(text.size(), size_t{ReadLimit} + 1 - Len) << "length " << Len;
        ASSERT_TRUE(AllZero(text)) << "word text from length " << Len;
    }
    if (Len >= 4 && Len <= ReadLimit + 4) {
        buf.Len = static_cast<uint16_t>(Len - 4);
        uint16_t type = 0;
        ASSERT_EQ(ReadTLVNum(buf, type), 0u) << "wide number from length " << Len;
    }
}

TEST(ReceivedPacketTest, PastTheDataReadsZeroForEveryLength) {
    for (uint32_t len = 0; len <= PacketDataSize; ++len) {
        CheckLength(static_cast<uint16_t>(len));
        if (HasFatalFailure()) return;
    }
}

// Lengths in any order: each packet clears what the one before left.
TEST(ReceivedPacketTest, AnySequenceOfLengthsLeavesZerosPastEachPacket) {
    std::mt19937 rng(11);
    const std::vector<uint8_t> ones(PacketDataSize, 0xFF);
    for (int i = 0; i < 2000; ++i) {
        uint16_t len = static_cast<uint16_t>(rng() % 3 == 0 ? rng() % 64 : rng() % 8193);
        TReceivedPacket received(ones.data(), len);
        const TPacketBuf& buf = received.Buf();
        ASSERT_TRUE(std::all_of(buf.Data + len, buf.Data + PacketDataSize,
                                [](uint8_t b) { return b == 0; }))
            << "packet " << i << " of length " << len;
    }
}

// A handler that runs a nested loop gets a second packet while it still
// reads the first: each has a buffer of its own, and both stay clean.
TEST(ReceivedPacketTest, NestedPacketsKeepTheirOwnBuffers) {
    const std::vector<uint8_t> a(100, 0x11), b(5000, 0x22), c(10, 0x33);
    TReceivedPacket outer(a.data(), 100);
    {
        TReceivedPacket inner(b.data(), 5000);
        EXPECT_NE(&inner.Buf(), &outer.Buf());
        EXPECT_EQ(inner.Buf().Data[4999], 0x22);
    }
    TReceivedPacket again(c.data(), 10);
    EXPECT_EQ(again.Buf().Data[9], 0x33);
    EXPECT_EQ(again.Buf().Data[10], 0);
    EXPECT_EQ(again.Buf().Data[4999], 0);
    EXPECT_EQ(outer.Buf().Data[99], 0x11);
    EXPECT_EQ(outer.Buf().Data[100], 0);
}

} // namespace
} // namespace zorvel
