// SPDX-License-Identifier: MIT
#include "zorvel/protocol/RequestBuilders.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace zorvel {
namespace {

using test::Hex;
using test::ToHex;

// Shows just the Len bytes a builder claims to have written, so filler left beyond them stays out
// of the comparison and a packet of the wrong length fails it.
std::string Built(const TPacketBuf& Buf) {
    return ToHex(Buf.Data, Buf.Len);
}

// A reused buffer: stale bytes and a stale overflow that BeginFLAP must clear.
TPacketBuf Dirty() {
    TPacketBuf b;
    // Many expected packets are full of zeros, so a zeroed buffer would hide a byte the builder
    // counted but did not write. With 0xCC it shows up as CC in the mismatch.
    std::memset(b.Data, 0xCC, sizeof b.Data);
    // A builder that kept this length instead of starting again from zero would give a packet that
    // matches no expected layout.
    b.Len = 1234;
    b.Overflow = true;
    return b;
}

uint32_t NetworkOrder(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t ip;
    std::memcpy(&ip, bytes, 4);
    return ip;
}

// Keeps the order given, which matters because the list tests refer to lines by index and expect
// them on the wire in the same order.
TStringList Lines(std::initializer_list<const char*> lines) {
    TStringList l;
    for (const char* s : lines) l.Add(s);
    return l;
}

// --- Layouts ------------------------------------------------------------------

using TBuild = std::function<void(TPacketBuf&, uint16_t&)>;

// One builder call and the packet it must give. A builder that takes just the buffer and the
// counter is stored directly; the others are wrapped in a lambda that fixes their remaining
// arguments. TBuild returns nothing, so the index returned by the list builders is dropped here.
struct LayoutCase {
    // Also becomes the suffix of the test's name, so it has to be unique in its suite and made of
    // letters, digits and underscores, as GoogleTest requires.
    const char* Name;
    // The counter before the call. It must appear in bytes 2 and 3 of the packet, high byte first:
    // 0x1234 gives 12 34.
    uint16_t Seq;
    TBuild Build;
    // The wider gaps only mark field boundaries for the reader. The test passes the text through
    // Hex and ToHex, so spacing has no effect on the comparison.
    std::string Hex; // the whole packet, FLAP header included
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.Name;
}

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

// Runs each case on a freshly dirtied buffer and checks three results together: the exact bytes, a
// cleared Overflow, and a counter moved on by one.
TEST_P(LayoutTest, WritesExactBytes) {
    TPacketBuf b = Dirty();
    // The builder advances the counter through a reference and the parameter is const, so the test
    // works on a copy and still has the starting value to compare with.
    uint16_t seq = GetParam().Seq;
    GetParam().Build(b, seq);
    EXPECT_EQ(Built(b), ToHex(Hex(GetParam().Hex)));
    EXPECT_FALSE(b.Overflow);
    // Seq + 1 is computed as an int. The cast brings it back to 16 bits, so a case starting at
    // 0xFFFF would expect 0 and not 65536.
    EXPECT_EQ(seq, static_cast<uint16_t>(GetParam().Seq + 1));
}

// The text is 51 bytes long, which is the 00 33 written before it in both login layouts. It is
// held as hex so that it can be joined into those expected strings.
const std::string IdTextHex =
    ToHex(std::string("ICQ Inc. - Product of ICQ (TM).2001b.5.15.1.3634.85"));

// Each packet opens with 2A, a channel byte, the sequence number and a length, high byte first,
// that leaves out these six bytes. LoginRequest has 00 7A, or 122: 4 bytes, then TLVs of 6, 7, 55,
// five times 6, 8 and twice 6. Its "abc" goes out as 92 44 E2, not as 61 62 63. NewUINRequest
// counts a closing zero in the password length (03 00 61 62 00), while an empty password is just
// 00 00, so that packet is three bytes shorter: 0x40 against 0x43.
INSTANTIATE_TEST_SUITE_P(
    Builders, LayoutTest,
    testing::Values(
        LayoutCase{"KeepAlive", 0x1234, BuildKeepAlive, "2A 05 12 34 00 00"},
        LayoutCase{"SignOff", 0x0009, BuildSignOff, "2A 04 00 09 00 00"},
        LayoutCase{"EmptyHello", 0x0009, BuildEmptyHello, "2A 01 00 09 00 00"},
        LayoutCase{"Hello", 0x0001, BuildHello, "2A 01 00 01 00 04 00 00 00 01"},
        LayoutCase{"ServerListRequest", 0, BuildServerListRequest,
                   "2A 02 00 00 00 0A  00 13 00 04 00 00 00 01 00 04"},
        LayoutCase{"LoginRequest", 0x0102,
                   [](TPacketBuf& b, uint16_t& s) { BuildLoginRequest(b, 42, "abc", s); },
                   "2A 01 01 02 00 7A  00 00 00 01  00 01 00 02 34 32  00 02 00 03 92 44 E2"
                   "  00 03 00 33 " +
                       IdTextHex +
                       "  00 16 00 02 01 0A  00 17 00 02 00 05  00 18 00 02 00 0F"
                       "  00 19 00 02 00 01  00 1A 00 02 0E 32  00 14 00 04 00 00 00 55"
                       "  00 0F 00 02 65 6E  00 0E 00 02 75 73"},
        LayoutCase{"ChallengeRequest", 0x0102,
                   [](TPacketBuf& b, uint16_t& s) { BuildChallengeRequest(b, 42, s); },
                   "2A 02 01 02 00 18  00 17 00 06 00 00 00 00 00 00"
                   "  00 01 00 02 34 32  00 4B 00 00  00 5A 00 00"},
        LayoutCase{"MD5LoginRequest", 0x0103,
                   [](TPacketBuf& b, uint16_t& s) {
                       // Sixteen different values in rising order, so a byte dropped, repeated or
                       // moved shows at once.
                       const uint8_t hash[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                 8, 9, 10, 11, 12, 13, 14, 15};
                       // The call passes no length for the hash. The expected TLV 0x25 states 00
                       // 10, so the builder must take exactly 16 bytes from the array.
                       BuildMD5LoginRequest(b, 42, hash, s);
                   },
                   "2A 02 01 03 00 96  00 17 00 02 00 00 00 00 00 00  00 01 00 02 34 32"
                   "  00 25 00 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  00 4C 00 00"
                   "  00 03 00 33 " +
                       IdTextHex +
                       "  00 16 00 02 01 0A  00 17 00 02 00 05  00 18 00 02 00 0F"
                       "  00 19 00 02 00 01  00 1A 00 02 0E 32  00 14 00 04 00 00 00 55"
                       "  00 0F 00 02 65 6E  00 0E 00 02 75 73  00 4A 00 01 01"},
        LayoutCase{"CookieHello", 0x00FF,
                   [](TPacketBuf& b, uint16_t& s) { BuildCookieHello(b, Hex("01 00 FE"), s); },
                   "2A 01 00 FF 00 0B  00 00 00 01  00 06 00 03 01 00 FE"},
        LayoutCase{"FamilyVersions", 0, BuildFamilyVersions,
                   "2A 02 00 00 00 32  00 01 00 17 00 00 00 00 00 00"
                   "  00 01 00 03  00 13 00 02  00 02 00 01  00 03 00 01  00 15 00 01"
                   "  00 04 00 01  00 06 00 01  00 09 00 01  00 0A 00 01  00 0B 00 01"},
        LayoutCase{"RateInfoRequest", 0, BuildRateInfoRequest,
                   "2A 02 00 00 00 0A  00 01 00 06 00 00 00 00 00 00"},
        LayoutCase{
            "RateAck", 0, BuildRateAck,
            "2A 02 00 00 00 14  00 01 00 08 00 00 00 00 00 00  00 01 00 02 00 03 00 04 00 05"},
        LayoutCase{"SetICBMParams", 0, BuildSetICBMParams,
                   "2A 02 00 00 00 1A  00 04 00 02 00 00 00 00 00 00"
                   "  00 00 00 00 00 03 1F 40 03 E7 03 E7 00 00 00 00"},
        LayoutCase{"SelfInfoRequest", 0, BuildSelfInfoRequest,
                   "2A 02 00 00 00 0A  00 01 00 0E 00 00 00 00 00 00"},
        LayoutCase{"LocationRightsRequest", 0, BuildLocationRightsRequest,
                   "2A 02 00 00 00 0A  00 02 00 02 00 00 00 00 00 00"},
        LayoutCase{"BuddyRightsRequest", 0, BuildBuddyRightsRequest,
                   "2A 02 00 00 00 0A  00 03 00 02 00 00 00 00 00 00"},
        LayoutCase{"ICBMParamsRequest", 0, BuildICBMParamsRequest,
                   "2A 02 00 00 00 0A  00 04 00 04 00 00 00 00 00 00"},
        LayoutCase{"PrivacyRightsRequest", 0, BuildPrivacyRightsRequest,
                   "2A 02 00 00 00 0A  00 09 00 02 00 00 00 00 00 00"},
        LayoutCase{"SetCapabilities", 0, BuildSetCapabilities,
                   "2A 02 00 00 00 4E  00 02 00 04 00 00 00 00 00 00  00 05 00 40"
                   "  09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00"
                   "  97 B1 27 51 24 3C 43 34 AD 22 D6 AB F7 3F 14 92"
                   "  2E 7A 64 75 FA DF 4D C8 88 6F EA 35 95 FD B6 DF"
                   "  09 46 13 44 4C 7F 11 D1 82 22 44 45 53 54 00 00"},
        LayoutCase{"ClientReady", 0, BuildClientReady,
                   "2A 02 00 00 00 5A  00 01 00 02 00 00 00 00 00 00"
                   "  00 01 00 03 01 10 04 7B  00 13 00 02 01 10 04 7B  00 02 00 01 01 01 04 7B"
                   "  00 03 00 01 01 10 04 7B  00 15 00 01 01 10 04 7B  00 04 00 01 01 10 04 7B"
                   "  00 06 00 01 01 10 04 7B  00 09 00 01 01 10 04 7B  00 0A 00 01 01 10 04 7B"
                   "  00 0B 00 01 01 10 04 7B"},
        LayoutCase{"AddContact", 0, [](TPacketBuf& b, uint16_t& s) { BuildAddContact(b, "42", s); },
                   "2A 02 00 00 00 0D  00 03 00 04 00 00 00 00 00 00  02 34 32"},
        LayoutCase{"VisibleListEmpty", 0,
                   [](TPacketBuf& b, uint16_t& s) { BuildVisibleList(b, TStringList{}, s); },
                   "2A 02 00 00 00 0A  00 09 00 05 00 00 00 00 00 00"},
        LayoutCase{"InvisibleList", 0,
                   [](TPacketBuf& b, uint16_t& s) {
                       // Each line goes out behind a one-byte length: "42" as 02 34 32 and "7" as
                       // 01 37. With the 10-byte SNAC header that makes 15, the 00 0F in the
                       // packet.
                       BuildInvisibleList(b, Lines({"42", "7"}), s);
                   },
                   "2A 02 00 00 00 0F  00 09 00 07 00 00 00 00 00 00  02 34 32  01 37"},
        LayoutCase{"SetStatusDirect", 0,
                   [](TPacketBuf& b, uint16_t& s) {
                       // The port is widened to four bytes, so 3000 is 00 00 0B B8. The proxy type
                       // sets the single byte after it: 04 for P_NONE here, 02 for P_SOCKS5 in the
                       // next case. The zero address and port of that next case come from its own
                       // arguments, not from the proxy type.
                       BuildSetStatus(b, 0x00010020, NetworkOrder(192, 168, 0, 1), 3000, P_NONE,
                                      0x11223344, s);
                   },
                   "2A 02 00 00 00 41  00 01 00 1E 00 00 00 00 00 00"
                   "  00 06 00 04 00 01 00 20  00 08 00 02 00 00  00 0C 00 25"
                   "  C0 A8 00 01  00 00 0B B8  04  00 08  11 22 33 44  00 00 00 50"
                   "  00 00 00 03  00 00 00 00 00 00 00 00 00 00 00 00  00 00"},
        LayoutCase{"SetStatusProxy", 0,
                   [](TPacketBuf& b, uint16_t& s) { BuildSetStatus(b, 0, 0, 0, P_SOCKS5, 0, s); },
                   "2A 02 00 00 00 41  00 01 00 1E 00 00 00 00 00 00"
                   "  00 06 00 04 00 00 00 00  00 08 00 02 00 00  00 0C 00 25"
                   "  00 00 00 00  00 00 00 00  02  00 08  00 00 00 00  00 00 00 50"
                   "  00 00 00 03  00 00 00 00 00 00 00 00 00 00 00 00  00 00"},
        LayoutCase{
            "SendMessageHi", 7,
            [](TPacketBuf& b, uint16_t& s) { BuildSendMessage(b, 0, 0x01020304, 42, "hi", s); },
            "2A 02 00 07 00 2E  00 04 00 06 00 00 00 00 00 00  00 00 00 00 01 02 03 04"
            "  00 01  02 34 32"
            "  00 02 00 0F 05 01 00 01 01 01 01 00 06 00 00 00 00 68 69  00 06 00 00"},
        // Asking the server to confirm adds the empty TLV 3 before TLV 6.
        LayoutCase{"SendMessageAskingAck", 7,
                   [](TPacketBuf& b, uint16_t& s) {
                       // The 0x11 goes into the request id at the end of the SNAC header, and the
                       // flag adds four bytes, so the length grows from 0x2E to 0x32.
                       // SendMessageHi leaves both arguments out and gets a zero id and no TLV 3.
                       BuildSendMessage(b, 0, 0x01020304, 42, "hi", s, 0x11, true);
                   },
                   "2A 02 00 07 00 32  00 04 00 06 00 00 00 00 00 11  00 00 00 00 01 02 03 04"
                   "  00 01  02 34 32"
                   "  00 02 00 0F 05 01 00 01 01 01 01 00 06 00 00 00 00 68 69  00 03 00 00"
                   "  00 06 00 00"},
        LayoutCase{"AuthGrantedDropsReason", 0,
                   [](TPacketBuf& b, uint16_t& s) { BuildAuthResponse(b, 42, 1, "no", s); },
                   "2A 02 00 00 00 12  00 13 00 1A 00 00 00 00 00 00  02 34 32  01  00 00  00 00"},
        LayoutCase{"AuthDenied", 0,
                   [](TPacketBuf& b, uint16_t& s) { BuildAuthResponse(b, 42, 0, "no", s); },
                   "2A 02 00 00 00 14  00 13 00 1A 00 00 00 00 00 00  02 34 32  00  00 02 6E 6F"
                   "  00 00"},
        LayoutCase{"ListEditBegin", 3, BuildListEditBegin,
                   "2A 02 00 03 00 0A  00 13 00 11 00 00 00 00 00 00"},
        LayoutCase{"ListEditEnd", 4, BuildListEditEnd,
                   "2A 02 00 04 00 0A  00 13 00 12 00 00 00 00 00 00"},
        // A waiting contact: name, group 5, item 9, type 0, nick then the mark.
        LayoutCase{"AddListItemAwaiting", 0,
                   [](TPacketBuf& b, uint16_t& s) {
                       // The TLV block is preceded by its size, 00 0B: 7 bytes for the nickname
                       // "Bob" and 4 for the empty mark. The last argument, 0x00010008, is the
                       // request id in the SNAC header.
                       BuildAddListItem(b, {"42", 5, 9, ListItemContact, ContactItemTLVs("Bob", true)},
                                        s, 0x00010008);
                   },
                   "2A 02 00 00 00 21  00 13 00 08 00 00 00 01 00 08"
                   "  00 02 34 32  00 05  00 09  00 00  00 0B  01 31 00 03 42 6F 62  00 66 00 00"},
        LayoutCase{"UpdateListItemGroup", 0,
                   [](TPacketBuf& b, uint16_t& s) {
                       // A group's TLV 0xC8 lists its member ids, two bytes each with the high
                       // byte first and in the order given: 9 and 0x0102 become 00 09 01 02. The
                       // item id is 0 because the entry is the group itself.
                       BuildUpdateListItem(b, {"Friends", 5, 0, ListItemGroup, GroupItemTLVs({9, 0x0102})},
                                           s, 7);
                   },
                   "2A 02 00 00 00 23  00 13 00 09 00 00 00 00 00 07"
                   "  00 07 46 72 69 65 6E 64 73  00 05  00 00  00 01  00 08  00 C8 00 04 00 09 01 02"},
        LayoutCase{"DeleteListItemNoTLVs", 0,
                   [](TPacketBuf& b, uint16_t& s) {
                       // With no nickname and no mark there are no TLVs, but the size of the block
                       // is still written, as the closing 00 00. The omitted request id goes out
                       // as zero.
                       BuildDeleteListItem(b, {"42", 5, 9, ListItemContact, ContactItemTLVs("", false)}, s);
                   },
                   "2A 02 00 00 00 16  00 13 00 0A 00 00 00 00 00 00  00 02 34 32  00 05 00 09 00 00  00 00"},
        LayoutCase{"AuthRequest", 0,
                   [](TPacketBuf& b, uint16_t& s) { BuildAuthRequest(b, 42, "hi", s); },
                   "2A 02 00 00 00 13  00 13 00 18 00 00 00 00 00 00  02 34 32  00 02 68 69  00 00"},
        LayoutCase{"NewUINRequest", 0,
                   [](TPacketBuf& b, uint16_t& s) { BuildNewUINRequest(b, "ab", s); },
                   "2A 02 00 00 00 43  00 17 00 04 00 00 00 00 00 00  00 01 00 35"
                   "  00 00 00 00  28 00 03 00  00 00 00 00 00 00 00 00  9E 27 00 00 9E 27 00 00"
                   "  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  03 00 61 62 00"
                   "  9E 27 00 00  00 00  03 02"},
        LayoutCase{"NewUINRequestEmptyPassword", 0,
                   [](TPacketBuf& b, uint16_t& s) { BuildNewUINRequest(b, "", s); },
                   "2A 02 00 00 00 40  00 17 00 04 00 00 00 00 00 00  00 01 00 32"
                   "  00 00 00 00  28 00 03 00  00 00 00 00 00 00 00 00  9E 27 00 00 9E 27 00 00"
                   "  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  00 00"
                   "  9E 27 00 00  00 00  03 02"}),
    [](const testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.Name); });

