// SPDX-License-Identifier: MIT
// Direct connections: scrambling and unscrambling of message packets; peer
// framing of a verified connection over a realistic stream in the 1,023-byte
// blocks the socket delivers, beside memcpy of the same blocks in the same
// run; and the whole four-step handshake between two controls over loopback.
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "zorvel/direct/DirectClient.h"
#include "zorvel/direct/DirectControl.h"
#include "zorvel/protocol/PeerPackets.h"

namespace {

using namespace zorvel;

constexpr size_t BlockSize = 1023; // what TClSock reads per notification

// --- Scrambling ---------------------------------------------------------------------

void BM_ScramblePeer(benchmark::State& state) {
    TPacketBuf b;
    BuildPeerMsgHead(b, PeerSubMsg, 1, 1);
    AppendLE(b, 0, 2);
    AppendZText(b, std::string(static_cast<size_t>(state.range(0)) - 31, 'x'));
    for (auto _ : state) {
        ScramblePeer(b.Data, b.Len, PeerVersion);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * b.Len);
}
BENCHMARK(BM_ScramblePeer)->Arg(40)->Arg(500);

void BM_UnscramblePeer(benchmark::State& state) {
    TPacketBuf b;
    BuildPeerMsgHead(b, PeerSubMsg, 1, 1);
    AppendLE(b, 0, 2);
    AppendZText(b, std::string(static_cast<size_t>(state.range(0)) - 31, 'x'));
    ScramblePeer(b.Data, b.Len, PeerVersion);
    TPacketBuf work = b;
    bool ok = true;
    for (auto _ : state) {
        // The masked words again, scrambled.
        std::memcpy(work.Data, b.Data, 8 + (b.Len + 2) / 4);
        ok &= UnscramblePeer(work.Data, b.Len, PeerVersion);
        benchmark::ClobberMemory();
    }
    if (!ok) state.SkipWithError("check word refused");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * b.Len);
}
BENCHMARK(BM_UnscramblePeer)->Arg(40)->Arg(500);

// --- Framing --------------------------------------------------------------------------

// About 4 MB of what a direct connection carries: messages of tens to
// hundreds of bytes, their acknowledgements, now and then a long one.
const std::string& Stream() {
    static const std::string stream = [] {
        std::mt19937 rng(8);
        std::string s;
        while (s.size() < 4u << 20) {
            const unsigned kind = rng() % 100;
            const size_t len = kind < 40 ? 40 : kind < 90 ? 40 + rng() % 500 : 1000 + rng() % 7000;
            s += static_cast<char>(len & 0xFF);
            s += static_cast<char>(len >> 8);
            s += static_cast<char>(PeerCmdMsg);
            for (size_t i = 1; i < len; ++i) s += static_cast<char>(rng());
        }
        return s;
    }();
    return stream;
}

// A control with one accepted connection from UIN 1000 that has passed the
// init checks; its socket is connected to a socket pair nobody reads.
struct TVerifiedPeer {
    TEventLoop Loop;
    TDirectControl Control{2000, Loop, 0};
    int Far = -1;
    TDirectClient* Client = nullptr;

    TVerifiedPeer() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        Far = fds[1];
        auto sock = std::make_unique<TMySock>(Loop);
        sock->AttachSocket(fds[0]);
        Control.AcceptClient(nullptr, std::move(sock));
        Control.AddPeerInfo(1000, 7, htonl(INADDR_LOOPBACK), htonl(INADDR_LOOPBACK), 4000);
        Client = Control.Clients()[0].get();
        TPacketBuf init;
        BuildPeerInit(init, 7, 2000, 1000, 4000, 0, 0, P_NONE);
        uint8_t wire[2 + 48] = {48, 0};
        std::memcpy(wire + 2, init.Data, init.Len);
        Client->Sock().DataReceived(wire, sizeof wire);
    }
    ~TVerifiedPeer() {
        if (Far != -1) close(Far);
    }
};

void BM_PeerFraming(benchmark::State& state) {
    const std::string& s = Stream();
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    TVerifiedPeer peer;
    if (!peer.Client || !peer.Client->Verified()) {
        state.SkipWithError("no verified connection");
        return;
    }
    size_t packets = 0, total = 0;
    // The client always watches the dumps and takes every message packet.
    peer.Control.OnPktDump = [](TObject*, const void*, uint32_t, bool) {};
    peer.Control.OnPeerPacket = [&](TDirectClient*, uint32_t, TPacketBuf& Packet, uint32_t Len) {
        ++packets;
        total += Len;
        benchmark::DoNotOptimize(Packet.Data);
    };
    // Handed the blocks as its socket's receive event would.
    TDirectClient& client = *peer.Client;
    for (auto _ : state)
        for (size_t pos = 0; pos < s.size(); pos += BlockSize)
            client.SockReceive(bytes + pos, std::min(BlockSize, s.size() - pos));
    benchmark::DoNotOptimize(total);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
    state.counters["packets"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerFraming);

// Every block copied into one 8 KB buffer, as gathering a packet does.
void BM_PeerMemcpySameBlocks(benchmark::State& state) {
    const std::string& s = Stream();
    static uint8_t dest[PacketDataSize];
    for (auto _ : state) {
        for (size_t pos = 0; pos < s.size(); pos += BlockSize) {
            std::memcpy(dest, s.data() + pos, std::min(BlockSize, s.size() - pos));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_PeerMemcpySameBlocks);

// --- Handshake ------------------------------------------------------------------------

// A opens a connection to B, both check each other's init, and both
// completions arrive; then the connections are dropped for the next round.
void BM_PeerHandshakeLoopback(benchmark::State& state) {
    TEventLoop loop;
    TDirectControl a(1000, loop, 0), b(2000, loop, 0);
    const uint32_t lo = htonl(INADDR_LOOPBACK);
    a.AddPeerInfo(2000, 0x1234, lo, lo, b.Port());
    b.AddPeerInfo(1000, 0x1234, lo, lo, a.Port());
    int completions = 0;
    auto count = [&](TObject*, const void* buf, uint32_t len, bool in) {
        completions += in && len > 2 && static_cast<const uint8_t*>(buf)[2] == PeerCmdConfirm;
    };
    a.OnPktDump = count;
    b.OnPktDump = count;
    for (auto _ : state) {
        completions = 0;
        a.ConnectPeer(2000);
        while (completions < 2) loop.RunOnce(1000);
        a.ClientDone(a.Clients()[0].get());
        while (!b.Clients().empty()) loop.RunOnce(1000);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerHandshakeLoopback)->Unit(benchmark::kMicrosecond);

} // namespace
