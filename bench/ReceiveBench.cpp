// SPDX-License-Identifier: MIT
// The whole receive path of a server connection (event loop, client socket,
// FLAP framing) beside a bare epoll reader that does the same 1,023-byte
// reads of the same stream: what the library adds to the two system calls
// each read costs.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <thread>

#include "zorvel/client/ICQNet.h"
#include "zorvel/platform/EventLoop.h"
#include "zorvel/transport/NetUtils.h"

namespace {

using namespace zorvel;

constexpr size_t ReadSize = 1023; // what the client socket reads per notification
constexpr size_t PerIteration = 256 * 1024;

// Whole FLAP packets of 40 to 600 bytes, as a busy server connection brings.
const std::string& Stream() {
    static const std::string stream = [] {
        std::mt19937 rng(3);
        std::string s;
        while (s.size() < 1u << 20) {
            size_t len = 40 + rng() % 560;
            s += {0x2A, 2, 0, 0, static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
            s.append(len, static_cast<char>(rng()));
        }
        return s;
    }();
    return stream;
}

// A TCP connection on 127.0.0.1 whose far end a thread keeps full of the
// stream until the reader is done.
class TFeed {
public:
    TFeed() {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(listener, reinterpret_cast<sockaddr*>(&addr), len);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        FWriter = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(FWriter, reinterpret_cast<sockaddr*>(&addr), len) == 0)
            Reader = accept(listener, nullptr, nullptr);
        close(listener);
        SetNoDelay(Reader);
        // A send blocked on a full connection comes back now and then to
        // see whether the reader is done.
        timeval wait{0, 50000};
        setsockopt(FWriter, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        FThread = std::thread([this] {
            const std::string& s = Stream();
            size_t pos = 0;
            while (!FStop.load(std::memory_order_relaxed)) {
                ssize_t n = send(FWriter, s.data() + pos, s.size() - pos, MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
                if (n > 0) pos = (pos + static_cast<size_t>(n)) % s.size();
            }
        });
    }
    ~TFeed() {
        FStop = true;
        FThread.join();
        close(FWriter);
        close(Reader);
    }
    int Reader = -1;

private:
    int FWriter = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// epoll_wait, then one recv of at most 1,023 bytes: the floor.
void BM_ReceiveBareEpoll(benchmark::State& state) {
    TFeed feed;
    int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = feed.Reader;
    epoll_ctl(ep, EPOLL_CTL_ADD, feed.Reader, &ev);
    char area[1024];
    size_t total = 0;
    for (auto _ : state) {
        size_t got = 0;
        while (got < PerIteration) {
            epoll_event out[64];
            int n = epoll_wait(ep, out, 64, -1);
            for (int i = 0; i < n; ++i) {
                ssize_t r = recv(out[i].data.fd, area, ReadSize, 0);
                if (r > 0) got += static_cast<size_t>(r);
            }
        }
        total += got;
    }
    close(ep);
    state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_ReceiveBareEpoll)->UseRealTime();

// The same socket adopted by a TICQNet on a TEventLoop: a notification, the
// read, the raw-data event, framing and a handler per packet.
void BM_ReceiveClientPath(benchmark::State& state) {
    TFeed feed;
    TEventLoop loop;
    TICQNet net(loop);
    size_t got = 0, packets = 0;
    // As the client wires it: the dump observed, no raw-data handler.
    net.OnPktDump = [](TObject*, const void*, uint32_t, bool) {};
    net.OnFLAPPacket = [&](TFLAPHead& Head, const uint8_t* Data) {
        ++packets;
        got += FLAPHeadSize + size_t{Head.DataLen};
        benchmark::DoNotOptimize(Data);
    };
    const int fd = dup(feed.Reader); // the socket closes its own handle
    net.AttachSocket(fd);
    loop.Select(fd, FD_READ | FD_WRITE | FD_CLOSE, net.NotifyTarget(), SocketNotify);
    size_t total = 0;
    for (auto _ : state) {
        got = 0;
        while (got < PerIteration) loop.RunOnce(-1);
        total += got;
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.counters["packets"] = benchmark::Counter(static_cast<double>(packets),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiveClientPath)->UseRealTime();

} // namespace
