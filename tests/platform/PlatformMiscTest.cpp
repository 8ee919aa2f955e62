#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

// Every case starts from the default set and leaves it behind.
class CharsetTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("ZORVEL_CHARSET");
        SetLocalCharset("");
    }
    void TearDown() override {
        unsetenv("ZORVEL_CHARSET");
        SetLocalCharset("");
    }
};

TEST_F(CharsetTest, DefaultIsWindows1251) {
    EXPECT_EQ(LocalCharset(), "WINDOWS-1251");
    // "Привет" and back.
    std::string utf8 = Hex("D0 9F D1 80 D0 B8 D0 B2 D0 B5 D1 82");
    std::string local = Utf8ToLocal(utf8);
    EXPECT_EQ(ToHex(local), "CF F0 E8 E2 E5 F2");
    EXPECT_EQ(LocalToUtf8(local), utf8);
    EXPECT_EQ(ToHex(Utf8ToLocal(Hex("D0 81 E2 82 AC"))), "A8 88"); // Ё and the euro sign
}

TEST_F(CharsetTest, Utf8ToLocalReplacesWhatItCannotTake) {
    struct Case {
        const char* In;
        const char* Out;
    } cases[] = {
        {"41 42 43", "41 42 43"},
        {"C3 A9", "3F"},                // é has no place in Windows-1251
        {"41 E4 B8 AD 42", "41 3F 42"}, // a CJK character
        {"F0 9F 98 80", "3F"},          // outside the BMP
        {"A9", "3F"},                   // stray continuation byte
        {"C3", "3F"},                   // truncated at the end
        {"C3 41", "3F 41"},             // continuation missing
        {"E2 82", "3F"},                // truncated three-byte form
        {"C0 AF", "3F 3F"},             // overlong
        {"ED A0 80", "3F 3F 3F"},       // a surrogate
        {"F4 90 80 80", "3F 3F 3F 3F"}, // beyond U+10FFFF
        {"FF FE", "3F 3F"},
        {"00 41", "00 41"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ToHex(Utf8ToLocal(Hex(c.In))), c.Out) << c.In;
}

TEST_F(CharsetTest, LocalToUtf8MarksUndefinedBytes) {
    // 0x98 is the one byte Windows-1251 leaves undefined.
    EXPECT_EQ(ToHex(LocalToUtf8(Hex("41 98 E9"))), "41 3F D0 B9");
}

TEST_F(CharsetTest, EnvironmentAndOverride) {
    setenv("ZORVEL_CHARSET", "WINDOWS-1252", 1);
    SetLocalCharset("");
    EXPECT_EQ(LocalCharset(), "WINDOWS-1252");
    EXPECT_EQ(ToHex(Utf8ToLocal(Hex("C3 A9"))), "E9");
    EXPECT_EQ(ToHex(LocalToUtf8(Hex("E9"))), "C3 A9");
    EXPECT_EQ(ToHex(Utf8ToLocal(Hex("D0 9F"))), "3F");
    SetLocalCharset("KOI8-R");
    EXPECT_EQ(ToHex(Utf8ToLocal(Hex("D0 9F"))), "F0");
    // A name iconv does not know falls back to the default set.
    SetLocalCharset("NO-SUCH-CHARSET");
    EXPECT_EQ(LocalCharset(), "WINDOWS-1251");
    EXPECT_EQ(ToHex(Utf8ToLocal(Hex("D0 9F"))), "CF");
}

TEST_F(CharsetTest, LongAndArbitraryInputs) {
    std::string big(100000, '\xD0');
    for (size_t i = 1; i < big.size(); i += 2) big[i] = '\x90';
    EXPECT_EQ(Utf8ToLocal(big), std::string(50000, '\xC0'));
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(Utf8ToLocal(LocalToUtf8(all)).size(), 256u);
    uint32_t x = 12345;
    for (int n = 0; n < 2000; ++n) { // noise must never crash or hang
        std::string s;
        for (int k = 0; k < n % 17; ++k)
            s.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 16));
        Utf8ToLocal(s);
        LocalToUtf8(s);
    }
}

TEST(MessageBox, HookReceivesAndRestores) {
    std::vector<std::pair<std::string, std::string>> shown;
    TMessageBoxHook old = SetMessageBoxHook(
        [&](const std::string& c, const std::string& t) { shown.emplace_back(c, t); });
    ShowMessageBox("Error", "listen() Error");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Error");
    EXPECT_EQ(shown[0].second, "listen() Error");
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
    EXPECT_EQ(Random(0), 0u);
    EXPECT_EQ(Random(1), 0u);
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        uint32_t r = Random(43690);
        EXPECT_LT(r, 43690u);
        seen.insert(Random(10));
    }
    EXPECT_EQ(seen.size(), 10u);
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
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(seen.count(seeded), 0u);
    uint8_t a[256] = {};
    uint8_t b[256] = {};
    RandomBytes(a, sizeof a);
    RandomBytes(b, sizeof b);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    // Seeded bytes repeat, an odd length included.
    RandSeed(3);
    RandomBytes(a, 7);
    RandSeed(3);
    RandomBytes(b, 7);
    EXPECT_EQ(std::memcmp(a, b, 7), 0);
    Randomize();
}

} // namespace
