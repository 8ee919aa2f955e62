// A listening TCP socket on 127.0.0.1 that hands each accepted connection's
// descriptor to its owner.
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

    // Binds 127.0.0.1:port (0: a free port) and listens. On failure, error
    // says why.
    bool Listen(uint16_t port, std::string& error);
    uint16_t Port() const { return FPort; }

    // fd of the accepted socket (owned by the handler from then on), the
    // client's IPv4 address (host order) and that address as "a.b.c.d:port".
    std::function<void(int fd, uint32_t ip, const std::string& peer)> OnAccept;

private:
    void Notify(const TNotifyMsg& msg);

    TEventLoop& FLoop;
    TNotifySink FSink;
    int FFd = -1;
    uint16_t FPort = 0;
};

} // namespace zorvel::testserver
