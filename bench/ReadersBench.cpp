// SPDX-License-Identifier: MIT
// The field readers over a realistic server packet, and the appends that
// build one: both run for every packet the client handles.
#include <benchmark/benchmark.h>
#include <cstring>

#include "zorvel/protocol/PacketBuf.h"

using namespace zorvel;

namespace {

// A presence notice as the server sends it: SNAC(3,0x0B), the UIN as a byte
// text, warning level, TLV count, then the TLVs (user class, status, external
// IP, direct-connection block, online-since, idle time, capabilities).
TPacketBuf UserOnlinePacket() {
    TPacketBuf b;
    std::memset(b.Data, 0, sizeof b.Data);
    ClearBuf(b);
    AppendSNACHeader(b, 0x0003, 0x000B, 0x0000, 0x00000000);
    AppendUINText(b, 123456789);
    AppendBE(b, 0, 2);
    AppendBE(b, 7, 2);
    AppendTLVNum(b, 0x0001, 2, 0x0050);
    AppendTLVNum(b, 0x0006, 4, 0x00010001);
    AppendTLVNum(b, 0x000A, 4, 0xC0A80001);
    uint8_t dc[37] = {0xC0, 0xA8, 0x00, 0x01, 0x00, 0x00, 0x0B, 0xB8, 0x04, 0x00, 0x08};
    AppendTLVBytes(b, 0x000C, sizeof dc, dc);
    AppendTLVNum(b, 0x0003, 4, 0x3B9ACA00);
    AppendTLVNum(b, 0x0004, 2, 0x0005);
    AppendTLVText(b, 0x000D, std::string(64, '\x09'));
    b.Len = 0;
    return b;
}

struct TParsed {
    TSNACHead Head;
    std::string UIN;
    uint32_t Status = 0, IP = 0, Port = 0;
};

void ParseUserOnline(TPacketBuf& b, TParsed& p) {
    b.Len = 0;
    ReadSNACHeader(b, p.Head);
    p.UIN = ReadByteText(b);
    b.Len += 2; // warning level
    uint32_t count = ReadBE(b, 2);
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t type = static_cast<uint16_t>(ReadBE(b, 2));
        uint16_t len = static_cast<uint16_t>(ReadBE(b, 2));
        switch (type) {
        case 0x0006: p.Status = ReadBE(b, 4); break;
        case 0x000A: p.IP = ReadBE(b, 4); break;
        case 0x000C:
            b.Len += 4;
            p.Port = ReadBE(b, 4);
            b.Len = static_cast<uint16_t>(b.Len + len - 8);
            break;
        default: b.Len = static_cast<uint16_t>(b.Len + len);
        }
    }
}

void BM_ParseUserOnline(benchmark::State& state) {
    TPacketBuf b = UserOnlinePacket();
    TParsed p;
    for (auto _ : state) {
        ParseUserOnline(b, p);
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * b.Len);
}
BENCHMARK(BM_ParseUserOnline);

// The same TLVs walked with the generic text reader, as a handler that
// keeps every value would.
void BM_ReadTLVTextWalk(benchmark::State& state) {
    TPacketBuf b = UserOnlinePacket();
    for (auto _ : state) {
        b.Len = SNACHeadSize;
        benchmark::DoNotOptimize(ReadByteText(b));
        b.Len += 2;
        uint32_t count = ReadBE(b, 2);
        uint16_t type;
        for (uint32_t i = 0; i < count; ++i) benchmark::DoNotOptimize(ReadTLVText(b, type));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * b.Len);
}
BENCHMARK(BM_ReadTLVTextWalk);

void BM_ReadBE(benchmark::State& state) {
    TPacketBuf b = UserOnlinePacket();
    const int width = static_cast<int>(state.range(0));
    for (auto _ : state) {
        b.Len = 0;
        uint32_t sum = 0;
        for (int i = 0; i < 256; ++i) sum += ReadBE(b, width);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_ReadBE)->Arg(1)->Arg(2)->Arg(4);

// A long text field (an offline message), read in one go.
void BM_ReadText(benchmark::State& state) {
    TPacketBuf b;
    std::memset(b.Data, 'x', sizeof b.Data);
    const auto count = static_cast<uint16_t>(state.range(0));
    for (auto _ : state) {
        b.Len = 0;
        benchmark::DoNotOptimize(ReadText(b, count));
    }
    state.SetBytesProcessed(state.iterations() * count);
}
BENCHMARK(BM_ReadText)->Arg(16)->Arg(450)->Arg(8000);

// Building a message request: FLAP, SNAC(4,6), cookie, channel, TLVs.
void BM_BuildMessage(benchmark::State& state) {
    TPacketBuf b;
    uint16_t seq = 0;
    const std::string text(100, 'a');
    for (auto _ : state) {
        BeginFLAP(b, 2, seq);
        AppendSNACHeader(b, 0x0004, 0x0006, 0x0000, 0x00010006);
        AppendBE(b, 0x12345678, 4);
        AppendBE(b, 0x9ABCDEF0, 4);
        AppendBE(b, 1, 2);
        AppendUINText(b, 42);
        AppendBE(b, 0x0002, 2);
        uint16_t lenAt = b.Len;
        b.Len += 2;
        AppendTLVNum(b, 0x0501, 1, 1);
        AppendBE(b, 0x0101, 2);
        AppendBE(b, text.size() + 4, 2);
        AppendBE(b, 0, 4);
        AppendText(b, text);
        uint16_t total = b.Len;
        b.Len = lenAt;
        AppendBE(b, total - lenAt - 2, 2);
        b.Len = total;
        AppendTLVBytes(b, 0x0006, 0, nullptr);
        EndFLAP(b);
        benchmark::DoNotOptimize(b.Data);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * b.Len);
}
BENCHMARK(BM_BuildMessage);

} // namespace