// The offline-message request that ends the login (MetaSeq 2, so the
// request id marks it), then the deletion that follows the last message.
TEST(MetaRequestTest, FirstCarriesRequestIdAndBothAdvanceMetaSeq) {
    TPacketBuf b = Dirty();
    // Two separate counters, both advanced by the call. seq goes into the packet header high byte
    // first (01 00), while metaSeq goes inside the TLV low byte first (02 00).
    uint16_t seq = 0x0100, metaSeq = 2;
    // Null data with size 0 sends the bare meta header. Its inner length, 08 00, counts the UIN,
    // the command and metaSeq (4 + 2 + 2); the TLV length 0A adds the two bytes of that length
    // field itself.
    BuildMetaRequest(b, 42, MetaOfflineMsgsRequest, metaSeq, nullptr, 0, seq);
    EXPECT_EQ(Built(b), ToHex(Hex("2A 02 01 00 00 18  00 15 00 02 00 00 00 01 00 02"
                                  "  00 01 00 0A  08 00 2A 00 00 00 3C 00 02 00")));
    // The packet carries the value from before the call, 2, and the caller is left with the next
    // one to use.
    EXPECT_EQ(metaSeq, 3);

    // The same buffer is used again without being cleared, so the builder has to start the packet
    // over. The deletion carries a zero request id, unlike the request before it, and takes the
    // next value of both counters.
    BuildDeleteOfflineMsgs(b, 42, metaSeq, seq);
    EXPECT_EQ(Built(b), ToHex(Hex("2A 02 01 01 00 18  00 15 00 02 00 00 00 00 00 00"
                                  "  00 01 00 0A  08 00 2A 00 00 00 3E 00 03 00")));
    EXPECT_FALSE(b.Overflow);
    EXPECT_EQ(metaSeq, 4);
    EXPECT_EQ(seq, 0x0102);
}

