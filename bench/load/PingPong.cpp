#include "PingPong.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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

std::vector<double> PingPongRounds(int Rounds) {
    std::vector<double> times;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (listener >= 0) close(listener);
        return times;
    }
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        close(client);
        close(listener);
        return times;
    }
    int server = accept(listener, nullptr, nullptr);
    close(listener);
    NoDelay(client);
    NoDelay(server);

    const int warmUp = Rounds / 10 + 100;
    std::thread echo([server, total = warmUp + Rounds] {
        char buf[PingSize];
        for (int i = 0; i < total; ++i)
            if (!Exactly(server, buf, PingSize) || send(server, buf, PingSize, 0) != PingSize)
                return;
    });
    char buf[PingSize] = {};
    times.reserve(static_cast<size_t>(Rounds));
    for (int i = 0; i < warmUp + Rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (send(client, buf, PingSize, 0) != PingSize || !Exactly(client, buf, PingSize)) break;
        std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        if (i >= warmUp) times.push_back(took.count());
    }
    shutdown(client, SHUT_RDWR);
    echo.join();
    close(client);
    close(server);
    return times;
}

} // namespace zorvel::load
