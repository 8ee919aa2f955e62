// SPDX-License-Identifier: MIT
// Plain TCP sockets on 127.0.0.1 for the load program's yardsticks and its
// server start-up.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace zorvel::load {

// 127.0.0.1:Port.
sockaddr_in Loopback(uint16_t Port);

// A socket listening on a fresh port of 127.0.0.1, Addr set to where; -1
// when none can be had.
int ListenLoopback(sockaddr_in& Addr, int Backlog);

// A blocking connection to Addr with Nagle's wait off, or -1.
int ConnectLoopback(const sockaddr_in& Addr);

void NoDelay(int Fd);

} // namespace zorvel::load