TEST(MetaRequestTest, DataFollowsTheHeaderAndCountsInItsLength) {
    TPacketBuf b = Dirty();
    // The largest metaSeq: it is sent as FF FF and the counter then wraps to 0.
    uint16_t seq = 0, metaSeq = 0xFFFF;
    const uint8_t data[3] = {0xD0, 0x07, 0x99};
    // Three bytes of data raise all three nested lengths by three compared with a bare request:
    // the packet from 0x18 to 0x1B, the TLV from 0x0A to 0x0D and the inner length from 8 to 0x0B.
    // The data itself is copied unchanged after metaSeq.
    BuildMetaRequest(b, 0x01020304, 0x07D0, metaSeq, data, sizeof data, seq);
    EXPECT_EQ(Built(b), ToHex(Hex("2A 02 00 00 00 1B  00 15 00 02 00 00 00 00 00 00"
                                  "  00 01 00 0D  0B 00 04 03 02 01 D0 07 FF FF  D0 07 99")));
    EXPECT_EQ(metaSeq, 0);
}

TEST(MetaRequestTest, UserInfoRequestCarriesSubcommandAndTargetLittleEndian) {
    TPacketBuf b = Dirty();
    uint16_t seq = 0, metaSeq = 5;
    // After the 8-byte meta header come the subcommand, BA 04, and the target, 0D 0C 0B 0A, which
    // makes an inner length of 0x0E. The first UIN is the sender's and belongs to that header.
    BuildUserInfoRequest(b, 42, DirRequestShortInfo, 0x0A0B0C0D, metaSeq, seq);
    EXPECT_EQ(Built(b), ToHex(Hex("2A 02 00 00 00 1E  00 15 00 02 00 00 00 00 00 00"
                                  "  00 01 00 10  0E 00 2A 00 00 00 D0 07 05 00  BA 04 0D 0C 0B 0A")));
    EXPECT_EQ(metaSeq, 6);
}

