// SPDX-License-Identifier: MIT
#include "zorvel/protocol/Conversions.h"

#include <cstring>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "zorvel/platform/Charset.h"
#include "zorvel/platform/MessageBox.h"

namespace zorvel {
namespace {

using test::Hex;
using test::ToHex;

// The range is that of a signed 64-bit number. INT64_MIN is the edge case: its magnitude does not
// fit the type, so it cannot simply be negated before its digits are taken.
TEST(Conversions, NumToStr) {
    EXPECT_EQ(NumToStr(0), "0");
    EXPECT_EQ(NumToStr(4294967295), "4294967295");
    EXPECT_EQ(NumToStr(-7), "-7");
    EXPECT_EQ(NumToStr(INT64_MIN), "-9223372036854775808");
}

// Leading spaces are skipped but a tab is not; then come a sign, a hex mark ($, x or 0x) and
// digits up to the first character that is not one. So "1fz" is 1, since without a mark f ends the
// number, and a mark or sign with no digits after it is 0. The wrapping cases are 2^64 + 1 and
// 2^64 + 2, which leave 1 and 2.
TEST(Conversions, StrToNum) {
    struct {
        const char* S;
        int64_t Want;
    } cases[] = {
        {"  42", 42},
        {"-7", -7},
        {"+7", 7},
        {"$1F", 31},
        {"0x1f", 31},
        {"0X1F", 31},
        {"x1f", 31},
        {"X1F", 31},
        {"-$10", -16},
        {"12 34", 12},
        {"", 0},
        {"123abc", 123},
        {"abc", 0},
        {"0", 0},
        {"0x", 0},
        {"$", 0},
        {"-", 0},
        {"\t5", 0},
        {"007", 7},
        {"1fz", 1},
        {"4000000000", 4000000000},
        {"0xFFFFFFFF", 0xFFFFFFFF},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        // Too large for 64 bits: wraps modulo 2^64 rather than trapping.
        {"18446744073709551617", 1},
        {"$10000000000000002", 2},
    };
    // The quotes make leading spaces and tabs visible in a failure.
    for (const auto& c : cases) EXPECT_EQ(StrToNum(c.S), c.Want) << '"' << c.S << '"';
    // Far beyond 64 bits must still give a value without undefined behaviour.
    StrToNum(std::string(5000, '9'));
    StrToNum("-" + std::string(5000, 'f'));
}

TEST(Conversions, HexToNum) {
    EXPECT_EQ(HexToNum("e9"), 233);
    EXPECT_EQ(HexToNum("00"), 0);
    EXPECT_EQ(HexToNum(""), 0);
    EXPECT_EQ(HexToNum("7fffffff"), 0x7fffffff);
    // Eight digits fill 32 bits, which are read as signed, so the top bit makes this negative.
    EXPECT_EQ(HexToNum("ffffffff"), -1);
    HexToNum(std::string(100, 'f')); // longer than meant: wraps, no UB
}

TEST(Conversions, HidePassword) {
    // The string is changed in place by xor with a fixed table: 61 62 63 with F3 26 81 gives 92 44
    // E2.
    std::string p = "abc";
    HidePassword(p);
    EXPECT_EQ(ToHex(p), "92 44 E2");

    // All 16 bytes of the table, then bytes beyond it left alone.
    std::string zeros(18, '\0');
    // Zero bytes come out as the table itself. The last two lie past its 16 entries, so the table
    // must not start over or be read beyond its end.
    HidePassword(zeros);
    EXPECT_EQ(ToHex(zeros), "F3 26 81 C4 39 86 DB 92 71 A3 B9 E6 53 7A 95 7C 00 00");

    std::string empty;
    HidePassword(empty);
    EXPECT_EQ(empty, "");
}

TEST(Conversions, Swap) {
    EXPECT_EQ(Swap16(0x1234), 0x3412);
    EXPECT_EQ(Swap32(0x12345678), 0x78563412u);
    // With the top bit set, a shift that carried the sign along would spoil the other bytes.
    EXPECT_EQ(Swap32(0xFF000001), 0x010000FFu);
}

// Text without the exact marker comes back as it was. In the rest, a run is handled only when the
// next backslash or brace ends it, so a last run without one is lost. The space after a control
// word such as \f0 goes with the word, but after \par it stays in the text. An escape takes two
// hex digits, and what follows them in the run is kept.
TEST(Conversions, RTFToText) {
    struct {
        const char* Name;
        std::string In, Want;
    } cases[] = {
        {"empty", "", ""},
        {"plain", "Hello there", "Hello there"},
        {"otherCase", "{\\RTF1\\ansi Hello\\par}", "{\\RTF1\\ansi Hello\\par}"},
        {"shorterThanMarker", "{\\rtf", "{\\rtf"},
        {"paragraph", "{\\rtf1\\ansi Hello\\par}", "Hello\r\n"},
        {"fontTable", "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}\\f0 Hi\\par}", "Hi\r\n"},
        {"pardVanishes", "{\\rtf1\\pard\\f0 Hi}", "Hi"},
        // Escapes are bytes of the code page, Windows-1251 here: 0xE9 is й.
        {"escapeKeepsRest", "{\\rtf1\\f0 caf\\'e9s ok}", "caf\xD0\xB9s ok"},
        {"escapeTwoOnly", "{\\rtf1\\'e9}", "\xD0\xB9"},
        {"escapeTooShort", "{\\rtf1\\'e}", ""},
        {"parWithText", "{\\rtf1\\par Hello}", "\r\n Hello"},
        {"parGluedToText", "{\\rtf1\\par\r\nHello}", "\r\nHello"},
        {"controlWordsDropped", "{\\rtf1\\b\\i\\ul}", ""},
        {"lastRunNeverEmitted", "{\\rtf1\\f0 Hello", ""},
        {"delimiterRun", "{\\rtf1\\\\{}}}", ""},
        {"endsOnDelimiter", "{\\rtf1\\", ""},
    };
    // Both sides are compared in hex, so that a wrong line break or byte shows in the failure.
    for (const auto& c : cases) EXPECT_EQ(ToHex(RTFToText(c.In)), ToHex(c.Want)) << c.Name;
}

// A status is matched as a whole value and not bit by bit: 0x13 contains the bits of 0x11 and 0x01
// and is still DND. Some high bits are ignored, as in 0x00010001, but not all, as 0x00040001
// shows; what matches no status, such as 0x101, is Online.
TEST(Conversions, StatusToStr) {
    struct {
        uint32_t Code;
        const char* Want;
    } cases[] = {
        {0x00000000, "Online"},    {0x00000100, "Invisible"}, {0x00000001, "Away"},
        {0x00000005, "N/A"},       {0x00000011, "Occupied"},  {0x00000013, "DND"},
        {0x00000020, "FFC"},       {0x00010001, "Away"},      {0x00000101, "Online"},
        {0x20000100, "Invisible"}, {0x10030013, "DND"},       {0x00040001, "Online"},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusToStr(c.Code), c.Want) << std::hex << c.Code;
}

TEST(Conversions, ShowNoticeCaptionsMessage) {
    std::string caption, text;
    auto old = SetMessageBoxHook([&](const std::string& c, const std::string& t) {
        caption = c;
        text = t;
    });
    ShowNotice("Logged in");
    // The hook refers to the locals above, so the old one is put back before anything else.
    SetMessageBoxHook(old);
    EXPECT_EQ(caption, "Message");
    EXPECT_EQ(text, "Logged in");
}

// Tests run in the program's default code page, Windows-1251.
class Utf8Test : public testing::Test {
protected:
    // Stray bytes and rich text escapes are read through the default page, so the expected values
    // hold for this one only.
    void SetUp() override { SetDefaultCodePage("WINDOWS-1251"); }
    // One of the tests switches to WINDOWS-1252, which would otherwise remain for the tests that
    // follow.
    void TearDown() override { SetDefaultCodePage(""); }
};

// The result is UTF-8 as well: whole sequences pass unchanged, and only a byte that starts none is
// converted from the code page, as A9 becomes C2 A9.
TEST_F(Utf8Test, UTF8ToAnsi) {
    struct {
        const char* Name;
        const char* In;
        const char* Want;
    } cases[] = {
        {"ascii", "68 69 21", "68 69 21"},
        {"cyrillic", "D0 9F D1 80 D0 B8 D0 B2 D0 B5 D1 82", "D0 9F D1 80 D0 B8 D0 B2 D0 B5 D1 82"},
        {"eAcute", "C3 A9", "C3 A9"},
        {"emoji", "F0 9F 98 80", "F0 9F 98 80"},
        {"loneLeadAtEndDropped", "61 D0", "61"},
        // A stray byte is kept as the code page's character: © in Windows-1251.
        {"strayContinuationKept", "61 A9 62", "61 C2 A9 62"},
        {"threeByte", "E2 84 96 21", "E2 84 96 21"}, // numero sign
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ToHex(UTF8ToAnsi(Hex(c.In))), c.Want) << c.Name;
}

// The walk hands each sequence, as long as its lead byte says, to
// UTF8CharToAnsi without looking at the continuation bytes, and carries on
// after it; an odd sequence comes out as U+FFFD, never as broken UTF-8.
TEST_F(Utf8Test, SequenceLengthComesFromTheLeadByte) {
    // The lead bytes ask for 2, 3, 4, 5 and 6 bytes, and FF is taken as 6. D0 41 shows that a
    // plain letter is swallowed when the lead byte claims it.
    struct {
        const char* Seq;
    } cases[] = {
        {"D0 41"}, {"E2 84 96"},         {"F0 9F 98 80"}, {"F8 88 80 80 80"}, {"FC 84 80 80 80 80"},
        {"C0 80"}, {"FF 41 42 43 44 45"}};
    for (const auto& c : cases) {
        std::string seq = Hex(c.Seq);
        // The brackets show where the walk resumes: one byte too many would swallow the closing
        // one, and one too few would leave a rest before it.
        const std::string out = UTF8ToAnsi("<" + seq + ">");
        EXPECT_EQ(ToHex(out), ToHex("<" + UTF8CharToAnsi(seq) + ">")) << c.Seq;
        EXPECT_TRUE(IsValidUtf8(out)) << c.Seq;
        // One byte short, the sequence is still open at the end and dropped.
        EXPECT_EQ(UTF8ToAnsi("x" + seq.substr(0, seq.size() - 1)), "x") << c.Seq;
    }
    EXPECT_EQ(UTF8CharToAnsi(""), "");
}

TEST_F(Utf8Test, RichTextEscapesAreCodePageBytes) {
    EXPECT_EQ(RTFToText("{\\rtf1\\ansi \\'cf\\'f0\\'e8\\par}"), "При\r\n");
    // The same kind of escape now means another letter: E9 is é here and й in Windows-1251.
    SetDefaultCodePage("WINDOWS-1252");
    EXPECT_EQ(RTFToText("{\\rtf1\\ansi caf\\'e9\\par}"), "café\r\n");
}

// Only text that starts with an html tag, in either case and after optional white space, is
// converted; all else comes back untouched, entities included. Inside, a > within quotes does not
// end a tag. A number that is no character (0, a surrogate or one past 10FFFF) becomes U+FFFD,
// while an unknown or unfinished entity stays as written.
TEST(Markup, HTMLToText) {
    struct {
        const char* In;
        const char* Want;
    } cases[] = {
        {"<HTML><BODY>Hello</BODY></HTML>", "Hello"},
        {"  \r\n<html><body dir=\"ltr\">a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;</body></html>",
         "a <b> & \"c\" 'd'"},
        {"<HtMl>one<br>two<BR/>three<br />four</html>", "one\r\ntwo\r\nthree\r\nfour"},
        {"<html><font color=\"#000000\" title=\"a>b\">x</font></html>", "x"},
        {"<html>&#1055;&#x440;&#X438; &#128512;</html>", "При 😀"},
        {"<html>&#0; &#x110000; &#xD800;</html>", "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
        {"<html>&nbsp; &amp &#; &#xZ; a&b</html>", "&nbsp; &amp &#; &#xZ; a&b"},
        {"<html>open <b", "open <b"},           // a tag that never ends is text
        {"<html>", ""},
        {"a < b and <html> later", "a < b and <html> later"}, // not at the start
        {"3 <4 &amp; 5", "3 <4 &amp; 5"},                     // a bare '<': untouched
        {"<htm>x</htm>", "<htm>x</htm>"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HTMLToText(c.In), c.Want) << c.In;
}

// The tags are searched for as literal text, so an attribute, another case or the short form
// <text/> does not match. The first pair wins, a closing tag counts only after the opening one,
// and markup in between is returned as it stands. An empty name looks for <> and </>.
TEST(Conversions, XMLTagValue) {
    struct {
        const char* Name;
        const char* Doc;
        const char* Want;
    } cases[] = {
        {"text", "<sms><text>Hi</text></sms>", "Hi"},
        {"text", "<text></text>", ""},
        {"text", "<text/>", ""},
        {"text", "<source>x</source>", ""},
        {"text", "</text>Hi<text>", ""},
        {"text", "<text>Hi", ""},
        {"text", "Hi</text>", ""},
        {"text", "<Text>Hi</Text>", ""},
        {"text", "<text a=\"1\">Hi</text>", ""},
        {"text", "<text>a</text><text>b</text>", "a"},
        {"text", "<text><b>x</b></text>", "<b>x</b>"},
        {"", "<></>", ""},
        {"", "<>x</>", "x"},
        {"a", "<a></a", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(XMLTagValue(c.Name, c.Doc), c.Want) << c.Doc;
}

TEST(Conversions, IPToStrUsesMemoryOrder) {
    std::string bytes = Hex("C0 A8 00 01");
    uint32_t addr;
    // Copying the bytes gives the address the same memory order on any machine, where a number
    // written in the code would depend on the byte order. The two values below read the same
    // either way.
    std::memcpy(&addr, bytes.data(), 4);
    EXPECT_EQ(IPToStr(addr), "192.168.0.1");
    EXPECT_EQ(IPToStr(0), "0.0.0.0");
    EXPECT_EQ(IPToStr(0xFFFFFFFF), "255.255.255.255");
}

} // namespace
} // namespace zorvel
