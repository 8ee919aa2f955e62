// SPDX-License-Identifier: MIT
#include "zorvel/protocol/Md5.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace zorvel {
namespace {

std::string HexOf(const TMD5Digest& d) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

struct TVector {
    std::string Input;
    const char* Digest;
};

// RFC 1321's test suite, and lengths around the 56-byte padding edge and
// the 64-byte block.
TEST(MD5, KnownDigests) {
    const TVector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
    };
    for (const TVector& v : vectors) {
        SCOPED_TRACE(v.Input.size());
        EXPECT_EQ(HexOf(MD5(v.Input)), v.Digest);
        // The same, fed a byte at a time.
        TMD5 md5;
        for (char c : v.Input) md5.Update(&c, 1);
        EXPECT_EQ(HexOf(md5.Final()), v.Digest);
    }
}

// Both forms a server may check: with TLV 0x4C the password's MD5 goes into
// the hash, without it the password itself.
TEST(MD5, ChallengeHashBothForms) {
    struct TCase {
        const char* Key;
        const char* Password;
        const char* WithMD5;
        const char* Plain;
    };
    const TCase cases[] = {
        {"3141592653", "secret", "f51fd826f81e5b02c2f8e8cc28a01317",
         "5e6b71a2c994b39545dc75d514f3b17d"},
        {"", "", "1fa2b6995984b01468a37c7742900ac9", "13fd0b9e89f4b836a7658b9dcaad2ad4"},
        // No length limit, unlike the channel-1 request.
        {"k", "a-password-longer-than-sixteen", "3630c0fedaae6feff48d725b9c890062",
         "8dce47badb774fc30dd72f9ba1db2a02"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Password);
        EXPECT_EQ(HexOf(ChallengeHash(c.Key, c.Password, true)), c.WithMD5);
        EXPECT_EQ(HexOf(ChallengeHash(c.Key, c.Password, false)), c.Plain);
    }
}

} // namespace
} // namespace zorvel