// --- Sequence counter ---------------------------------------------------------

struct SeqCase {
    const char* Name;
    TBuild Build;
};

// Holds no expected bytes, so a builder can be listed here with whatever short arguments it
// accepts. The test looks only at the packet header and the counter.
class CounterTest : public testing::TestWithParam<SeqCase> {};

TEST_P(CounterTest, WrapsFrom65535ToZeroAndWritesFFFF) {
    TPacketBuf b = Dirty();
    // The last 16-bit value: it has to be sent as it is, and the counter must then become 0.
    uint16_t seq = 0xFFFF;
    GetParam().Build(b, seq);
    EXPECT_EQ(seq, 0);
    // Stops the case if the header is incomplete. The checks below would otherwise read filler as
    // header fields, and the subtraction of the header size could wrap around.
    ASSERT_GE(b.Len, FLAPHeadSize);
    // Four bytes print as "2A 02 FF FF"; skipping six characters drops the first two bytes and
    // leaves the sequence number.
    EXPECT_EQ(ToHex(b.Data, 4).substr(6), "FF FF");
    // The length field covers exactly what follows the header.
    EXPECT_EQ(b.Data[4] << 8 | b.Data[5], b.Len - FLAPHeadSize);
    EXPECT_FALSE(b.Overflow);
}

