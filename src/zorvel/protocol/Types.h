// SPDX-License-Identifier: MIT
// The proxy kinds, which the request builders and peer packets write into
// the packets they build as well as the sockets use to connect.
#pragma once

#include <cstdint>

namespace zorvel {

enum TProxyType : uint8_t { P_NONE, P_SOCKS4, P_SOCKS5 };

} // namespace zorvel
