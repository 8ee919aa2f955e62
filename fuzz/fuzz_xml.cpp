// SPDX-License-Identifier: MIT
// An element name and an SMS document, split at the first zero byte.
#include <string>

#include "zorvel/protocol/Conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    size_t cut = in.find('\0');
    std::string name = in.substr(0, cut);
    std::string doc = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    std::string value = zorvel::XMLTagValue(name, doc);
    // Whatever comes back sat between the first opening tag and the first closing one.
    if (!value.empty()) {
        std::string element = "<" + name + ">" + value + "</" + name + ">";
        if (doc.compare(doc.find("<" + name + ">"), element.size(), element) != 0) __builtin_trap();
    }
    return 0;
}