INSTANTIATE_TEST_SUITE_P(
    AllBuilders, CounterTest,
    testing::Values(
        SeqCase{"Hello", BuildHello},
        SeqCase{"LoginRequest",
                [](TPacketBuf& b, uint16_t& s) { BuildLoginRequest(b, 42, "abc", s); }},
        SeqCase{"CookieHello", [](TPacketBuf& b, uint16_t& s) { BuildCookieHello(b, "c", s); }},
        SeqCase{"EmptyHello", BuildEmptyHello}, SeqCase{"SignOff", BuildSignOff},
        SeqCase{"KeepAlive", BuildKeepAlive}, SeqCase{"FamilyVersions", BuildFamilyVersions},
        SeqCase{"RateInfoRequest", BuildRateInfoRequest}, SeqCase{"RateAck", BuildRateAck},
        SeqCase{"SetICBMParams", BuildSetICBMParams},
        SeqCase{"SelfInfoRequest", BuildSelfInfoRequest},
        SeqCase{"LocationRightsRequest", BuildLocationRightsRequest},
        SeqCase{"BuddyRightsRequest", BuildBuddyRightsRequest},
        SeqCase{"ICBMParamsRequest", BuildICBMParamsRequest},
        SeqCase{"PrivacyRightsRequest", BuildPrivacyRightsRequest},
        SeqCase{"SetCapabilities", BuildSetCapabilities}, SeqCase{"ClientReady", BuildClientReady},
        SeqCase{"AddContact", [](TPacketBuf& b, uint16_t& s) { BuildAddContact(b, "42", s); }},
        SeqCase{"VisibleList",
                [](TPacketBuf& b, uint16_t& s) { BuildVisibleList(b, Lines({"1"}), s); }},
        SeqCase{"InvisibleList",
                [](TPacketBuf& b, uint16_t& s) { BuildInvisibleList(b, Lines({"1"}), s); }},
        SeqCase{"SetStatus",
                [](TPacketBuf& b, uint16_t& s) { BuildSetStatus(b, 0, 0, 0, P_NONE, 0, s); }},
        SeqCase{"MetaRequest",
                [](TPacketBuf& b, uint16_t& s) {
                    // The meta counter is a second reference the builder advances. A local is
                    // enough, since this test follows only the packet counter.
                    uint16_t m = 2;
                    BuildMetaRequest(b, 42, MetaOfflineMsgsRequest, m, nullptr, 0, s);
                }},
        SeqCase{"DeleteOfflineMsgs",
                [](TPacketBuf& b, uint16_t& s) {
                    uint16_t m = 5;
                    BuildDeleteOfflineMsgs(b, 42, m, s);
                }},
        SeqCase{"ServerListRequest", BuildServerListRequest},
        SeqCase{"SendMessage",
                [](TPacketBuf& b, uint16_t& s) { BuildSendMessage(b, 0, 1, 42, "hi", s); }},
        SeqCase{"AuthResponse",
                [](TPacketBuf& b, uint16_t& s) { BuildAuthResponse(b, 42, 0, "", s); }},
        SeqCase{"NewUINRequest",
                [](TPacketBuf& b, uint16_t& s) { BuildNewUINRequest(b, "p", s); }}),
    [](const testing::TestParamInfo<SeqCase>& i) { return std::string(i.param.Name); });

