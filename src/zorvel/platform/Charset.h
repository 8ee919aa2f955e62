// The local 8-bit character set in which the library's byte strings are
// written. Windows-1251 unless ZORVEL_CHARSET names another iconv set.
#pragma once

#include <string>
#include <string_view>

#include "zorvel/platform/Export.h"

namespace zorvel {

// The name of the local character set, read once from the environment.
ZORVEL_API const std::string& LocalCharset();
// Overrides the local character set (tests, settings); "" goes back to the
// default, reading ZORVEL_CHARSET afresh. A name that iconv does not know
// selects Windows-1251.
ZORVEL_API void SetLocalCharset(const std::string& name);

// UTF-8 to the local set. Characters the set cannot show become '?', and
// bytes that are not valid UTF-8 become '?' too (one for each broken
// sequence, so a truncated three-byte character gives a single '?').
ZORVEL_API std::string Utf8ToLocal(std::string_view utf8);
// The local set to UTF-8 (for the console client and the desktop program's
// edge); a byte the set leaves undefined becomes '?'.
ZORVEL_API std::string LocalToUtf8(std::string_view local);

} // namespace zorvel
