// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "zorvel/platform/Charset.h"
#include "zorvel/platform/MessageBox.h"
#include "zorvel/platform/Random.h"

using namespace zorvel;
using zorvel::test::Hex;
using zorvel::test::ToHex;

namespace {

// Every case starts from the default code page and leaves it behind.
class CharsetTest : public ::testing::Test {
protected:
    // The variable has to go first: an empty name makes SetDefaultCodePage look at ZORVEL_CHARSET,
    // so the other order would keep a page set from outside.
    void SetUp() override {
        unsetenv("ZORVEL_CHARSET");
        SetDefaultCodePage("");
    }
    // Needed because cases here leave the variable set and another page chosen. Both are state of
    // the whole process, so tests without this fixture would see them too.
    void TearDown() override {
        unsetenv("ZORVEL_CHARSET");
        SetDefaultCodePage("");
    }
};

// Inputs are written in hex so that broken bytes and NUL can stand in the table. A cut sequence
// that was good so far gives one U+FFFD (E2 82), while a byte that cannot start or continue a
// character is replaced alone: in ED A0 80 the A0 may not follow ED, so all three bytes are
// replaced one by one.
TEST(Utf8, ValidityAndRepair) {
    struct Case {
        const char* In;
        bool Valid;
        const char* Sane; // SanitizeUtf8; EF BF BD is U+FFFD
    } cases[] = {
        {"", true, ""},
        {"41 42 00", true, "41 42 00"},
        {"D0 9F D1 80", true, "D0 9F D1 80"},                 // Пр
        {"F0 9F 98 80 E4 BD A0", true, "F0 9F 98 80 E4 BD A0"}, // 😀 你
        {"A9", false, "EF BF BD"},                              // stray continuation byte
        {"41 C3", false, "41 EF BF BD"},                        // cut at the end
        {"C3 41", false, "EF BF BD 41"},                        // continuation missing
        {"E2 82", false, "EF BF BD"},                           // one replacement for a cut form
        {"C0 AF", false, "EF BF BD EF BF BD"},                  // overlong
        {"ED A0 80", false, "EF BF BD EF BF BD EF BF BD"},      // a surrogate
        {"F4 90 80 80", false, "EF BF BD EF BF BD EF BF BD EF BF BD"}, // past U+10FFFF
        {"CF F0 E8 E2 E5 F2", false, "EF BF BD EF BF BD EF BF BD EF BF BD EF BF BD EF BF BD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidUtf8(Hex(c.In)), c.Valid) << c.In;
        EXPECT_EQ(ToHex(SanitizeUtf8(Hex(c.In))), c.Sane) << c.In;
    }
    EXPECT_TRUE(IsAscii("plain text"));
    // 80 is the lowest byte outside ASCII, so this tests the bound itself.
    EXPECT_FALSE(IsAscii(Hex("41 80")));
}

TEST(Utf8, PrefixEndsOnACharacter) {
    // Characters end at bytes 1, 3 and 7. A limit of 2 would cut П and falls back to 1, limits 4
    // to 6 would cut the emoji and fall back to 3, and 8 is past the end and gives the whole 7.
    const std::string s = "a" "\xD0\x9F" "\xF0\x9F\x98\x80"; // a П 😀
    const size_t want[] = {0, 1, 1, 3, 3, 3, 3, 7, 7};
    for (size_t max = 0; max < std::size(want); ++max) EXPECT_EQ(Utf8Prefix(s, max), want[max]) << max;
}

// A pair joins as 0x10000 + (high - D800) * 0x400 + (low - DC00): D83D DE00 gives 0x10000 + 0xF400
// + 0x200 = U+1F600. A high surrogate without its low one is replaced alone and the next unit is
// read afresh, which is how the second of two highs still pairs. FF FE is kept as the character
// U+FFFE and not taken for a byte order mark.
TEST(Utf16, DecodesPairsAndReplacesWhatIsBroken) {
    struct Case {
        const char* In;
        const char* Out;
    } cases[] = {
        {"", ""},
        {"00 41 00 42", "41 42"},
        {"04 1F 04 40", "D0 9F D1 80"},              // Пр
        {"4F 60 59 7D", "E4 BD A0 E5 A5 BD"},        // 你好
        {"D8 3D DE 00", "F0 9F 98 80"},              // 😀 as a surrogate pair
        {"DB FF DF FF", "F4 8F BF BF"},              // U+10FFFF
        {"00 41 00", "41 EF BF BD"},                 // odd length
        {"D8 3D", "EF BF BD"},                       // high surrogate at the end
        {"D8 3D 00 41", "EF BF BD 41"},              // high surrogate before a plain unit
        {"DE 00 D8 3D", "EF BF BD EF BF BD"},        // low before high
        {"D8 3D D8 3D DE 00", "EF BF BD F0 9F 98 80"}, // two highs, the second pairs
        {"00 00 FF FE", "00 EF BF BE"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToHex(Utf16BEToUtf8(Hex(c.In))), c.Out) << c.In;
}

TEST(Utf16, EncodesAndRoundTrips) {
    struct Case {
        const char* Utf8;
        const char* Utf16;
    } cases[] = {
        {"", ""},
        {"41", "00 41"},
        {"D0 9F", "04 1F"},
        {"F0 9F 98 80 20 E4 BD A0", "D8 3D DE 00 00 20 4F 60"},
        {"C3", "FF FD"}, // broken UTF-8 goes as U+FFFD
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToHex(Utf8ToUtf16BE(Hex(c.Utf8))), c.Utf16) << c.Utf8;
        // The length is in bytes, not in 16-bit units: the emoji, the space and 你 make 4 + 2 + 2 =
        // 8. It must agree with the encoder for broken input too, where C3 counts as the 2 bytes
        // of U+FFFD.
        EXPECT_EQ(Utf16BELength(Hex(c.Utf8)), Hex(c.Utf16).size()) << c.Utf8;
    }
    // Every scalar value there and back.
    std::string all;
    // Goes one by one through the one- and two-byte forms, then in steps of 97 through the longer
    // ones. Surrogates are left out, as they are not characters and would come back as U+FFFD.
    for (char32_t cp = 1; cp <= 0x10FFFF; cp += cp < 0x800 ? 1 : 97)
        if (cp < 0xD800 || cp > 0xDFFF) AppendUtf8(all, cp);
    EXPECT_EQ(Utf16BEToUtf8(Utf8ToUtf16BE(all)), all);
}

TEST_F(CharsetTest, DefaultIsWindows1251) {
    EXPECT_EQ(DefaultCodePage(), "WINDOWS-1251");
    const std::string utf8 = "Привет";
    EXPECT_EQ(ToHex(Utf8ToCodePage(utf8)), "CF F0 E8 E2 E5 F2");
    EXPECT_EQ(CodePageToUtf8(Hex("CF F0 E8 E2 E5 F2")), utf8);
    // These two lie outside the unbroken run C0 to FF that holds А to я, so an offset alone would
    // not find them.
    EXPECT_EQ(ToHex(Utf8ToCodePage("Ё€")), "A8 88");
    // 0x98 is the one byte Windows-1251 leaves undefined.
    EXPECT_EQ(ToHex(CodePageToUtf8(Hex("41 98 E9"))), "41 EF BF BD D0 B9");
}

// One question mark stands for a whole character, not for each of its bytes: the four bytes of the
// emoji give a single 3F. A real question mark gives 3F as well, so only FitsCodePage can tell
// whether something was lost.
TEST_F(CharsetTest, FitsAndReplacement) {
    struct Case {
        const char* Text;
        bool Fits;
        const char* Bytes;
    } cases[] = {
        {"abc", true, "61 62 63"},
        {"Привет, как дела?", true, "CF F0 E8 E2 E5 F2 2C 20 EA E0 EA 20 E4 E5 EB E0 3F"},
        {"Grüße, café", false, "47 72 3F 3F 65 2C 20 63 61 66 3F"},
        {"😀 你好", false, "3F 20 3F 3F"},
        {"\xC3", false, "3F"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitsCodePage(c.Text), c.Fits) << c.Text;
        EXPECT_EQ(ToHex(Utf8ToCodePage(c.Text)), c.Bytes) << c.Text;
    }
}

// One byte through iconv, "" when the set leaves it undefined.
std::string IconvByte(const char* name, int b) {
    iconv_t cd = iconv_open("UTF-8", name);
    char in = static_cast<char>(b), out[8];
    // iconv moves the pointers and lowers the counts as it goes, so it needs variables of its own
    // to change; outLeft then tells how much of the buffer was not used.
    char* ip = &in;
    char* op = out;
    size_t inLeft = 1, outLeft = sizeof out;
    const bool ok = iconv(cd, &ip, &inLeft, &op, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    return ok ? std::string(out, sizeof out - outLeft) : std::string();
}

// The page's table against iconv's, byte by byte, both ways, for a few sets.
TEST_F(CharsetTest, TablesAgreeWithIconv) {
    for (const char* name : {"WINDOWS-1251", "WINDOWS-1252", "KOI8-R", "ISO-8859-5"}) {
        // An unknown name falls back to Windows-1251, so stop here rather than compare the wrong
        // table byte by byte.
        ASSERT_EQ(EffectiveCodePage(name), name);
        for (int b = 1; b < 256; ++b) {
            const std::string one = CodePageToUtf8(std::string(1, static_cast<char>(b)), name);
            const std::string want = IconvByte(name, b);
            EXPECT_EQ(one, want.empty() ? "\xEF\xBF\xBD" : want) << name << ' ' << b;
            // An undefined byte became U+FFFD, which has no way back to that byte.
            if (want.empty()) continue;
            EXPECT_TRUE(FitsCodePage(one, name)) << name << ' ' << b;
            EXPECT_EQ(Utf8ToCodePage(one, name), std::string(1, static_cast<char>(b)))
                << name << ' ' << b;
        }
    }
}

TEST_F(CharsetTest, EnvironmentOverrideAndNamedPages) {
    setenv("ZORVEL_CHARSET", "WINDOWS-1252", 1);
    // The variable takes effect only through this call with an empty name.
    SetDefaultCodePage("");
    EXPECT_EQ(DefaultCodePage(), "WINDOWS-1252");
    EXPECT_EQ(ToHex(Utf8ToCodePage("é")), "E9");
    EXPECT_EQ(CodePageToUtf8(Hex("E9")), "é");
    EXPECT_FALSE(FitsCodePage("П"));
    // A page named by a client wins over the default, which stays.
    EXPECT_EQ(ToHex(Utf8ToCodePage("П", "KOI8-R")), "F0");
    EXPECT_EQ(CodePageToUtf8(Hex("F0"), "KOI8-R"), "П");
    // A name given here wins over the variable, which still says WINDOWS-1252.
    SetDefaultCodePage("KOI8-R");
    EXPECT_EQ(ToHex(Utf8ToCodePage("П")), "F0");
    // Unknown names, and sets that are not single-byte, mean Windows-1251.
    for (const char* name : {"NO-SUCH-CHARSET", "UTF-16", "SHIFT_JIS", "UTF-8"}) {
        SetDefaultCodePage(name);
        EXPECT_EQ(DefaultCodePage(), "WINDOWS-1251") << name;
        EXPECT_EQ(EffectiveCodePage(name), "WINDOWS-1251") << name;
        // CF proves the fallback: KOI8-R kept from before would give F0, and the variable's
        // WINDOWS-1252 has no П at all.
        EXPECT_EQ(ToHex(Utf8ToCodePage("П")), "CF") << name;
    }
}

TEST_F(CharsetTest, LongAndArbitraryInputs) {
    std::string big;
    // D0 90 is А, byte C0 in Windows-1251, so 100000 bytes become 50000 and back.
    for (int i = 0; i < 50000; ++i) big += "\xD0\x90";
    EXPECT_EQ(Utf8ToCodePage(big), std::string(50000, '\xC0'));
    EXPECT_EQ(CodePageToUtf8(std::string(50000, '\xC0')), big);
    // A fixed start makes the noise the same in each run, so a failure can be repeated. Lengths go
    // from 0 to 16, which gives UTF-16 both empty and odd input.
    uint32_t x = 12345;
    for (int n = 0; n < 2000; ++n) { // noise must never crash or hang
        std::string s;
        for (int k = 0; k < n % 17; ++k)
            s.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 16));
        EXPECT_TRUE(IsValidUtf8(CodePageToUtf8(s)));
        EXPECT_TRUE(IsValidUtf8(Utf16BEToUtf8(s)));
        EXPECT_TRUE(IsValidUtf8(SanitizeUtf8(s)));
        Utf8ToCodePage(s);
        Utf8ToUtf16BE(s);
    }
}

TEST(MessageBox, HookReceivesAndRestores) {
    std::vector<std::pair<std::string, std::string>> shown;
    // The hook writes to a local by reference, so it must be taken out again before the test ends.
    TMessageBoxHook old = SetMessageBoxHook(
        [&](const std::string& c, const std::string& t) { shown.emplace_back(c, t); });
    ShowMessageBox("Error", "listen() Error");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Error");
    EXPECT_EQ(shown[0].second, "listen() Error");
    // Setting a hook returns the one it replaces; with none set, the message goes to stderr as
    // caption, colon and text.
    TMessageBoxHook mine = SetMessageBoxHook(nullptr);
    EXPECT_TRUE(static_cast<bool>(mine));
    testing::internal::CaptureStderr();
    ShowMessageBox("Message", "hello");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Message: hello\n");
    SetMessageBoxHook(old);
}

TEST(Random, SeededRepeatsAndStaysInRange) {
    RandSeed(7);
    std::vector<uint32_t> a;
    for (int i = 0; i < 8; ++i) a.push_back(Random32());
    RandSeed(7);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Random32(), a[static_cast<size_t>(i)]);
    // Results lie below the argument. Nothing lies below 0, so that case is defined as 0 instead
    // of dividing by it.
    EXPECT_EQ(Random(0), 0u);
    EXPECT_EQ(Random(1), 0u);
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        uint32_t r = Random(43690);
        EXPECT_LT(r, 43690u);
        // The stream is still the one seeded with 7, so whether all ten values turn up does not
        // vary from run to run.
        seen.insert(Random(10));
    }
    EXPECT_EQ(seen.size(), 10u);
    // Ends the seeding, which would otherwise last into later tests.
    Randomize();
}

// The kernel's numbers: nothing of one draw tells the next, so the same
// seeded stream must not come back, and bytes drawn are not all alike.
TEST(Random, KernelSourceUnlessSeeded) {
    RandSeed(7);
    const uint32_t seeded = Random32();
    Randomize();
    EXPECT_FALSE(RandomIsSeeded());
    std::set<uint32_t> seen;
    for (int i = 0; i < 64; ++i) seen.insert(Random32());
    // By chance alone, two of 64 draws would be equal about once in two million runs (2016 pairs
    // over 2^32).
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(seen.count(seeded), 0u);
    // Both start as zeros, so a RandomBytes that wrote nothing would leave them equal and fail the
    // comparison.
    uint8_t a[256] = {};
    uint8_t b[256] = {};
    RandomBytes(a, sizeof a);
    RandomBytes(b, sizeof b);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    // Seeded bytes repeat, an odd length included.
    RandSeed(3);
    RandomBytes(a, 7);
    RandSeed(3);
    // Only the first 7 bytes are compared, as the rest still hold the kernel's bytes from above.
    RandomBytes(b, 7);
    EXPECT_EQ(std::memcmp(a, b, 7), 0);
    Randomize();
}

} // namespace
