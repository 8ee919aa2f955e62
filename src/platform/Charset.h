// The local 8-bit character set in which the library's byte strings are
// written. Windows-1251 unless ZORVEL_CHARSET names another iconv set.
#pragma once

#include <string>
#include <string_view>

namespace zorvel {

// The name of the local character set, read once from the environment.
const std::string& LocalCharset();
// Overrides the local character set (tests, settings); "" goes back to the default.
void SetLocalCharset(const std::string& name);

// UTF-8 to the local set. Characters the set cannot show become '?', and
// bytes that are not valid UTF-8 become '?' too.
std::string Utf8ToLocal(std::string_view utf8);
// The local set to UTF-8 (for the console client and the desktop program's edge).
std::string LocalToUtf8(std::string_view local);

} // namespace zorvel