// --- Packets that do not fit ----------------------------------------------------

// FLAP 6, SNAC 10, cookies 8, channel 2, "42" 3, TLV(2) header 4, message
// block 13 + n, empty TLV(6) 4: 50 + n bytes for a text of n bytes.
constexpr size_t LongestMessageTo42 = PacketDataSize - 50;

TEST(OverflowTest, MessageFillingTheBufferExactlyIsBuilt) {
    TPacketBuf b = Dirty();
    uint16_t seq = 0;
    // A text of 8,142 bytes brings the packet to exactly 8,192, the largest size that must still
    // be accepted.
    BuildSendMessage(b, 0, 0, 42, std::string(LongestMessageTo42, 'x'), seq);
    EXPECT_FALSE(b.Overflow);
    EXPECT_EQ(b.Len, PacketDataSize);
    // Offset 29 is 6 + 10 + 8 + 2 + 3, the start of TLV 2. Its length covers the text and the 13
    // bytes of block around it.
    EXPECT_EQ(ToHex(b.Data + 29, 4), "00 02 1F DB"); // 13 + 8142 = 0x1FDB
    // The last x, then the whole empty TLV 6: the part after the text must fit as well, not just
    // the text.
    EXPECT_EQ(ToHex(b.Data + PacketDataSize - 5, 5), "78 00 06 00 00");
}

TEST(OverflowTest, MessageOneByteTooLongIsRefused) {
    // One byte too many, a text as long as the whole buffer, and one longer than a 16-bit length
    // can state. Cut to 16 bits, 70000 would become 4464 and seem to fit, so the size has to be
    // judged before it is narrowed.
    for (size_t n : {LongestMessageTo42 + 1, PacketDataSize, size_t{70000}}) {
        TPacketBuf b = Dirty();
        uint16_t seq = 0;
        BuildSendMessage(b, 0, 0, 42, std::string(n, 'x'), seq);
        EXPECT_TRUE(b.Overflow) << n;
        EXPECT_LE(b.Len, PacketDataSize);
        // A refused packet still uses up a sequence number. The caller must look at Overflow,
        // since the counter moves the same way in both cases.
        EXPECT_EQ(seq, 1);
    }
}

