// SPDX-License-Identifier: MIT
#include "Sockets.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvel::load {

// Makes IPv4 stream sockets for loopback use: an address is built first, then listened on or
// connected to. Both makers close their descriptor when a step fails, so -1 leaves nothing open.
sockaddr_in Loopback(uint16_t Port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(Port);
    return addr;
}

int ListenLoopback(sockaddr_in& Addr, int Backlog) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Addr = Loopback(0);
    socklen_t len = sizeof Addr;
    // Port 0 lets the kernel choose a free port; getsockname then writes the chosen one back into
    // Addr, ready to be passed to ConnectLoopback.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&Addr), len) == 0 &&
        listen(fd, Backlog) == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&Addr), &len) == 0)
        return fd;
    if (fd >= 0) close(fd);
    return -1;
}

int ConnectLoopback(const sockaddr_in& Addr) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr) == 0) {
        NoDelay(fd);
        return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
}

void NoDelay(int Fd) {
    int on = 1;
    setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace zorvel::load
