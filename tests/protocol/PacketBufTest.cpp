// SPDX-License-Identifier: MIT
#include "zorvel/protocol/PacketBuf.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace zorvel {
namespace {

using test::Hex;
using test::ToHex;

// Checks the append and read functions of the packet buffer byte by byte, mostly through tables of
// cases run by parameterised suites. A case carries a callable; the suite's test body prepares a
// buffer, runs the callable on it and compares the outcome with the bytes, text or position the
// case expects. Len serves as the write position for appends and as the read position for reads,
// so the tests set it directly to reach the edges of the data area. Buffers start out filled with
// known non-blank contents, which makes a stray write or a read too far show up in the comparison.
std::string Built(const TPacketBuf& Buf) {
    return ToHex(Buf.Data, Buf.Len);
}

// A buffer whose data area holds a recognisable pattern, as a reused buffer would.
TPacketBuf Dirty() {
    // The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats and
    // neighbouring bytes differ: 1, 8, 15 and so on, with byte 37 wrapping from 260 to 4. Leftover
    // bytes can't pass for zeros that an append was meant to write.
    TPacketBuf b;
    for (size_t i = 0; i < PacketDataSize; ++i) b.Data[i] = static_cast<uint8_t>(i * 7 + 1);
    b.Len = 0;
    b.Overflow = false;
    return b;
}

// --- Appends ------------------------------------------------------------------

struct AppendCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores, as GoogleTest requires.
    const char* Name;
    std::function<void(TPacketBuf&)> Build;
    const char* Hex;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const AppendCase& c, std::ostream* os) {
    *os << c.Name;
}

class AppendTest : public testing::TestWithParam<AppendCase> {};

TEST_P(AppendTest, WritesExactBytes) {
    TPacketBuf b = Dirty();
    GetParam().Build(b);
    // The expected text is parsed and rendered again, so both sides have the same hex format
    // however the table spaces its literals.
    EXPECT_EQ(Built(b), ToHex(Hex(GetParam().Hex)));
    EXPECT_FALSE(b.Overflow);
}

// 772 is 0x0304, so two bytes come out as 03 04 or 04 03 by byte order, and a width of one keeps
// just the low 04. A ZText writes its length low byte first and counts the closing zero, hence 03
// for "ab"; an empty one is a zero length with no terminator after it.
INSTANTIATE_TEST_SUITE_P(
    Fields, AppendTest,
    testing::Values(
        AppendCase{"BE2", [](TPacketBuf& b) { AppendBE(b, 772, 2); }, "03 04"},
        AppendCase{"LE2", [](TPacketBuf& b) { AppendLE(b, 772, 2); }, "04 03"},
        AppendCase{"BE1DropsHigh", [](TPacketBuf& b) { AppendBE(b, 772, 1); }, "04"},
        AppendCase{"BE4LE4",
                   [](TPacketBuf& b) {
                       AppendBE(b, 0x01020304, 4);
                       AppendLE(b, 0x01020304, 4);
                       // An odd width works as well: the three low bytes of the value, lowest
                       // first, with no fourth byte of padding.
                       AppendLE(b, 0xAABBCC, 3);
                   },
                   "01 02 03 04 04 03 02 01 CC BB AA"},
        AppendCase{"ZText", [](TPacketBuf& b) { AppendZText(b, "ab"); }, "03 00 61 62 00"},
        AppendCase{"ZTextEmpty", [](TPacketBuf& b) { AppendZText(b, ""); }, "00 00"},
        AppendCase{"UINText", [](TPacketBuf& b) { AppendUINText(b, 42); }, "02 34 32"},
        AppendCase{"UINTextTenDigits", [](TPacketBuf& b) { AppendUINText(b, 4000000000u); },
                   "0A 34 30 30 30 30 30 30 30 30 30"},
        AppendCase{"TextAndEmptyText",
                   [](TPacketBuf& b) {
                       AppendText(b, "");
                       // The explicit count of 3 keeps the embedded zero; built from the bare
                       // literal, the string would end after "a". The empty text and the null
                       // pointer with count 0 around it must add nothing.
                       AppendText(b, std::string("a\0b", 3));
                       AppendBytes(b, nullptr, 0);
                   },
                   "61 00 62"},
        AppendCase{"TLVNum", [](TPacketBuf& b) { AppendTLVNum(b, 0x0006, 4, 0x00000101); },
                   "00 06 00 04 00 00 01 01"},
        AppendCase{"TLVText", [](TPacketBuf& b) { AppendTLVText(b, 0x0001, "42"); },
                   "00 01 00 02 34 32"},
        AppendCase{"TLVBytes", [](TPacketBuf& b) { AppendTLVBytes(b, 0x0005, 2, "\x01\x02"); },
                   "00 05 00 02 01 02"},
        AppendCase{"FLAPOnly",
                   [](TPacketBuf& b) {
                       // 258 is 0x0102, so the sequence shows as 01 02, high byte first. With no
                       // content between the two calls the length stays 00 00.
                       uint16_t seq = 258;
                       BeginFLAP(b, 2, seq);
                       EndFLAP(b);
                   },
                   "2A 02 01 02 00 00"},
        AppendCase{"FLAPWithSNAC",
                   [](TPacketBuf& b) {
                       uint16_t seq = 0;
                       BeginFLAP(b, 2, seq);
                       AppendSNACHeader(b, 0x0004, 0x0006, 0x0000, 0x00010002);
                       // Has to come after the content, since it fills in the length from what was
                       // appended: the SNAC header is 2 + 2 + 2 + 4 = 10 bytes, giving 00 0A
                       // without the six bytes of the FLAP header.
                       EndFLAP(b);
                   },
                   "2A 02 00 00 00 0A 00 04 00 06 00 00 00 01 00 02"},
        // The length written ahead of content whose size is known afterwards.
        AppendCase{"LengthAhead",
                   [](TPacketBuf& b) {
                       b.Len += 2;
                       AppendLE(b, 0xAABB, 2);
                       AppendText(b, "xyz");
                       // Len is 2 + 2 + 3 = 7 here. It goes back to 0 so that the append lands in
                       // the reserved bytes, which receive 7 - 2 = 5, and is then restored;
                       // otherwise the buffer would end after the two length bytes.
                       uint16_t total = b.Len;
                       b.Len = 0;
                       AppendLE(b, total - 2, 2);
                       b.Len = total;
                   },
                   "05 00 BB AA 78 79 7A"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(PacketBuf, ByteTextTakesLengthModulo256) {
    const std::string Bytes300(300, 'q');
    TPacketBuf b = Dirty();
    AppendByteText(b, Bytes300);
    ASSERT_EQ(b.Len, 301);
    // 300 - 256 = 44, or 0x2C. Only the count wraps; all 300 bytes of text still follow it, which
    // makes Len 301.
    EXPECT_EQ(b.Data[0], 0x2C);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data + 1), 300), Bytes300);
}

