// SPDX-License-Identifier: MIT
// The test server's challenge login: a fresh key per request, both forms of
// the hash checked, and TLV 8 for everything wrong.
#include <gtest/gtest.h>

#include <set>

#include "RawClient.h"
#include "TestSupport.h"
#include "zorvel/protocol/Md5.h"

namespace zorvel::test {
namespace {

const char* const Accounts = "account 1001 alicepass\naccount 1002 a-password-longer-than-16\n";

std::string Word(uint16_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string Tlv(uint16_t type, const std::string& value) {
    return Word(type) + Word(static_cast<uint16_t>(value.size())) + value;
}

// Asks for a key on a fresh connection; empty when none came.
std::string AskKey(TServerProcess& server, TRawClient& c, uint32_t uin) {
    if (!c.Connect(server.LoginPort()) || !c.Read()) return {};
    c.SendFLAP(1, Word(0) + Word(1));
    c.SendSNAC(0x17, 6, Tlv(1, std::to_string(uin)) + Tlv(0x4B, "") + Tlv(0x5A, ""), 7);
    auto key = c.ReadSnac(0x17, 7);
    if (!key || key->ReqID() != 7) return {};
    const std::string body = key->Body();
    if (body.size() < 2) return {};
    const size_t len = static_cast<uint8_t>(body[0]) << 8 | static_cast<uint8_t>(body[1]);
    EXPECT_EQ(body.size(), 2 + len);
    return body.substr(2);
}

// The TLVs of the SNAC(0x17,3) that answers the hash.
std::optional<TTLVs> Answer(TRawClient& c, uint32_t uin, const std::string& hash,
                            bool passwordMD5) {
    std::string body = Tlv(1, std::to_string(uin)) + Tlv(0x25, hash);
    if (passwordMD5) body += Tlv(0x4C, "");
    c.SendSNAC(0x17, 2, body);
    auto reply = c.ReadSnac(0x17, 3);
    if (!reply) return std::nullopt;
    return ParseTLVs(reply->Body());
}

std::string Hash(const std::string& key, const std::string& password, bool passwordMD5) {
    const TMD5Digest d = ChallengeHash(key, password, passwordMD5);
    return std::string(d.begin(), d.end());
}

struct TCase {
    const char* Name;
    uint32_t UIN;         // the UIN that asks for the key and answers
    const char* Password; // what the hash is made of
    bool PasswordMD5;     // TLV 0x4C, and the hash over the password's MD5
    bool WrongKey;        // the hash is made with another key
    uint16_t Code;        // 0: redirected; else TLV 8
};

TEST(TestServerChallenge, ChecksBothHashFormsAndRefusesWithTLV8) {
    TServerProcess server;
    ASSERT_TRUE(server.Start(Accounts));
    const TCase cases[] = {
        {"password's MD5", 1001, "alicepass", true, false, 0},
        {"password itself", 1001, "alicepass", false, false, 0},
        {"long password", 1002, "a-password-longer-than-16", true, false, 0},
        {"wrong password", 1001, "alicepas", true, false, 5},
        {"wrong form", 1001, "alicepass", false, false, 5}, // 0x4C sent below, hash without
        {"wrong key", 1001, "alicepass", true, true, 5},
        {"unknown UIN", 4242, "alicepass", true, false, 1},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Name);
        TRawClient c;
        const std::string key = AskKey(server, c, t.UIN);
        ASSERT_FALSE(key.empty());
        const std::string hash =
            Hash(t.WrongKey ? key + "x" : key, t.Password, t.PasswordMD5);
        const bool announce = std::string(t.Name) == "wrong form" ? true : t.PasswordMD5;
        auto tlvs = Answer(c, t.UIN, hash, announce);
        ASSERT_TRUE(tlvs);
        EXPECT_EQ(TLVValue(*tlvs, 1), std::to_string(t.UIN));
        if (t.Code == 0) {
            EXPECT_EQ(TLVValue(*tlvs, 5), "127.0.0.1:" + std::to_string(server.MainPort()));
            EXPECT_EQ(TLVValue(*tlvs, 6).size(), 256u);
            EXPECT_TRUE(TLVValue(*tlvs, 8).empty());
        } else {
            EXPECT_EQ(TLVValue(*tlvs, 8), Word(t.Code));
            EXPECT_TRUE(TLVValue(*tlvs, 6).empty());
            EXPECT_TRUE(c.WaitClosed());
        }
    }
}

// Keys and cookies never repeat, and a key answers once: a hash seen on the
// path cannot be replayed on another connection or the same one.
TEST(TestServerChallenge, FreshKeysAndCookiesAndNoReplay) {
    TServerProcess server;
    ASSERT_TRUE(server.Start(Accounts));
    std::set<std::string> keys, cookies;
    std::string firstKey, firstHash;
    for (int i = 0; i < 8; ++i) {
        TRawClient c;
        const std::string key = AskKey(server, c, 1001);
        ASSERT_FALSE(key.empty());
        EXPECT_GE(key.size(), 16u);
        keys.insert(key);
        const std::string hash = Hash(key, "alicepass", true);
        if (i == 0) firstHash = hash;
        auto tlvs = Answer(c, 1001, hash, true);
        ASSERT_TRUE(tlvs);
        cookies.insert(TLVValue(*tlvs, 6));
    }
    EXPECT_EQ(keys.size(), 8u);
    EXPECT_EQ(cookies.size(), 8u);

    // The first login's hash, replayed on a new connection with a new key.
    TRawClient replay;
    ASSERT_FALSE(AskKey(server, replay, 1001).empty());
    auto tlvs = Answer(replay, 1001, firstHash, true);
    ASSERT_TRUE(tlvs);
    EXPECT_EQ(TLVValue(*tlvs, 8), Word(5));

    // A second answer to one key, right as it is.
    TRawClient twice;
    const std::string key = AskKey(server, twice, 1001);
    twice.SendSNAC(0x17, 2, Tlv(1, "1001") + Tlv(0x25, Hash(key, "alicepass", true)) + Tlv(0x4C, ""));
    ASSERT_TRUE(twice.ReadSnac(0x17, 3));
    twice.SendSNAC(0x17, 2, Tlv(1, "1001") + Tlv(0x25, Hash(key, "alicepass", true)) + Tlv(0x4C, ""));
    auto again = twice.ReadSnac(0x17, 3);
    ASSERT_TRUE(again);
    EXPECT_EQ(TLVValue(ParseTLVs(again->Body()), 8), Word(5));
}

// A hash without any key asked for on that connection is refused.
TEST(TestServerChallenge, AnswerWithoutAKeyIsRefused) {
    TServerProcess server;
    ASSERT_TRUE(server.Start(Accounts));
    TRawClient c;
    ASSERT_TRUE(c.Connect(server.LoginPort()) && c.Read());
    c.SendFLAP(1, Word(0) + Word(1));
    auto tlvs = Answer(c, 1001, Hash("", "alicepass", true), true);
    ASSERT_TRUE(tlvs);
    EXPECT_EQ(TLVValue(*tlvs, 8), Word(5));
}

} // namespace
} // namespace zorvel::test
