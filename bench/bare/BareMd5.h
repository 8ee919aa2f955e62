// SPDX-License-Identifier: MIT
// MD5 for the bare client's challenge login, kept beside it so that the
// yardstick owes nothing to the library it is measured against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Computes an MD5 digest over data fed in pieces. Update gathers bytes into one 64-byte block and
// calls Round each time it fills, folding the block into the four state words. Final pads through
// the same Update path and then writes the state out, so it must come last and an object serves
// for one digest.
class TBareMd5 {
public:
    void Update(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t k = 0; k < n; ++k) {
            // FTotal is both the byte count and, modulo 64, the write position, so a message may
            // be split between calls anywhere.
            FBlock[FTotal++ % 64] = p[k];
            if (FTotal % 64 == 0) Round();
        }
    }

    void Final(uint8_t out[16]) {
        // Taken before the padding, because Update counts the padding bytes too.
        const uint64_t bits = FTotal * 8;
        const uint8_t one = 0x80, zero = 0;
        // After 3 bytes of message, this byte and 52 zeros reach position 56, and the eight length
        // bytes complete the block. After 60 bytes the zeros run through into a second block.
        Update(&one, 1);
        while (FTotal % 64 != 56) Update(&zero, 1);
        for (int k = 0; k < 8; ++k) {
            const uint8_t b = static_cast<uint8_t>(bits >> (8 * k));
            Update(&b, 1);
        }
        for (int k = 0; k < 16; ++k) out[k] = static_cast<uint8_t>(FState[k / 4] >> (8 * (k % 4)));
    }

private:
    // The count must stay within 1 to 31, as a shift by 32 is undefined; S holds 4 to 23.
    static uint32_t Rotl(uint32_t x, int c) { return x << c | x >> (32 - c); }

    void Round() {
        static const uint32_t K[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
            0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
            0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
            0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
            0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
            0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
            0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
            0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
            0xeb86d391};
        static const int S[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
        uint32_t m[16];
        for (int k = 0; k < 16; ++k)
            m[k] = uint32_t{FBlock[4 * k]} | uint32_t{FBlock[4 * k + 1]} << 8 |
                   uint32_t{FBlock[4 * k + 2]} << 16 | uint32_t{FBlock[4 * k + 3]} << 24;
        uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
        for (int k = 0; k < 64; ++k) {
            uint32_t f;
            int g;
            if (k < 16) {
                f = (b & c) | (~b & d);
                g = k;
            } else if (k < 32) {
                f = (d & b) | (~d & c);
                g = (5 * k + 1) % 16;
            } else if (k < 48) {
                f = b ^ c ^ d;
                g = (3 * k + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * k) % 16;
            }
            const uint32_t next = d;
            d = c;
            c = b;
            // Each group of 16 steps cycles through its own four shifts: k = 21 picks S[5], which
            // is 9.
            b = b + Rotl(a + f + K[k] + m[g], S[k / 16 * 4 + k % 4]);
            a = next;
        }
        FState[0] += a;
        FState[1] += b;
        FState[2] += c;
        FState[3] += d;
    }

    uint32_t FState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint8_t FBlock[64] = {};
    uint64_t FTotal = 0;
};

inline void BareMd5(const void* data, size_t n, uint8_t out[16]) {
    TBareMd5 md5;
    md5.Update(data, n);
    md5.Final(out);
}
