// SPDX-License-Identifier: MIT
// Costs of the send queue and of a client socket's Send/Flush path.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zorvel/platform/EventLoop.h"
#include "zorvel/transport/ClientSocket.h"
#include "zorvel/transport/NetBuffer.h"

namespace zorvel {
namespace {

// One block through the queue: Append, Peek, Advance in two halves, DropFirst.
void BM_NetBufferCycle(benchmark::State& state) {
    const auto len = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> block(len, 0x5A);
    std::vector<uint8_t> area(TNetChunk::MaxLen);
    TNetBuffer q;
    for (auto _ : state) {
        q.Append(block.data(), len);
        benchmark::DoNotOptimize(q.Peek(area.data()));
        q.Advance(len / 2);
        if (q.Advance(len - len / 2)) q.DropFirst();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * len);
}
BENCHMARK(BM_NetBufferCycle)->Arg(100)->Arg(1024)->Arg(8192);

// A backlog of 64 blocks queued and then drained, as while a peer is slow.
void BM_NetBufferBacklog(benchmark::State& state) {
    const auto len = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> block(len, 0x5A);
    std::vector<uint8_t> area(TNetChunk::MaxLen);
    TNetBuffer q;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) q.Append(block.data(), len);
        while (uint32_t n = q.Peek(area.data())) {
            if (q.Advance(n)) q.DropFirst();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 64 * len);
}
BENCHMARK(BM_NetBufferBacklog)->Arg(100)->Arg(1024);

// TClSock::Send over an adopted socketpair whose far end is drained after
// every block: OnSend, one chunk, one send(2), the drop.
void BM_ClSockSend(benchmark::State& state) {
    const auto len = static_cast<uint32_t>(state.range(0));
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    TEventLoop loop;
    TClSock sock(loop);
    sock.Attach(pair[0]);
    loop.Select(pair[0], FD_READ | FD_WRITE | FD_CLOSE, sock.Window(), SocketNotify);
    for (int i = 0; i < 100 && !sock.CanWrite(); ++i) loop.RunOnce(10);
    if (!sock.CanWrite()) {
        state.SkipWithError("socket never became writable");
        close(pair[1]);
        return;
    }
    std::vector<uint8_t> block(len, 0x5A);
    std::vector<char> sink(65536);
    for (auto _ : state) {
        sock.Send(block.data(), len);
        for (uint32_t got = 0; got < len;) {
            ssize_t n = recv(pair[1], sink.data(), sink.size(), 0);
            if (n <= 0) break;
            got += static_cast<uint32_t>(n);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * len);
    close(pair[1]);
}
BENCHMARK(BM_ClSockSend)->Arg(100)->Arg(1024)->Arg(8192);

} // namespace
} // namespace zorvel
