// SPDX-License-Identifier: MIT
#include "PingPong.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "Sockets.h"

namespace zorvel::load {

namespace {

// Bounces a fixed-size record between the calling thread and an echo thread over one loopback TCP
// connection, and times each round. The constructor opens the sockets and, if asked, the epoll
// descriptors before it starts the thread, because the thread takes copies of them. The destructor
// ends the thread by shutting the connection down, and closes descriptors only after the join.
constexpr size_t PingSize = 20;

// Len bytes from fd, waiting in epoll (Ep) first when one is given.
bool Exactly(int fd, int ep, char* buf, size_t len) {
    // TCP keeps no record boundaries: 20 bytes may come as 12 and then 8, so the loop goes on
    // until got reaches len. End of stream or an error gives false, which also ends the echo loop.
    size_t got = 0;
    while (got < len) {
        epoll_event ev;
        if (ep >= 0 && epoll_wait(ep, &ev, 1, -1) < 0) return false;
        ssize_t n = recv(fd, buf + got, len - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

int WatchedBy(int fd) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    // Level-triggered, so bytes left over by a short recv make the next epoll_wait return at once.
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    return ep;
}

} // namespace

TPingPong::TPingPong(bool WaitInEpoll) {
    sockaddr_in addr;
    int listener = ListenLoopback(addr, 1);
    if (listener < 0) return;
    int client = ConnectLoopback(addr);
    FServer = client >= 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(listener);
    if (FServer < 0) {
        if (client >= 0) close(client);
        return;
    }
    FClient = client;
    NoDelay(FServer);
    if (WaitInEpoll) {
        FClientEpoll = WatchedBy(FClient);
        FServerEpoll = WatchedBy(FServer);
    }
    FEcho = std::thread([fd = FServer, ep = FServerEpoll] {
        char buf[PingSize];
        while (Exactly(fd, ep, buf, PingSize) && send(fd, buf, PingSize, 0) == PingSize) {
        }
    });
    // The times of these first 200 rounds are dropped with the local vector.
    std::vector<double> warmUp;
    Run(200, warmUp);
}

TPingPong::~TPingPong() {
    // Wakes the echo thread from its blocking wait with an end of stream; without it the join
    // would not return.
    if (FClient >= 0) shutdown(FClient, SHUT_RDWR);
    if (FEcho.joinable()) FEcho.join();
    for (int fd : {FClient, FServer, FClientEpoll, FServerEpoll})
        if (fd >= 0) close(fd);
}

void TPingPong::Run(int Rounds, std::vector<double>& Times) {
    if (FClient < 0) return;
    char buf[PingSize] = {};
    for (int i = 0; i < Rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (send(FClient, buf, PingSize, 0) != PingSize ||
            !Exactly(FClient, FClientEpoll, buf, PingSize))
            return;
        std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        Times.push_back(took.count());
    }
}

} // namespace zorvel::load
