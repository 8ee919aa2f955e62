// SPDX-License-Identifier: MIT
// Plain TCP sockets on 127.0.0.1 for tests that play the far side of a
// connection themselves: listeners on fresh ports and blocking connects.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace zorvel::test {

// 127.0.0.1:port.
sockaddr_in LoopbackAddress(uint16_t port);

// The local port fd is bound to; 0 when it has none.
uint16_t BoundPort(int fd);

// A socket bound to a fresh port of 127.0.0.1, or -1. One that does not
// listen refuses connections and keeps its port from reuse.
int BindLoopback();
// The same, listening.
int ListenLoopback();

// A blocking TCP connection to 127.0.0.1:port, or -1 when refused.
int ConnectLoopback(uint16_t port);

// Whether fd has Nagle's wait turned off (TCP_NODELAY).
bool NoDelay(int fd);

// A port of 127.0.0.1 that nothing listens on at the moment of asking.
uint16_t FreeLoopbackPort();

} // namespace zorvel::test
