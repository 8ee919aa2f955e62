// SPDX-License-Identifier: MIT
#include "Listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zorvel/transport/NetUtils.h"

namespace zorvel::testserver {

TListener::TListener(TEventLoop& loop)
    : FLoop(loop), FSink(loop, [this](const TNotifyMsg& m) { Notify(m); }) {}

// Unselect comes before close, since the system may give a closed descriptor's number to a new
// socket while the loop still watches it.
TListener::~TListener() {
    if (FFd >= 0) {
        FLoop.Unselect(FFd);
        ::close(FFd);
    }
}

// Meant to be called once per listener, as FFd is overwritten. After a failure past socket() the
// descriptor stays in FFd, and the destructor closes it.
bool TListener::Listen(uint16_t port, std::string& error, uint32_t address) {
    FAddress = address;
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0) {
        error = std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(address);
    socklen_t len = sizeof addr;
    // The chain stops at the first failing call. getsockname writes the bound address back into
    // addr, which is how FPort gets the real number when port is 0.
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FFd, SOMAXCONN) != 0 ||
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = AddressToDotted(htonl(address)) + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    FPort = ntohs(addr.sin_port);
    if (!FLoop.Select(FFd, FD_ACCEPT, FSink, AcceptNotify)) {
        error = "cannot watch the listening socket";
        return false;
    }
    return true;
}

void TListener::Notify(const TNotifyMsg& msg) {
    if (msg.Code != AcceptNotify || SelectEvent(msg.LParam) != FD_ACCEPT) return;
    AcceptAll();
}

void TListener::AcceptAll() {
    // A notification that still arrives after a pause accepts nothing.
    while (!FPaused) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(FFd, reinterpret_cast<sockaddr*>(&peer), &len,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue; // that one is gone
            // The queue is empty, the normal way out of the loop.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors or memory (or worse): retrying now would
            // fail the same way, for ever.
            FPaused = true;
            FLoop.Unselect(FFd);
            // FPaused is set before the handler runs and nothing is touched after it, so the
            // handler may call Resume itself.
            if (OnPaused) OnPaused(errno);
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The "?" stays if the conversion fails.
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        // Ownership of fd passes to the handler. With none set it is closed here, or it would
        // leak.
        if (OnAccept)
            OnAccept(fd, ntohl(peer.sin_addr.s_addr),
                     std::string(text) + ":" + std::to_string(ntohs(peer.sin_port)));
        else
            ::close(fd);
    }
}

void TListener::Resume() {
    if (!FPaused || FFd < 0) return;
    FPaused = false;
    // If watching fails the pause is restored, so a later Resume tries again.
    if (!FLoop.Select(FFd, FD_ACCEPT, FSink, AcceptNotify)) FPaused = true;
}

} // namespace zorvel::testserver