TEST(OverflowTest, OtherLongInputIsRefused) {
    // As long as the whole buffer, so no packet that adds even one header byte can hold it.
    const std::string huge(PacketDataSize, '7');
    // The contact case differs from the others: 256 characters would fit in the buffer, but a
    // one-byte length would turn 256 into 0. The lambdas hold huge by reference, so they must not
    // outlive this test.
    const std::vector<std::pair<const char*, TBuild>> cases = {
        {"cookie", [&](TPacketBuf& b, uint16_t& s) { BuildCookieHello(b, huge, s); }},
        {"reason", [&](TPacketBuf& b, uint16_t& s) { BuildAuthResponse(b, 42, 0, huge, s); }},
        {"new UIN password", [&](TPacketBuf& b, uint16_t& s) { BuildNewUINRequest(b, huge, s); }},
        {"list item name", [&](TPacketBuf& b, uint16_t& s) { BuildAddListItem(b, {huge, 1, 1, 0, ""}, s); }},
        {"list item TLVs", [&](TPacketBuf& b, uint16_t& s) { BuildUpdateListItem(b, {"1", 1, 1, 0, huge}, s); }},
        {"authorization reason", [&](TPacketBuf& b, uint16_t& s) { BuildAuthRequest(b, 42, huge, s); }},
        {"contact longer than a byte length",
         [](TPacketBuf& b, uint16_t& s) { BuildAddContact(b, std::string(256, '1'), s); }},
        {"meta data",
         [&](TPacketBuf& b, uint16_t& s) {
             uint16_t m = 0;
             BuildMetaRequest(b, 1, 0x07D0, m, huge.data(), huge.size(), s);
         }},
    };
    for (const auto& [what, build] : cases) {
        TPacketBuf b = Dirty();
        uint16_t seq = 0;
        build(b, seq);
        EXPECT_TRUE(b.Overflow) << what;
        EXPECT_LE(b.Len, PacketDataSize) << what;
    }
}

// Edits keep what they do not change: a nickname replaced leaves the mark
// and unknown TLVs in their order; a TLV running past the end goes.
TEST(ListTLVsTest, WithoutTLVKeepsTheOthersInOrder) {
    // The block is the nickname TLV, then the empty mark, then the extra bytes passed in, here a
    // TLV 0x0137 with one byte of data.
    const std::string block = ContactItemTLVs("Bob", true, Hex("01 37 00 01 41"));
    EXPECT_EQ(ToHex(WithoutTLV(block, ListTLVNick)), "00 66 00 00 01 37 00 01 41");
    EXPECT_EQ(ToHex(WithoutTLV(block, ListTLVAwaitingAuth)), "01 31 00 03 42 6F 62 01 37 00 01 41");
    // The last TLV claims 9 bytes where only 1 is left. It is dropped even though the type asked
    // for, 0x0131, is not in the block; the complete TLV before it stays.
    EXPECT_EQ(ToHex(WithoutTLV(Hex("00 66 00 00 01 37 00 09 41"), 0x0131)), "00 66 00 00");
    EXPECT_EQ(WithoutTLV("", ListTLVNick), "");
    // A group with no members still gets its TLV, with length zero.
    EXPECT_EQ(ToHex(GroupItemTLVs({})), "00 C8 00 00");
}

// Beyond the 16 bytes the table hides, a byte would travel in the clear.
TEST(OverflowTest, LoginRefusesPasswordLongerThanTheTable) {
    TPacketBuf b = Dirty();
    uint16_t seq = 0;
    // The first 16 characters are what the table can cover; "SECRET" is exactly the excess, so
    // finding it in the packet means it went out unhidden.
    const std::string password = "0123456789abcdefSECRET";
    BuildLoginRequest(b, 42, password, seq);
    EXPECT_TRUE(b.Overflow);
    // Built with an explicit length because the packet contains zero bytes, which would end a C
    // string early and cut the search short.
    const std::string packet(reinterpret_cast<const char*>(b.Data), b.Len);
    EXPECT_EQ(packet.find("SECRET"), std::string::npos);

    // Exactly 16 characters is still accepted. This call also reuses the buffer of the refused
    // packet, so Overflow has to be cleared again.
    const std::string longest = "0123456789abcdef";
    BuildLoginRequest(b, 42, longest, seq);
    EXPECT_FALSE(b.Overflow);
    EXPECT_EQ(longest, "0123456789abcdef"); // hidden on a copy
}

// --- Privacy lists across packets ---------------------------------------------

// Reads one list packet back: checks its framing and appends its lines.
void ReadListPacket(const TPacketBuf& b, uint16_t SubType, std::vector<std::string>& Out) {
    // An ASSERT here leaves only this helper, not the calling test, so after a failure the caller
    // goes on with whatever lines Out has received.
    ASSERT_FALSE(b.Overflow);
    ASSERT_GE(b.Len, FLAPHeadSize + SNACHeadSize);
    ASSERT_LE(b.Len, PacketDataSize);
    EXPECT_EQ(b.Data[4] << 8 | b.Data[5], b.Len - FLAPHeadSize);
    // Any SubType other than 5 is taken to be 7, so a third list type would need its own branch.
    EXPECT_EQ(ToHex(b.Data + 6, 4), SubType == 5 ? "00 09 00 05" : "00 09 00 07");
    size_t pos = FLAPHeadSize + SNACHeadSize;
    while (pos < b.Len) {
        size_t n = b.Data[pos];
        // Checked before the line is read: a length byte pointing past Len would otherwise pull
        // filler into Out.
        ASSERT_LE(pos + 1 + n, b.Len);
        Out.emplace_back(reinterpret_cast<const char*>(b.Data + pos + 1), n);
        pos += 1 + n;
    }
}

