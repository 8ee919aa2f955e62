#include "PingPong.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zorvel::load {

namespace {

constexpr size_t PingSize = 20;

bool Exactly(int fd, char* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = recv(fd, buf + got, len - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void NoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

TPingPong::TPingPong() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (listener >= 0) close(listener);
        return;
    }
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        if (client >= 0) close(client);
        close(listener);
        return;
    }
    FServer = accept(listener, nullptr, nullptr);
    close(listener);
    if (FServer < 0) {
        close(client);
        return;
    }
    FClient = client;
    NoDelay(FClient);
    NoDelay(FServer);
    FEcho = std::thread([fd = FServer] {
        char buf[PingSize];
        while (Exactly(fd, buf, PingSize) && send(fd, buf, PingSize, 0) == PingSize) {
        }
    });
    std::vector<double> warmUp;
    Run(200, warmUp);
}

TPingPong::~TPingPong() {
    if (FClient >= 0) shutdown(FClient, SHUT_RDWR);
    if (FEcho.joinable()) FEcho.join();
    if (FClient >= 0) close(FClient);
    if (FServer >= 0) close(FServer);
}

void TPingPong::Run(int Rounds, std::vector<double>& Times) {
    if (FClient < 0) return;
    char buf[PingSize] = {};
    for (int i = 0; i < Rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (send(FClient, buf, PingSize, 0) != PingSize || !Exactly(FClient, buf, PingSize))
            return;
        std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        Times.push_back(took.count());
    }
}

} // namespace zorvel::load
