// SPDX-License-Identifier: MIT
// The markup rule on any text: valid UTF-8 stays valid, a text that is not
// markup comes back as it was, and nothing grows without bound.
#include <cstdint>
#include <string>

#include "zorvel/platform/Charset.h"
#include "zorvel/protocol/Conversions.h"

using namespace zorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    const std::string out = HTMLToText(in);
    if (!IsHTMLText(in) && out != in) __builtin_trap();
    // Each byte gives at most one <br>'s two, and an entity no more than it is long.
    if (out.size() > 2 * in.size()) __builtin_trap();
    const std::string sane = SanitizeUtf8(in);
    if (!IsValidUtf8(HTMLToText(sane))) __builtin_trap();
    RTFToText(sane);
    return 0;
}