// The parameter is the SNAC subtype, 5 for the visible list and 7 for the invisible one. It
// selects both the builder to call and the header to expect.
class ListSplitTest : public testing::TestWithParam<uint16_t> {};

TEST_P(ListSplitTest, LongListGoesOutInSeveralPacketsWithEveryLine) {
    const uint16_t subType = GetParam();
    TStringList list;
    // The step keeps all lines different, so a lost, repeated or swapped line is noticed. The last
    // is 115830081, still 9 digits, and each line therefore takes 10 bytes with its length.
    for (int i = 0; i < 2000; ++i) list.Add(std::to_string(100000000 + i * 7919)); // 9 digits
    std::vector<std::string> got;
    TPacketBuf b = Dirty();
    uint16_t seq = 500;
    int next = 0, packets = 0;
    do {
        int first = next;
        // The builder starts at index first and returns the index of the first line it has not
        // dealt with, which is where the next call starts. The buffer is shared, so each packet
        // must be read back before the next call overwrites it.
        next = subType == 5 ? BuildVisibleList(b, list, seq, first)
                            : BuildInvisibleList(b, list, seq, first);
        // A call that made no progress would repeat the same packet, so the test ends here instead
        // of looping.
        ASSERT_GT(next, first);
        ReadListPacket(b, subType, got);
        ++packets;
        // Each packet but the last is full: the next line would not have fit.
        if (next < list.Count()) {
            // The first packet holds 817 lines: 16 + 8170 = 8186 bytes, and 10 more would pass
            // 8192.
            EXPECT_GT(b.Len + 10u, PacketDataSize);
        }
    } while (next < list.Count() && packets < 100);
    // 8,176 bytes of lines per packet, 10 per line: 817 lines, 817, then 366.
    EXPECT_EQ(packets, 3);
    EXPECT_EQ(seq, 503);
    EXPECT_EQ(next, 2000);
    // Must be an ASSERT, because the loop below indexes got by the expected count.
    ASSERT_EQ(got.size(), 2000u);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(got[size_t(i)], list[i]);
}

INSTANTIATE_TEST_SUITE_P(VisibleAndInvisible, ListSplitTest, testing::Values(5, 7));

TEST(ListTest, ShortListFitsOneCallAndReturnsTheCount) {
    TPacketBuf b = Dirty();
    uint16_t seq = 0;
    TStringList list = Lines({"1", "22", "333"});
    EXPECT_EQ(BuildVisibleList(b, list, seq), 3);
    EXPECT_FALSE(b.Overflow);
    // Even with nothing left to send, the call builds a packet and takes a sequence number. That
    // is why the next one, the third call, carries 00 02.
    EXPECT_EQ(BuildVisibleList(b, list, seq, 3), 3); // past the end: the header alone
    EXPECT_EQ(b.Len, FLAPHeadSize + SNACHeadSize);
    // Starts at the second line, so "1" is left out: 3 bytes for "22" and 4 for "333" after the
    // 10-byte header give 00 11.
    EXPECT_EQ(BuildVisibleList(b, list, seq, 1), 3);
    EXPECT_EQ(Built(b), ToHex(Hex("2A 02 00 02 00 11  00 09 00 05 00 00 00 00 00 00"
                                  "  02 32 32  03 33 33 33")));
}

// A line no 1-byte length can carry is reported on its own packet and
// skipped; the lines around it still go out, and the loop ends.
TEST(ListTest, UnsendableLineIsRefusedAloneWithoutStallingTheLoop) {
    TStringList list = Lines({"1", "2"});
    list.Add(std::string(300, '9'));
    list.Add("3");
    std::vector<std::string> got;
    std::vector<int> refused;
    TPacketBuf b = Dirty();
    uint16_t seq = 0;
    // The call count caps the loop at ten rounds.
    int next = 0, calls = 0;
    do {
        int first = next;
        // Index 2 is the long line. The first call stops before it with "1" and "2", the second is
        // refused and returns 3, and the third sends "3" and returns 4.
        next = BuildInvisibleList(b, list, seq, first);
        ASSERT_GT(next, first);
        // A refused packet holds no lines to read back, and ReadListPacket would fail on its
        // Overflow. The starting index is recorded instead, which identifies the line at fault.
        if (b.Overflow) {
            refused.push_back(first);
        } else {
            ReadListPacket(b, 7, got);
        }
    } while (next < list.Count() && ++calls < 10);
    EXPECT_EQ(next, 4);
    EXPECT_EQ(refused, std::vector<int>{2});
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3"}));
}

} // namespace
} // namespace zorvel
