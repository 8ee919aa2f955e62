// SPDX-License-Identifier: MIT
// Numbers typed or received as text: UINs, ports, status codes.
#include <cstring>
#include <string>

#include "zorvel/protocol/Conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    zorvel::StrToNum(in);
    zorvel::HexToNum(in);
    // Any 64-bit value survives the trip to text and back.
    int64_t v = 0;
    std::memcpy(&v, data, size < sizeof v ? size : sizeof v);
    if (zorvel::StrToNum(zorvel::NumToStr(v)) != v) __builtin_trap();
    if (zorvel::StrToNum("  +" + zorvel::NumToStr(v)) != v && v >= 0) __builtin_trap();
    return 0;
}
