// SPDX-License-Identifier: MIT
// UTF-8 from the network (SMS texts, server-list names), made sound, and the
// code page both ways.
#include <string>

#include "zorvel/platform/Charset.h"
#include "zorvel/protocol/Conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string out = zorvel::UTF8ToAnsi(in);
    // Plain ASCII passes through the walk untouched; nothing comes out broken.
    if (zorvel::IsAscii(in) && out != in) __builtin_trap();
    if (!zorvel::IsValidUtf8(out)) __builtin_trap();
    if (!zorvel::IsValidUtf8(zorvel::UTF8CharToAnsi(in))) __builtin_trap();
    const std::string page = zorvel::CodePageToUtf8(in);
    if (!zorvel::IsValidUtf8(page)) __builtin_trap();
    if (zorvel::FitsCodePage(page) != (page.find("\xEF\xBF\xBD") == std::string::npos))
        __builtin_trap();
    zorvel::Utf8ToCodePage(in);
    return 0;
}
