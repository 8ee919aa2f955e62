// SPDX-License-Identifier: MIT
#include "zorvel/Version.h"

namespace zorvel {

// Compiled into the library, so it tells the library's release, not the
// headers' that the caller was compiled with.
const char* Version() noexcept { return ZORVEL_VERSION_STRING; }

} // namespace zorvel