TEST(PacketBuf, BeginFLAPCountsAndWraps) {
    TPacketBuf b = Dirty();
    uint16_t seq = 258;
    BeginFLAP(b, 2, seq);
    EXPECT_EQ(Built(b), "2A 02 01 02 00 00");
    EXPECT_EQ(seq, 259);

    // The second header replaces the first, as BeginFLAP starts again at the front of the buffer.
    // The caller's counter is 16 bits wide and advances after its value is written, so FF FF goes
    // out and 0 comes next.
    seq = 65535;
    BeginFLAP(b, 1, seq);
    EXPECT_EQ(Built(b), "2A 01 FF FF 00 00");
    EXPECT_EQ(seq, 0);
}

// --- Capacity -------------------------------------------------------------------

struct OverflowCase {
    const char* Name;
    size_t Free; // bytes left before the append
    std::function<void(TPacketBuf&)> Append;
};

void PrintTo(const OverflowCase& c, std::ostream* os) {
    *os << c.Name;
}

// Runs one append on a buffer that has too little room left for it.
class OverflowTest : public testing::TestWithParam<OverflowCase> {};

// An append that does not fit must leave no trace in the data area: not even
// the type of a TLV, the length byte of a text or the first bytes of a number.
TEST_P(OverflowTest, WritesNothingAndFlags) {
    TPacketBuf b = Dirty();
    // The copy is taken before the append, so the final comparison covers the whole data area,
    // including the bytes ahead of Len.
    TPacketBuf before = b;
    b.Len = static_cast<uint16_t>(PacketDataSize - GetParam().Free);
    uint16_t len = b.Len;
    GetParam().Append(b);
    EXPECT_TRUE(b.Overflow);
    EXPECT_EQ(b.Len, len);
    EXPECT_EQ(std::memcmp(b.Data, before.Data, PacketDataSize), 0);
}

