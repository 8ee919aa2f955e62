// SPDX-License-Identifier: MIT
// FLAP framing throughput of TICQNet over a realistic server stream, read in
// the 1,023-byte blocks the client socket delivers, beside memcpy of the same
// blocks (into one cache-hot buffer, the strictest yardstick, and on into a
// stream-sized buffer) and a byte-at-a-time framer, the rule as written.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zorvel/client/ICQNet.h"

namespace {

using namespace zorvel;

constexpr size_t BlockSize = 1023; // what TClSock reads per notification

std::string Packet(uint8_t channel, size_t len, std::mt19937& rng) {
    std::string p = {0x2A,
                     static_cast<char>(channel),
                     static_cast<char>(rng()),
                     static_cast<char>(rng()),
                     static_cast<char>(len >> 8),
                     static_cast<char>(len & 0xFF)};
    for (size_t i = 0; i < len; ++i) p += static_cast<char>(rng());
    return p;
}

// About 4 MB of what a logged-in client hears: mostly presence notices and
// messages of tens to hundreds of bytes, keep-alives, and now and then a
// stored list or an offline-message batch of several kilobytes.
const std::string& Stream() {
    static const std::string stream = [] {
        std::mt19937 rng(7);
        std::string s;
        while (s.size() < 4u << 20) {
            unsigned kind = rng() % 100;
            if (kind < 45)
                s += Packet(2, 40 + rng() % 120, rng); // presence
            else if (kind < 80)
                s += Packet(2, 100 + rng() % 500, rng); // messages
            else if (kind < 95)
                s += Packet(5, 0, rng); // keep-alive
            else
                s += Packet(2, 2000 + rng() % 6000, rng); // list, batch
        }
        return s;
    }();
    return stream;
}

void BM_FlapFraming(benchmark::State& state) {
    const std::string& s = Stream();
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    TEventLoop loop;
    TICQNet net(loop);
    size_t packets = 0, dataBytes = 0;
    // The client always watches the dumps; a trivial observer costs the call.
    net.OnPktDump = [&](TObject*, const void*, uint32_t, bool) {};
    net.OnFLAPPacket = [&](TFLAPHead& head, const uint8_t* data) {
        ++packets;
        dataBytes += head.DataLen;
        benchmark::DoNotOptimize(data);
    };
    for (auto _ : state)
        for (size_t pos = 0; pos < s.size(); pos += BlockSize)
            net.DataReceived(bytes + pos, static_cast<int>(std::min(BlockSize, s.size() - pos)));
    benchmark::DoNotOptimize(dataBytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
    state.counters["packets"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FlapFraming);

// Every block copied into one 8 KB buffer, as gathering a packet does.
void BM_MemcpySameBlocks(benchmark::State& state) {
    const std::string& s = Stream();
    static uint8_t dest[FLAPHeadSize + FLAPMaxDataLen];
    for (auto _ : state) {
        for (size_t pos = 0; pos < s.size(); pos += BlockSize) {
            std::memcpy(dest, s.data() + pos, std::min(BlockSize, s.size() - pos));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_MemcpySameBlocks);

// The same blocks copied on into a buffer as large as the stream: moving the
// bytes once through memory, as a receiving program that keeps them would.
void BM_MemcpyStream(benchmark::State& state) {
    const std::string& s = Stream();
    std::vector<uint8_t> dest(s.size());
    for (auto _ : state) {
        for (size_t pos = 0; pos < s.size(); pos += BlockSize) {
            std::memcpy(dest.data() + pos, s.data() + pos, std::min(BlockSize, s.size() - pos));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_MemcpyStream);

// The rule as written: store a byte, check the header, check completeness.
struct TByteFramer {
    uint8_t Buf[FLAPHeadSize + FLAPMaxDataLen];
    uint16_t Count = 0;
    uint16_t DataLen = 0;
    bool HeadDone = false;
    size_t Packets = 0;
    void Frame(const uint8_t* p, size_t len) {
        for (size_t i = 0; i < len; ++i) {
            Buf[Count++] = p[i];
            if (Count >= FLAPHeadSize && !HeadDone) {
                HeadDone = true;
                DataLen = static_cast<uint16_t>(Buf[4] << 8 | Buf[5]);
            }
            if (HeadDone && DataLen + FLAPHeadSize == Count) {
                ++Packets;
                benchmark::DoNotOptimize(Buf);
                Count = 0;
                DataLen = 0;
                HeadDone = false;
            }
        }
    }
};

void BM_ByteWiseFraming(benchmark::State& state) {
    const std::string& s = Stream();
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    TByteFramer framer;
    for (auto _ : state)
        for (size_t pos = 0; pos < s.size(); pos += BlockSize)
            framer.Frame(bytes + pos, std::min(BlockSize, s.size() - pos));
    benchmark::DoNotOptimize(framer.Packets);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ByteWiseFraming);

} // namespace
