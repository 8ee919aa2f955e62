// SPDX-License-Identifier: MIT
#include "zorvel/transport/NetUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvel {

void SetNoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

uint32_t DottedToAddress(const std::string& text) {
    // inet_addr accepts the same forms as the system the protocol grew up
    // on ("127.1", hex and octal parts) and gives all ones for the rest.
    return inet_addr(text.c_str());
}

bool IsDottedAddress(const std::string& text) {
    return DottedToAddress(text) != INADDR_NONE;
}

std::string AddressToDotted(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

uint32_t GetLocalIP(int Socket) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (Socket == -1 || getsockname(Socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET)
        return 0;
    return addr.sin_addr.s_addr;
}

uint16_t FindFreePort() {
    return FindFreePort(3000, 65535);
}

uint16_t FindFreePort(uint16_t first, uint16_t last) {
    // No SO_REUSEADDR: a port that someone listens on must count as taken.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return 0;
    uint16_t found = 0;
    for (uint32_t port = first; port <= last; ++port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            found = static_cast<uint16_t>(port);
            break;
        }
    }
    close(probe);
    return found;
}

} // namespace zorvel
