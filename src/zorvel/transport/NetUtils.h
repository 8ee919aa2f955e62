// SPDX-License-Identifier: MIT
/// @file
/// Notification codes and free helpers of the transport: the codes under which
/// sockets and listeners hear from the event loop, local address and free port.
#pragma once

#include <cstdint>
#include <string>

#include "zorvel/platform/EventLoop.h"
#include "zorvel/platform/Export.h"

namespace zorvel {

/// Codes a socket's or listener's sink receives. SocketNotify carries the
/// socket in WParam and event | error << 16 in LParam; ResolveNotify carries
/// the address (network order) in WParam and the error in LParam.
enum : uint32_t {
    AcceptNotify = WM_USER + 0x10,
    SocketNotify = WM_USER + 0x20,
    ResolveNotify = WM_USER + 0x30,
};

/// Dotted IPv4 text to an address in network order, as inet_addr does: all
/// ones (0xFFFFFFFF) for anything that is not a dotted address.
ZORVEL_API uint32_t DottedToAddress(const std::string& text);
/// True when text converts to something other than all ones, so that
/// "255.255.255.255" counts as a name to be looked up.
ZORVEL_API bool IsDottedAddress(const std::string& text);
/// An address in network order as dotted text.
ZORVEL_API std::string AddressToDotted(uint32_t address);

/// Sends small writes at once instead of holding them for the peer's delayed
/// acknowledgement: a login is a dozen short request-and-answer steps, and
/// Nagle's wait would add tens of milliseconds to each. Bytes on the wire are
/// unchanged. A descriptor that is not a TCP socket is left as it is.
ZORVEL_API void SetNoDelay(int fd);

/// The local IPv4 address of a connected socket (getsockname), in network
/// order; 0 when it has none. No name is looked up: a host name may resolve
/// to a loopback address, or wait on a silent resolver.
ZORVEL_API uint32_t GetLocalIP(int Socket);

/// The first TCP port from 3000 to 65535 that a probe socket can bind on any
/// local address, or 0 when none can.
ZORVEL_API uint16_t FindFreePort();
/// The same over first..last, for callers (and tests) that need a narrower range.
ZORVEL_API uint16_t FindFreePort(uint16_t first, uint16_t last);

} // namespace zorvel
