// SPDX-License-Identifier: MIT
// The builders the client runs most: the login request (once per login, but
// with the password hiding), a message (once per recipient) and the status
// announcement (once per login and status change).
#include <benchmark/benchmark.h>
#include <string>

#include "zorvel/protocol/RequestBuilders.h"

using namespace zorvel;

namespace {

void BM_BuildLoginRequest(benchmark::State& state) {
    TPacketBuf buf;
    uint16_t seq = 0;
    const std::string password = "s3cretpw";
    for (auto _ : state) {
        BuildLoginRequest(buf, 123456789, password, seq);
        benchmark::DoNotOptimize(buf.Data);
        benchmark::DoNotOptimize(buf.Len);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildLoginRequest);

// Text length in bytes: a chat line, a paragraph, the longest that fits.
void BM_BuildSendMessage(benchmark::State& state) {
    TPacketBuf buf;
    uint16_t seq = 0;
    const std::string msg(static_cast<size_t>(state.range(0)), 'm');
    for (auto _ : state) {
        BuildSendMessage(buf, 0, 0x00ABCDEF, 123456789, msg, seq);
        benchmark::DoNotOptimize(buf.Data);
        benchmark::DoNotOptimize(buf.Len);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildSendMessage)->Arg(16)->Arg(512)->Arg(8100);

void BM_BuildSetStatus(benchmark::State& state) {
    TPacketBuf buf;
    uint16_t seq = 0;
    for (auto _ : state) {
        BuildSetStatus(buf, 0x00010000, 0x0100007F, 3000, P_NONE, 0x12345678, seq);
        benchmark::DoNotOptimize(buf.Data);
        benchmark::DoNotOptimize(buf.Len);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildSetStatus);

} // namespace
