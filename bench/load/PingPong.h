// SPDX-License-Identifier: MIT
// The yardstick of the latency figures: a bare 20-byte ping-pong over a TCP
// connection on 127.0.0.1, between two threads with blocking sockets and
// Nagle's wait off, as lean as a round trip through the kernel gets.
//
// The machine's speed drifts while a run goes on (other work, frequency), so
// the rounds are meant to be taken in small batches between the rounds of
// what they measure, not once beforehand.
//
// With WaitInEpoll each side waits in epoll_wait before each recv, as every
// event loop does: the floor of any hop through one.
#pragma once

#include <thread>
#include <vector>

namespace zorvel::load {

class TPingPong {
public:
    explicit TPingPong(bool WaitInEpoll = false);
    ~TPingPong();
    TPingPong(const TPingPong&) = delete;
    TPingPong& operator=(const TPingPong&) = delete;

    bool Ready() const { return FClient >= 0; }
    // Runs Rounds round trips, adding each one's time (microseconds) to Times.
    void Run(int Rounds, std::vector<double>& Times);

private:
    int FClient = -1;
    int FServer = -1;
    int FClientEpoll = -1; // -1 without WaitInEpoll
    int FServerEpoll = -1;
    std::thread FEcho;
};

} // namespace zorvel::load
