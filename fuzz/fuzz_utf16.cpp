// SPDX-License-Identifier: MIT
// UTF-16 big-endian from the network (character set 2) into UTF-8, and the
// way back: any bytes give valid UTF-8, and what was UTF-8 comes back.
#include <cstdint>
#include <string>

#include "zorvel/platform/Charset.h"

using namespace zorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::string utf8 = Utf16BEToUtf8(in);
    if (!IsValidUtf8(utf8)) __builtin_trap();
    const std::string again = Utf8ToUtf16BE(utf8);
    if (again.size() != Utf16BELength(utf8) || Utf16BEToUtf8(again) != utf8) __builtin_trap();
    // The same bytes taken as UTF-8 of a sender.
    const std::string sane = SanitizeUtf8(in);
    if (!IsValidUtf8(sane) || (IsValidUtf8(in) && sane != in)) __builtin_trap();
    if (Utf16BEToUtf8(Utf8ToUtf16BE(sane)) != sane) __builtin_trap();
    if (Utf8Prefix(sane, size / 2) > size / 2) __builtin_trap();
    return 0;
}
