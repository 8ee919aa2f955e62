// UTF-8 from the network (SMS texts, server-list names) into the local set.
#include <string>

#include "zorvel/platform/Charset.h"
#include "zorvel/protocol/Conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string out = zorvel::UTF8ToAnsi(in);
    // Plain ASCII passes through the walk untouched.
    bool ascii = true;
    for (unsigned char c : in) ascii = ascii && c < 0x80;
    if (ascii && out != in) __builtin_trap();
    zorvel::UTF8CharToAnsi(in);
    return 0;
}
