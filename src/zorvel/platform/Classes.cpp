// SPDX-License-Identifier: MIT
#include "zorvel/platform/Classes.h"

namespace zorvel {

int TStrings::Add(const std::string& s) {
    FItems.push_back(s);
    return Count() - 1;
}

void TStrings::Delete(int index) {
    // An index out of range is ignored; SetValue relies on this when it passes the -1 of a name
    // not found.
    if (index >= 0 && index < Count()) FItems.erase(FItems.begin() + index);
}

int TStrings::IndexOf(const std::string& s) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<size_t>(i)] == s) return i;
    return -1;
}

int TStrings::IndexOfName(const std::string& name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = FItems[static_cast<size_t>(i)];
        size_t eq = line.find('=');
        // The name ends at the first '=', so "a=b=c" has the name "a"; a line without '=' never
        // matches, and the first match wins.
        if (eq != std::string::npos && line.compare(0, eq, name) == 0 && eq == name.size()) return i;
    }
    return -1;
}

std::string TStrings::Names(int index) const {
    if (index < 0 || index >= Count()) return {};
    const std::string& line = FItems[static_cast<size_t>(index)];
    size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStrings::Values(const std::string& name) const {
    int i = IndexOfName(name);
    // The match guarantees that the line starts with name and '=', so skipping size + 1 characters
    // leaves the value: "b=c" for "a=b=c".
    return i < 0 ? std::string() : FItems[static_cast<size_t>(i)].substr(name.size() + 1);
}

void TStrings::SetValue(const std::string& name, const std::string& value) {
    int i = IndexOfName(name);
    if (value.empty()) {
        // An empty value removes the line, or does nothing when the name is absent.
        Delete(i);
    } else if (i < 0) {
        Add(name + "=" + value);
    } else {
        // Overwriting in place keeps the line's position; later lines with the same name stay as
        // they are.
        FItems[static_cast<size_t>(i)] = name + "=" + value;
    }
}

} // namespace zorvel
