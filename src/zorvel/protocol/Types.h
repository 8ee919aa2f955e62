// SPDX-License-Identifier: MIT
/// @file
/// The proxy kinds, which the request builders and peer packets write into
/// the packets they build as well as the sockets use to connect.
#pragma once

#include <cstdint>

namespace zorvel {

/// How a socket reaches its server.
enum TProxyType : uint8_t {
    P_NONE,   ///< directly
    P_SOCKS4, ///< through a SOCKS4 proxy, to an IPv4 address, with an optional user id
    P_SOCKS5, ///< through a SOCKS5 proxy, with or without a user name and password
};

} // namespace zorvel
