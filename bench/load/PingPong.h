// The yardstick of the latency figures: a bare 20-byte ping-pong over a TCP
// connection on 127.0.0.1, between two threads with blocking sockets and
// Nagle's wait off, as lean as a round trip through the kernel gets.
#pragma once

#include <vector>

namespace zorvel::load {

// Round-trip times in microseconds, one per round (after a warm-up); empty
// when the connection cannot be set up.
std::vector<double> PingPongRounds(int Rounds);

} // namespace zorvel::load
