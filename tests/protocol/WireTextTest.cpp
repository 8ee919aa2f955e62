// SPDX-License-Identifier: MIT
// The forms a text takes on the wire, each way, in the default code page
// (Windows-1251) unless a case names another.
#include "zorvel/protocol/WireText.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "zorvel/platform/Charset.h"

namespace zorvel {
namespace {

using test::Hex;
using test::ToHex;

class WireTextTest : public ::testing::Test {
protected:
    void SetUp() override { SetDefaultCodePage("WINDOWS-1251"); }
    void TearDown() override { SetDefaultCodePage(""); }
};

TEST_F(WireTextTest, ReceivedByLabel) {
    struct Case {
        const char* Bytes;
        uint16_t Charset;
        const char* Page;
        const char* Want;
    } cases[] = {
        {"04 1F 04 40", 2, "", "Пр"},
        {"CF F0", 2, "", "\uCFF0"}, // the label wins, even over bytes of the code page
        {"CF F0", 0, "", "Пр"},
        {"CF F0", 3, "", "Пр"},
        {"CF F0", 0x1234, "", "Пр"},
        {"F0 D2", 0, "KOI8-R", "Пр"},
        {"D0 9F D1 80", 0, "", "Пр"},     // valid UTF-8 under any other label
        {"D0 9F D1 80", 3, "KOI8-R", "Пр"},
        {"D0 9F D1", 0, "", "РџС"}, // broken UTF-8: all of it the code page
        {"", 2, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeLabelled(Hex(c.Bytes), c.Charset, c.Page), c.Want)
            << c.Bytes << ' ' << c.Charset;
    }
}

TEST_F(WireTextTest, SentInTheFormTheTextNeeds) {
    struct Case {
        const char* Text;
        bool EightBit;
        uint16_t Charset;   // channel 1
        const char* Bytes;  // channel 1
        bool PeerUtf8;      // direct
        const char* Peer;   // direct, and unlabelled fields
    } cases[] = {
        {"ok", false, 0, "6F 6B", false, "6F 6B"},
        {"ok", true, 0, "6F 6B", false, "6F 6B"},
        {"Пр", false, 2, "04 1F 04 40", false, "CF F0"},
        {"Пр", true, 3, "CF F0", false, "CF F0"},
        {"é", true, 2, "00 E9", true, "C3 A9"},
        {"😀", true, 2, "D8 3D DE 00", true, "F0 9F 98 80"},
        // In Windows-1251 "ПЁ" is CF A8, which is also the UTF-8 of U+03E8.
        {"ПЁ", true, 2, "04 1F 04 01", true, "D0 9F D0 81"},
    };
    for (const Case& c : cases) {
        const TWireText wire = EncodeMessage(c.Text, c.EightBit);
        EXPECT_EQ(wire.Charset, c.Charset) << c.Text;
        EXPECT_EQ(ToHex(wire.Bytes), c.Bytes) << c.Text;
        EXPECT_EQ(DecodeLabelled(wire.Bytes, wire.Charset), c.Text) << c.Text;
        const TPeerText peer = EncodePeerText(c.Text);
        EXPECT_EQ(peer.Utf8, c.PeerUtf8) << c.Text;
        EXPECT_EQ(ToHex(peer.Bytes), c.Peer) << c.Text;
        EXPECT_EQ(ToHex(EncodeUnlabelled(c.Text)), c.Peer) << c.Text;
        EXPECT_EQ(DecodeUnlabelled(EncodeUnlabelled(c.Text)), c.Text) << c.Text;
    }
}

TEST_F(WireTextTest, ReceivedTextReducesMarkupAfterDecoding) {
    EXPECT_EQ(ReceivedText("<HTML>a&lt;b</HTML>", ""), "a<b");
    EXPECT_EQ(ReceivedText(Hex("3C 68 74 6D 6C 3E CF F0"), ""), "Пр");
    EXPECT_EQ(ReceivedText(Hex("D0 9F CF"), "", true), "П\uFFFD");
}

} // namespace
} // namespace zorvel
