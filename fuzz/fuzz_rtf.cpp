// SPDX-License-Identifier: MIT
// Rich text from the network: any bytes, with or without the rich-text marker.
#include <string>

#include "zorvel/protocol/Conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string out = zorvel::RTFToText(in);
    if (in.rfind("{\\rtf1", 0) != 0 && out != in) __builtin_trap();
    // Each token gives at most itself and a line break, and tokens never overlap.
    if (out.size() > 2 * in.size()) __builtin_trap();
    out = zorvel::RTFToText("{\\rtf1" + in);
    return 0;
}
