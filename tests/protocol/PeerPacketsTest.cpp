// SPDX-License-Identifier: MIT
#include "zorvel/protocol/PeerPackets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "zorvel/platform/Random.h"

namespace zorvel {
namespace {

using test::Hex;
using test::ToHex;

// Compares the peer packet builders with exact byte layouts and checks the scrambling from both
// sides. Plain packets are compared as built, while scrambled ones first go through UnscramblePeer
// and are then compared from byte 5, since bytes 1 to 4 hold the check word. To test the refusals,
// a second implementation of the masking makes packets whose check offset, table index and check
// bytes are chosen by the test. In these helpers P points just past the leading type byte and N is
// the length without it.
std::string Body(const TPacketBuf& Buf) {
    return std::string(reinterpret_cast<const char*>(Buf.Data), Buf.Len);
}

uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t ip;
    std::memcpy(&ip, bytes, 4);
    return ip;
}

// --- Builders ---------------------------------------------------------------------

struct BuildCase {
    const char* Name;
    std::function<void(TPacketBuf&)> Build;
    // A std::string because the init cases join theirs from several pieces.
    std::string Hex;
};

void PrintTo(const BuildCase& c, std::ostream* os) {
    *os << c.Name;
}

class PeerBuilderTest : public testing::TestWithParam<BuildCase> {};

TEST_P(PeerBuilderTest, WritesExactBytes) {
    TPacketBuf b;
    // Filler, a stale Len and a set Overflow flag: a builder passes only if it restarts the buffer
    // itself and writes each byte it counts.
    std::memset(b.Data, 0xCC, sizeof b.Data);
    b.Len = 999;
    b.Overflow = true;
    GetParam().Build(b);
    EXPECT_FALSE(b.Overflow);
    EXPECT_EQ(ToHex(b.Data, b.Len), ToHex(Hex(GetParam().Hex)));
}

// The parts shared by both init cases, which differ only in the byte placed between them: 04 for
// P_NONE, 02 for P_SOCKS5. Ports and numbers are low byte first, as in E8 03 for 1000.
const std::string InitHead = "FF 08 00 2B 00 E8 03 00 00 00 00 B8 0B 00 00 D0 07 00 00 "
                             "01 02 03 04 0A 00 00 05 ";
const std::string InitTail = " B8 0B 00 00 11 22 33 44 50 00 00 00 03 00 00 00 00 00 00 00";

// The two confirm packets have the same length. The incoming one holds 1 at byte 9 and has 01 00
// 04 00 eight bytes earlier than the outgoing one, which holds 0 at byte 9.
INSTANTIATE_TEST_SUITE_P(
    Vectors, PeerBuilderTest,
    testing::Values(
        BuildCase{"InitDirect",
                  [](TPacketBuf& b) {
                      BuildPeerInit(b, 0x11223344, 1000, 2000, 3000, Address(1, 2, 3, 4),
                                    Address(10, 0, 0, 5), P_NONE);
                  },
                  InitHead + "04" + InitTail},
        BuildCase{"InitBehindProxy",
                  [](TPacketBuf& b) {
                      BuildPeerInit(b, 0x11223344, 1000, 2000, 3000, Address(1, 2, 3, 4),
                                    Address(10, 0, 0, 5), P_SOCKS5);
                  },
                  InitHead + "02" + InitTail},
        BuildCase{"Ack", [](TPacketBuf& b) { BuildPeerAck(b); }, "01 00 00 00"},
        BuildCase{"ConfirmIncoming", [](TPacketBuf& b) { BuildPeerConfirm(b, true); },
                  "03 0A 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 "
                  "01 00 04 00 00 00 00 00 00 00 00 00"},
        BuildCase{"ConfirmOutgoing", [](TPacketBuf& b) { BuildPeerConfirm(b, false); },
                  "03 0A 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                  "00 00 00 00 00 00 00 00 01 00 04 00"},
        BuildCase{"MsgHead", [](TPacketBuf& b) { BuildPeerMsgHead(b, 2030, 0x03E8, 0x1234); },
                  "02 00 00 00 00 EE 07 0E 00 34 12 00 00 00 00 00 00 00 00 00 00 00 00 "
                  "E8 03 00 00"},
        BuildCase{"FTInitReply", [](TPacketBuf& b) { BuildFTInitReply(b, 100, "2000"); },
                  "01 64 00 00 00 05 00 32 30 30 30 00"}));

// The scrambled builders, compared once unscrambled: all but the check word.
TEST(PeerScrambledBuilders, HoldTheirLayoutUnderTheScrambling) {
    struct {
        std::function<void(TPacketBuf&)> Build;
        std::string Clear;
    } cases[] = {
        {[](TPacketBuf& b) { BuildPeerMsgAck(b, 0xFFFE); },
         "02 00 00 00 00 DA 07 0E 00 FE FF 00 00 00 00 00 00 00 00 00 00 00 00 "
         "01 00 00 00 00 00 01 00 00 00 00 00 00 FF FF FF 00"},
        {[](TPacketBuf& b) { BuildPeerAutoReply(b, "", 0x03E8, 7); },
         "02 00 00 00 00 DA 07 0E 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "E8 03 00 00 00 00 00 00"},
        {[](TPacketBuf& b) { BuildPeerAutoReply(b, "away", 0x03E9, 8); },
         "02 00 00 00 00 DA 07 0E 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "E9 03 00 00 00 00 05 00 61 77 61 79 00"},
    };
    for (auto& c : cases) {
        TPacketBuf b;
        c.Build(b);
        const std::string clear = Hex(c.Clear);
        // Stops the test on a wrong length, because the comparison below relies on both sides
        // being equally long.
        ASSERT_EQ(b.Len, clear.size());
        EXPECT_EQ(b.Data[0], 0x02);
        ASSERT_TRUE(UnscramblePeer(b.Data, b.Len, PeerVersion));
        EXPECT_EQ(ToHex(b.Data + 5, b.Len - 5u), ToHex(clear.substr(5)));
    }
}

TEST(PeerScrambledBuilders, AwayReplyTooLongIsLeftOverflowing) {
    TPacketBuf b;
    // The text alone would fill the data area, leaving no room for the header. The builder reports
    // this only through Overflow, so callers must check it before sending.
    BuildPeerAutoReply(b, std::string(PacketDataSize, 'a'), 0x03E8, 1);
    EXPECT_TRUE(b.Overflow);
}

// --- Scrambling -------------------------------------------------------------------

// The masking as the protocol describes it, written out independently so that
// packets with a chosen check word can be made.
void MaskLikeAPeer(uint8_t* P, size_t N, uint32_t W, size_t First) {
    // The arithmetic wraps modulo 2^32 by design of the unsigned type. The masking is an XOR, so
    // applying it again with the same N and W restores the words.
    const uint32_t key = static_cast<uint32_t>(N) * 0x67657268u + W;
    for (size_t i = First; i < (N + 3) / 4; i += 4) {
        uint32_t word;
        // Copied through memcpy because P starts one byte into the packet and need not be aligned
        // for a 32-bit access.
        std::memcpy(&word, P + i, 4);
        word ^= static_cast<uint8_t>(PeerCheckText[i % 256]) + key;
        std::memcpy(P + i, &word, 4);
    }
}

// A body of version 8 scrambled with check offset M, table index X and the
// check bytes B1, B2 (the valid ones when given -1).
std::string ScrambledWith(std::string body, uint32_t M, uint32_t X, int B1 = -1, int B2 = -1) {
    auto* P = reinterpret_cast<uint8_t*>(body.data()) + 1;
    const size_t N = body.size() - 1;
    // M % N keeps the lookup inside the body even for offsets meant to be refused: with N = 39, an
    // M of 200 takes P[5].
    const uint32_t b1 = B1 >= 0 ? uint32_t(B1) : uint32_t(P[M % N] ^ 0xFF);
    const uint32_t b2 = B2 >= 0 ? uint32_t(B2) : uint32_t(uint8_t(PeerCheckText[X % 256]) ^ 0xFF);
    // Taken from the clear bytes, so it must be computed before the masking changes P[4] and P[6].
    const uint32_t k1 = uint32_t{P[4]} << 24 | uint32_t{P[6]} << 16 | uint32_t{P[4]} << 8 | P[6];
    const uint32_t W = (M << 24 | b1 << 16 | X << 8 | b2) ^ k1;
    MaskLikeAPeer(P, N, W, 0);
    // Stored last, since the masking also covers P[0] to P[3] and the check word has to travel
    // unmasked for the receiver to derive the key.
    std::memcpy(P, &W, 4);
    return body;
}

std::string Pattern(size_t len) {
    std::string s(len, '\0');
    // 37 is odd, so the bytes run through all 256 values before repeating. A len of at least 1 is
    // needed for the type byte set below.
    for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>(i * 37 + 11);
    s[0] = 0x02;
    return s;
}

// Takes its argument by value: unscrambling works in place, and the caller's packet must stay as
// it was.
bool Unscrambles(std::string s) {
    return UnscramblePeer(reinterpret_cast<uint8_t*>(s.data()), s.size(), PeerVersion);
}

TEST(PeerScrambling, RoundTripRestoresAllButTheCheckWord) {
    RandSeed(8);
    // 12 is the shortest length that can be scrambled: N is 11, and 10 is then the one offset that
    // is both at the minimum and below N. At 8190 the masked words reach past index 255, so the
    // table index wraps.
    for (size_t len : {12, 13, 40, 41, 100, 255, 256, 257, 1000, 8190}) {
        for (int draw = 0; draw < 50; ++draw) {
            const std::string clear = Pattern(len);
            std::string s = clear;
            auto* d = reinterpret_cast<uint8_t*>(s.data());
            ScramblePeer(d, len, PeerVersion);
            ASSERT_EQ(s[0], clear[0]) << len;
            ASSERT_TRUE(UnscramblePeer(d, len, PeerVersion)) << len << " draw " << draw;
            ASSERT_EQ(s.substr(5), clear.substr(5)) << len;
        }
    }
}

TEST(PeerScrambling, MasksOnlyTheFirstQuarter) {
    TPacketBuf clear;
    BuildPeerMsgHead(clear, PeerSubAck, 1, 0xFFFE);
    TPacketBuf b;
    BuildPeerMsgAck(b, 0xFFFE);
    // N = 39: the words at P[0], P[4] and P[8] are masked; P[12] on is clear.
    const std::string sent = Body(b);
    const std::string plain = Hex("02 00 00 00 00 DA 07 0E 00 FE FF 00 00 00 00 00 00 00 00 00 00 "
                                  "00 00 01 00 00 00 00 00 01 00 00 00 00 00 00 FF FF FF 00");
    // Byte 13 of the packet is P[12]. The limit is (39 + 3) / 4 = 10, so words start at 0, 4 and 8
    // and the masking ends with P[11].
    EXPECT_EQ(ToHex(sent.substr(13)), ToHex(plain.substr(13)));
    EXPECT_NE(ToHex(sent.substr(5, 8)), ToHex(plain.substr(5, 8)));
}

TEST(PeerScrambling, AgreesWithPacketsScrambledAsPeersDo) {
    const std::string clear = Pattern(300);
    // With N = 299 the masking ends at P[75], so offsets 10 and 11 fall in the masked part and 200
    // and 254 in the clear part. Index 219 is the last one whose table byte is checked.
    for (uint32_t M : {10u, 11u, 200u, 254u})
        for (uint32_t X : {0u, 155u, 219u})
            EXPECT_TRUE(Unscrambles(ScrambledWith(clear, M, X))) << M << "/" << X;
    // A table index at or above the bound switches the table check off.
    EXPECT_TRUE(Unscrambles(ScrambledWith(clear, 20, 220, -1, 0x5A)));
    EXPECT_TRUE(Unscrambles(ScrambledWith(clear, 20, 255, -1, 0x00)));
}

TEST(PeerScrambling, RefusesBadCheckWords) {
    const std::string clear = Pattern(40); // N = 39
    struct {
        const char* Why;
        std::string Packet;
    } cases[] = {
        {"offset below the minimum", ScrambledWith(clear, 9, 3)},
        {"offset at N", ScrambledWith(clear, 39, 3)},
        {"offset beyond N", ScrambledWith(clear, 200, 3)},
        {"wrong byte at the offset", ScrambledWith(clear, 30, 3, 0x00)},
        {"wrong table byte", ScrambledWith(clear, 30, 3, -1, 0x00)},
    };
    // The offset cases carry a matching check byte, taken at M % N, so for offset 9 only the range
    // check can refuse. In the wrong-byte case P[30] is 0x86, whose complement 0x79 would be the
    // valid value in place of 0x00.
    for (auto& c : cases) EXPECT_FALSE(Unscrambles(c.Packet)) << c.Why;

    // Changing the byte at the check offset of a packet we scrambled, in the
    // masked part and in the clear part alike.
    RandSeed(1);
    for (int draw = 0; draw < 200; ++draw) {
        std::string s = clear;
        auto* d = reinterpret_cast<uint8_t*>(s.data());
        ScramblePeer(d, s.size(), PeerVersion);
        // Unscrambled on a copy just to learn M; s must stay scrambled for the change below.
        std::string probe = s;
        UnscramblePeer(reinterpret_cast<uint8_t*>(probe.data()), probe.size(), PeerVersion);
        uint32_t W;
        std::memcpy(&W, probe.data() + 1, 4);
        const auto* P = reinterpret_cast<const uint8_t*>(probe.data()) + 1;
        // Undoes the packing in ScrambledWith: XOR with the key from the unmasked P[4] and P[6],
        // then take the top byte.
        const uint32_t M =
            (W ^ (uint32_t{P[4]} << 24 | uint32_t{P[6]} << 16 | uint32_t{P[4]} << 8 | P[6])) >> 24;
        // The 1 skips the type byte. Flipping a bit under an XOR mask flips the same bit in the
        // clear text, and as M is at least 10, neither the check word nor P[4] and P[6] are
        // touched.
        s[1 + M] ^= 0x40;
        EXPECT_FALSE(Unscrambles(s)) << "M " << M;
    }
}

TEST(PeerScrambling, ShortPartsNeverPass) {
    // At 11 bytes N is 10, and no offset can be at least 10 and still below N.
    for (size_t len = 0; len <= 11; ++len) {
        std::string s(len, '\x02');
        EXPECT_FALSE(Unscrambles(s)) << len;
        std::string t = s;
        ScramblePeer(reinterpret_cast<uint8_t*>(t.data()), t.size(), PeerVersion);
        EXPECT_EQ(t, s) << "no room for a check offset: left as it is";
    }
}

} // namespace
} // namespace zorvel
