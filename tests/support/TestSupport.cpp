// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include <cstdio>

namespace zorvel::test {

// Converts between hex text and bytes. Hex pairs up digits of either case and skips all other
// characters, so "2A 02" and "2a02" give the same two bytes; an unpaired last digit is dropped.
// ToHex writes upper case with a space between bytes.
std::string Hex(const std::string& hex) {
    std::string out;
    int hi = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<char>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

std::string ToHex(const void* data, size_t len) {
    std::string out;
    const auto* p = static_cast<const unsigned char*>(data);
    // Room for the longest piece: a space, two digits and the terminating null.
    char b[4];
    for (size_t i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        out += b;
    }
    return out;
}

} // namespace zorvel::test