// Except in the last case, Free is one byte less than the append needs: "abc" as a ZText takes 2 +
// 3 + 1 = 6 bytes and gets 5, and a four-byte TLV number takes 4 + 4 = 8 and gets 7. In the last
// case 70000 cut to 16 bits would be 4464, which would seem to fit, so the room must be judged by
// the full size.
INSTANTIATE_TEST_SUITE_P(
    Appends, OverflowTest,
    testing::Values(
        OverflowCase{"BE4", 3, [](TPacketBuf& b) { AppendBE(b, 0x01020304, 4); }},
        OverflowCase{"LE2", 1, [](TPacketBuf& b) { AppendLE(b, 0x0102, 2); }},
        OverflowCase{"BE1Full", 0, [](TPacketBuf& b) { AppendBE(b, 1, 1); }},
        OverflowCase{"Text", 4, [](TPacketBuf& b) { AppendText(b, "hello"); }},
        OverflowCase{"Bytes", 2, [](TPacketBuf& b) { AppendBytes(b, "abc", 3); }},
        OverflowCase{"ByteText", 3, [](TPacketBuf& b) { AppendByteText(b, "abc"); }},
        OverflowCase{"UINText", 2, [](TPacketBuf& b) { AppendUINText(b, 42); }},
        OverflowCase{"ZText", 5, [](TPacketBuf& b) { AppendZText(b, "abc"); }},
        OverflowCase{"ZTextEmpty", 1, [](TPacketBuf& b) { AppendZText(b, ""); }},
        OverflowCase{"TLVNum", 7, [](TPacketBuf& b) { AppendTLVNum(b, 1, 4, 5); }},
        OverflowCase{"TLVText", 6, [](TPacketBuf& b) { AppendTLVText(b, 1, "abc"); }},
        OverflowCase{"TLVBytes", 4, [](TPacketBuf& b) { AppendTLVBytes(b, 1, 1, "x"); }},
        OverflowCase{"SNACHeader", 9, [](TPacketBuf& b) { AppendSNACHeader(b, 1, 2, 3, 4); }},
        OverflowCase{"TextLongerThanBuffer", 8192,
                     [](TPacketBuf& b) { AppendText(b, std::string(8193, 'x')); }},
        OverflowCase{"TLVTextLongerThanField", 8192,
                     [](TPacketBuf& b) { AppendTLVText(b, 1, std::string(70000, 'x')); }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(PacketBuf, AppendThatFitsExactlyFillsTheArea) {
    TPacketBuf b = Dirty();
    // Two length bytes, three letters and the closing zero make exactly 6. Len may equal
    // PacketDataSize, being the position one past the last byte.
    b.Len = PacketDataSize - 6;
    AppendZText(b, "abc");
    EXPECT_FALSE(b.Overflow);
    ASSERT_EQ(b.Len, PacketDataSize);
    EXPECT_EQ(ToHex(b.Data + PacketDataSize - 6, 6), "04 00 61 62 63 00");
}

TEST(PacketBuf, OverflowStaysUntilClearedAndLaterAppendsStillCount) {
    TPacketBuf b = Dirty();
    uint16_t seq = 0;
    BeginFLAP(b, 2, seq);
    // Can't fit behind the six header bytes. As a refused append leaves Len alone, the next one
    // lands directly after the header.
    AppendText(b, std::string(PacketDataSize, 'x'));
    ASSERT_TRUE(b.Overflow);
    AppendBE(b, 0x0102, 2); // fits, and does not hide the earlier loss
    EXPECT_TRUE(b.Overflow);
    EXPECT_EQ(Built(b), "2A 02 00 00 00 00 01 02");

    // Starting a packet clears the flag, so a caller must look at Overflow before it begins the
    // next one.
    BeginFLAP(b, 2, seq);
    EXPECT_FALSE(b.Overflow);
    // Set by hand because BeginFLAP has just cleared it, and ClearBuf must be seen to do so by
    // itself.
    b.Overflow = true;
    ClearBuf(b);
    EXPECT_FALSE(b.Overflow);
    EXPECT_EQ(b.Len, 0);
}

TEST(PacketBuf, AppendAfterSkippingBeyondTheAreaWritesNothing) {
    TPacketBuf b = Dirty();
    TPacketBuf before = b;
    // Len is already past the area, so free space computed as an unsigned PacketDataSize - Len
    // would wrap to a huge number and let the write through.
    b.Len = 60000;
    AppendBE(b, 1, 1);
    EXPECT_TRUE(b.Overflow);
    EXPECT_EQ(b.Len, 60000);
    EXPECT_EQ(std::memcmp(b.Data, before.Data, PacketDataSize), 0);
}

// --- Reads ------------------------------------------------------------------------

struct ReadCase {
    const char* Name;
    uint16_t At;       // read position; the bytes are placed there
    const char* Bytes; // hex
    // Returns text so that numbers, strings and type-value pairs can share one table.
    std::function<std::string(TPacketBuf&)> Read;
    std::string Want; // the result, rendered by Read
    // Where Len must stand afterwards, which shows how many bytes the read consumed or skipped.
    uint16_t WantLen;
};

std::string Num(uint32_t v) {
    return std::to_string(v);
}
// The quotes keep an empty result visible as '' in the table and in failure messages.
std::string Text(const std::string& s) {
    return "'" + s + "'";
}

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.Name;
}

class ReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, ResultAndPosition) {
    const ReadCase& c = GetParam();
    TPacketBuf b;
    // The filler is not zero, so a read that goes past the case's own bytes changes the result
    // instead of looking like an empty field.
    std::memset(b.Data, 0xEE, sizeof b.Data);
    std::string bytes = Hex(c.Bytes);
    // The copy is cut at the end of the data area for positions close to it. At must not exceed
    // PacketDataSize, or the subtraction would wrap.
    std::memcpy(b.Data + c.At, bytes.data(), std::min(bytes.size(), PacketDataSize - c.At));
    b.Len = c.At;
    EXPECT_EQ(c.Read(b), c.Want);
    EXPECT_EQ(b.Len, c.WantLen);
}

// Numbers can start at 8100 at the latest; from 8101 on they give 0 and leave Len where it is. A
// text takes a byte first and then stops once Len has passed 8100: from 8099 it gets two bytes and
// ends at 8101, from 8150 it gets one, and from 8192, the end of the area, none.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReadTest,
    testing::Values(
        ReadCase{"BE2", 0, "03 04", [](TPacketBuf& b) { return Num(ReadBE(b, 2)); }, "772", 2},
        ReadCase{"LE2", 0, "03 04", [](TPacketBuf& b) { return Num(ReadLE(b, 2)); }, "1027", 2},
        ReadCase{"BE4", 0, "01 02 03 04", [](TPacketBuf& b) { return Num(ReadBE(b, 4)); },
                 "16909060", 4},
        ReadCase{"LE4", 0, "04 03 02 01", [](TPacketBuf& b) { return Num(ReadLE(b, 4)); },
                 "16909060", 4},
        ReadCase{"Width0", 7, "FF", [](TPacketBuf& b) { return Num(ReadBE(b, 0) + ReadLE(b, 0)); },
                 "0", 7},
        ReadCase{"ZText", 0, "03 00 61 62 00", [](TPacketBuf& b) { return Text(ReadZText(b)); },
                 "'ab'", 5},
        ReadCase{"ZTextEmpty", 0, "00 00", [](TPacketBuf& b) { return Text(ReadZText(b)); }, "''",
                 2},
        ReadCase{"ByteText", 0, "02 68 69 21", [](TPacketBuf& b) { return Text(ReadByteText(b)); },
                 "'hi'", 3},
        ReadCase{"WordText", 0, "00 02 68 69", [](TPacketBuf& b) { return Text(ReadWordText(b)); },
                 "'hi'", 4},
        // Only the low 16 bits of the count of a DWord text are used.
        ReadCase{"DWordText", 0, "02 00 01 00 68 69",
                 [](TPacketBuf& b) { return Text(ReadDWordText(b)); }, "'hi'", 6},
        ReadCase{"TLVText", 0, "00 05 00 02 68 69",
                 [](TPacketBuf& b) {
                     uint16_t type = 0;
                     // A statement of its own, because the operands of + may be evaluated in
                     // either order and type must be filled in before it is rendered.
                     std::string s = ReadTLVText(b, type);
                     return Num(type) + Text(s);
                 },
                 "5'hi'", 6},
        ReadCase{"TLVNum", 0, "00 01 00 02 00 05",
                 [](TPacketBuf& b) {
                     uint16_t type = 0;
                     uint32_t v = ReadTLVNum(b, type);
                     return Num(type) + "=" + Num(v);
                 },
                 "1=5", 6},
        // A length of 0x0102 is a one-byte number (L modulo 256).
        ReadCase{"TLVNumLengthModulo", 0, "00 01 01 01 07 08",
                 [](TPacketBuf& b) {
                     uint16_t type = 0;
                     // The length bytes 01 01 make 257, which leaves 1 modulo 256: the value is
                     // the single byte 07 and reading ends at 4 + 1 = 5.
                     return Num(ReadTLVNum(b, type));
                 },
                 "7", 5},
        // Wider than 4 bytes: the value keeps its last four, and the whole
        // claimed width is stepped over.
        ReadCase{"TLVNumWide", 0, "00 01 00 06 01 02 03 04 05 06",
                 [](TPacketBuf& b) {
                     uint16_t type = 0;
                     // 03 04 05 06 is 50595078; the leading 01 02 are shifted out, and Len ends at
                     // 4 + 6 = 10.
                     return Num(ReadTLVNum(b, type));
                 },
                 "50595078", 10},
        ReadCase{"SNACHeader", 0, "00 04 00 07 80 01 00 00 00 2A",
                 [](TPacketBuf& b) {
                     TSNACHead h{};
                     ReadSNACHeader(b, h);
                     return Num(h.Family) + "," + Num(h.SubType) + "," + Num(h.Flags) + "," +
                            Num(h.ReqID);
                 },
                 "4,7,32769,42", 10},

        // The bounds of the readable range.
        ReadCase{"BEAt8100", 8100, "12 34", [](TPacketBuf& b) { return Num(ReadBE(b, 2)); }, "4660",
                 8102},
        ReadCase{"BEAt8101", 8101, "12 34", [](TPacketBuf& b) { return Num(ReadBE(b, 2)); }, "0",
                 8101},
        ReadCase{"LEAt8101", 8101, "12 34", [](TPacketBuf& b) { return Num(ReadLE(b, 2)); }, "0",
                 8101},
        ReadCase{"TextAt8099", 8099, "61 62 63 64 65",
                 [](TPacketBuf& b) { return Text(ReadText(b, 5)); }, "'ab'", 8101},
        ReadCase{"TextAt8150TakesOne", 8150, "61 62 63",
                 [](TPacketBuf& b) { return Text(ReadText(b, 3)); }, "'a'", 8151},
        ReadCase{"TextAt8191TakesOne", 8191, "61",
                 [](TPacketBuf& b) { return Text(ReadText(b, 3)); }, "'a'", 8192},
        ReadCase{"TextAt8192TakesNothing", 8192, "",
                 [](TPacketBuf& b) { return Text(ReadText(b, 3)); }, "''", 8192},
        ReadCase{"TextZeroCount", 10, "61", [](TPacketBuf& b) { return Text(ReadText(b, 0)); },
                 "''", 10},
        ReadCase{"TLVNumWideAtLimit", 8096, "00 01 00 FF",
                 [](TPacketBuf& b) {
                     // The TLV header ends exactly at 8100. The claimed 255 bytes are stepped over
                     // even though that puts Len beyond the data area.
                     uint16_t type = 0;
                     ReadTLVNum(b, type);
                     return Num(type);
                 },
                 "1", 8100 + 255},
        // A header begun just under the limit is stepped over whole.
        ReadCase{"SNACHeaderAt8100", 8100, "00 04",
                 [](TPacketBuf& b) {
                     // Family is read at 8100, which moves Len to 8102, so SubType yields 0 and
                     // not the filler. Len still advances by the full 10 bytes.
                     TSNACHead h{};
                     ReadSNACHeader(b, h);
                     return Num(h.Family) + "," + Num(h.SubType);
                 },
                 "4,0", 8110},
        // Past the limit a text takes its one byte, and the zero is still skipped.
        ReadCase{"ZTextAt8100", 8100, "05 00 61", [](TPacketBuf& b) { return Text(ReadZText(b)); },
                 "'a'", 8104}),
    [](const auto& info) { return std::string(info.param.Name); });

