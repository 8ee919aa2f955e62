// SPDX-License-Identifier: MIT
#include "zorvel/protocol/Md5.h"

#include <algorithm>
#include <cstring>

namespace zorvel {

namespace {

// Shift amounts of each round, four per round.
constexpr uint8_t Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(abs(sin(i + 1)) * 2^32), as RFC 1321 tabulates it.
constexpr uint32_t Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must be 1 to 31, because a shift by 32 is undefined; the Shift table stays within 4 to 23.
uint32_t Rotl(uint32_t x, unsigned n) {
    return x << n | x >> (32 - n);
}

} // namespace

TMD5::TMD5() : FState{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, FTail{} {}

TMD5::~TMD5() {
    // Unlike a plain memset before the object dies, explicit_bzero is not optimised away.
    explicit_bzero(FTail, sizeof FTail);
    explicit_bzero(FState, sizeof FState);
}

void TMD5::Block(const uint8_t* p) {
    uint32_t m[16];
    // Builds little-endian words byte by byte, so neither host byte order nor the alignment of p
    // matters.
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t{p[4 * i]} | uint32_t{p[4 * i + 1]} << 8 | uint32_t{p[4 * i + 2]} << 16 |
               uint32_t{p[4 * i + 3]} << 24;
    uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
    for (unsigned i = 0; i < 64; ++i) {
        uint32_t f;
        unsigned g;
        switch (i / 16) {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (d & b) | (~d & c);
            // Each round visits all 16 words in its own order; this one starts with words 1, 6, 11
            // and 0.
            g = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
            break;
        }
        const uint32_t next = d;
        d = c;
        // c takes the old b before b is recomputed from it; swapping these two lines would feed
        // the new value into c.
        c = b;
        b = b + Rotl(a + f + Sine[i] + m[g], Shift[i / 16][i % 4]);
        a = next;
    }
    // Adding to the previous state, rather than replacing it, chains each block to those before
    // it.
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
    explicit_bzero(m, sizeof m);
}

void TMD5::Update(const void* Data, size_t Len) {
    const auto* p = static_cast<const uint8_t*>(Data);
    FBits += static_cast<uint64_t>(Len) * 8;
    while (Len > 0) {
        // FTailLen is below 64 here, so take is at least 1 and the loop ends. 100 bytes into an
        // empty tail hash one block and leave 36 pending.
        const size_t take = std::min(Len, sizeof FTail - FTailLen);
        std::memcpy(FTail + FTailLen, p, take);
        FTailLen += take;
        p += take;
        Len -= take;
        if (FTailLen == sizeof FTail) {
            Block(FTail);
            FTailLen = 0;
        }
    }
}

TMD5Digest TMD5::Final() {
    // Saved first, because the padding passes through Update and is counted in FBits too.
    const uint64_t bits = FBits;
    const uint8_t one = 0x80;
    Update(&one, 1);
    // Zeros run up to 56 to leave 8 bytes for the length. If the 0x80 lands beyond that, they fill
    // this block and go on into another.
    const uint8_t zero = 0;
    while (FTailLen != 56) Update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
    // Fills the tail to exactly 64, which runs the last Block; FState is complete only after this.
    Update(length, sizeof length);
    TMD5Digest out;
    // Lowest byte first: a state word 0x67452301 comes out as 01 23 45 67.
    for (int i = 0; i < 16; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(FState[i / 4] >> (8 * (i % 4)));
    return out;
}

TMD5Digest MD5(std::string_view Data) {
    TMD5 md5;
    md5.Update(Data);
    return md5.Final();
}

TMD5Digest ChallengeHash(std::string_view Key, std::string_view Password, bool PasswordMD5) {
    TMD5 md5;
    md5.Update(Key);
    if (PasswordMD5) {
        TMD5Digest inner = MD5(Password);
        md5.Update(inner.data(), inner.size());
        // The inner hash can stand in for the password in this login, so it is wiped as well.
        explicit_bzero(inner.data(), inner.size());
    } else {
        md5.Update(Password);
    }
    md5.Update(ChallengeSalt);
    return md5.Final();
}

} // namespace zorvel
