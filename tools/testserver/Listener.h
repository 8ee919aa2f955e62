// SPDX-License-Identifier: MIT
// A listening TCP socket on a loopback address that hands each accepted connection's
// descriptor to its owner.
//
// Each readiness accepts every waiting connection. When accepting fails for
// want of descriptors or memory, the waiting connection stays queued and the
// socket would be reported ready again at once, so the listener stops
// watching it (OnPaused) until its owner calls Resume, when something has
// been freed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zorvel/platform/EventLoop.h"

namespace zorvel::testserver {

class TListener {
public:
    explicit TListener(TEventLoop& loop);
    ~TListener();
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;

    // Binds address:port (address in host order, 127.0.0.1 unless given;
    // port 0: a free port) and listens with the system's largest backlog.
    // On failure, error says why.
    bool Listen(uint16_t port, std::string& error, uint32_t address = 0x7F000001);
    uint16_t Port() const { return FPort; }
    uint32_t Address() const { return FAddress; }

    bool Paused() const { return FPaused; }
    // Watches the socket again after a pause; nothing when not paused.
    void Resume();

    // fd of the accepted socket (non-blocking, TCP_NODELAY; owned by the
    // handler from then on), the client's IPv4 address (host order) and that
    // address as "a.b.c.d:port".
    std::function<void(int fd, uint32_t ip, const std::string& peer)> OnAccept;
    // Raised when a failing accept (errno err) pauses the listener.
    std::function<void(int err)> OnPaused;

private:
    void Notify(const TNotifyMsg& msg);
    void AcceptAll();

    TEventLoop& FLoop;
    TNotifySink FSink;
    int FFd = -1;
    uint16_t FPort = 0;
    uint32_t FAddress = 0;
    bool FPaused = false;
};

} // namespace zorvel::testserver
