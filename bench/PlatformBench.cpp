// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "zorvel/platform/Charset.h"
#include "zorvel/platform/Event.h"
#include "zorvel/platform/EventLoop.h"

using namespace zorvel;

// One post and its delivery: the cost of a notification round trip.
static void BM_PostDeliver(benchmark::State& state) {
    TManualClock clock;
    TEventLoop loop(&clock);
    uint64_t n = 0;
    TNotifySink sink(loop, [&](const TNotifyMsg&) { ++n; });
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) loop.Post(sink, WM_USER, 0, 0);
        loop.RunOnce(0);
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_PostDeliver);

// A readable socket drained one notification at a time, as a client socket reads.
static void BM_ReadNotify(benchmark::State& state) {
    TEventLoop loop;
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    char buf[1024];
    TNotifySink sink(loop, [&](const TNotifyMsg& m) {
        [[maybe_unused]] ssize_t r = read(static_cast<int>(m.WParam), buf, 1023);
    });
    loop.Select(sv[0], FD_READ | FD_CLOSE, sink, 0x420);
    std::string chunk(1023, 'x');
    for (auto _ : state) {
        [[maybe_unused]] ssize_t w = write(sv[1], chunk.data(), chunk.size());
        loop.RunOnce(0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1023);
    loop.Unselect(sv[0]);
    close(sv[0]);
    close(sv[1]);
}
BENCHMARK(BM_ReadNotify);

// Many repeating timers on one heap.
static void BM_Timers(benchmark::State& state) {
    TManualClock clock;
    TEventLoop loop(&clock);
    TNotifySink sink(loop, [](const TNotifyMsg&) {});
    for (int i = 0; i < state.range(0); ++i)
        loop.SetTimer(sink, 1 + static_cast<uint32_t>(i % 100));
    for (auto _ : state) {
        clock.Advance(1);
        loop.RunOnce(0);
    }
}
BENCHMARK(BM_Timers)->Arg(10)->Arg(1000);

static void BM_Utf8ToCodePage(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 hello ";
    for (auto _ : state) benchmark::DoNotOptimize(Utf8ToCodePage(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToCodePage);

// Raising an event with a capturing handler: a TEvent beside a slot of a
// block of many, assigned among others (what a client's OnX costs to raise).
struct TBenchEvents {
    zorvel::detail::TEventTable EventTable;
    TEventSlot<TEvent<void(int)>, 0> OnFirst;
    TEventSlot<TEvent<void(int)>, 1> OnSecond;
    TEventSlot<TEvent<void(int)>, 2> OnThird;
};
ZORVEL_EVENT_SLOT_AT(TBenchEvents, OnThird);

static void BM_RaiseEvent(benchmark::State& state) {
    int64_t sum = 0;
    TEvent<void(int)> event = [&sum](int v) { sum += v; };
    for (auto _ : state) {
        event(1);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(sum);
}
BENCHMARK(BM_RaiseEvent);

static void BM_RaiseSlot(benchmark::State& state) {
    int64_t sum = 0;
    TBenchEvents events;
    events.OnFirst = [&sum](int v) { sum -= v; };
    events.OnThird = [&sum](int v) { sum += v; };
    for (auto _ : state) {
        events.OnThird(1);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(sum);
}
BENCHMARK(BM_RaiseSlot);