// A parser may skip anywhere up to 65535; nothing read from there may touch
// memory beyond the data area (ASan watches this), and the position must not
// wrap back into the packet.
TEST(PacketBuf, ReadsFarBeyondTheAreaYieldNothing) {
    TPacketBuf b = Dirty();
    // 8192 is the first position outside the area. From 65530 a ten-byte header would reach 65540,
    // which wraps to 4 in 16 bits.
    for (uint32_t at : {8192u, 9000u, 65530u, 65535u}) {
        b.Len = static_cast<uint16_t>(at);
        // Nonzero to begin with, as are the fields of h, so the zeros expected below must have
        // been stored by the reads.
        uint16_t type = 7;
        TSNACHead h{1, 1, 1, 1};
        EXPECT_EQ(ReadBE(b, 4), 0u);
        EXPECT_EQ(ReadLE(b, 4), 0u);
        EXPECT_EQ(ReadText(b, 100), "");
        EXPECT_EQ(ReadZText(b), "");
        EXPECT_EQ(ReadTLVText(b, type), "");
        EXPECT_EQ(ReadTLVNum(b, type), 0u);
        EXPECT_EQ(type, 0);
        EXPECT_EQ(b.Len, at);
        ReadSNACHeader(b, h);
        EXPECT_EQ(h.Family + h.SubType + h.Flags + h.ReqID, 0u);
        // Stepping over the header may move Len forward, so this checks only that it never goes
        // back; the exact check above has to come before the header read.
        EXPECT_GE(b.Len, at);
    }
}

} // namespace
} // namespace zorvel
