// SPDX-License-Identifier: MIT
#include "zorvel/platform/EventLoop.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "zorvel/platform/detail/Posts.h"
#include "zorvel/platform/detail/ResolverPool.h"
#include "zorvel/platform/detail/Selections.h"
#include "zorvel/platform/detail/SinkTable.h"
#include "zorvel/platform/detail/Timers.h"
#include "zorvel/platform/detail/WakeFd.h"

namespace zorvel {

uint64_t TSteadyClock::NowMs() const {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Loops are kept in attach order, which is also the order in which Elapse runs them.
void TManualClock::Attach(TEventLoop& loop) {
    FLoops.push_back(&loop);
}

void TManualClock::Detach(TEventLoop& loop) {
    std::erase(FLoops, &loop);
}

void TManualClock::Elapse(uint64_t ms) {
    // Each loop runs until it has nothing more to do; a handler that keeps
    // posting cannot hold the clock still for ever.
    auto drain = [this] {
        for (int round = 0; round < 100000; ++round) {
            bool any = false;
            // Indexing, with the size read again each time, stays valid when a handler creates or
            // destroys a loop on this clock and so changes FLoops. RunOnce runs for each loop even
            // once any is true.
            for (size_t i = 0; i < FLoops.size(); ++i) any |= FLoops[i]->RunOnce(0);
            if (!any) return;
        }
    };
    const uint64_t end = FNow + ms;
    drain();
    // Stepping from deadline to deadline lets a repeating timer tick as often
    // as the time passed holds, and each tick see the time it was due at.
    while (FNow < end) {
        uint64_t next = end;
        for (TEventLoop* loop : FLoops) {
            int in = loop->NextTimeoutMs();
            // At least 1 ms per step, so the time still moves on when a loop reports 0. With FNow
            // 100, ms 250 and a 100 ms timer set at 100, the steps are 200, 300 and 350: two
            // ticks, and the third stays due at 400.
            if (in >= 0) next = std::min(next, FNow + std::max(in, 1));
        }
        FNow = next;
        drain();
    }
}

// The order of the members matters: Timers dereferences Clock, and Posts and Resolver take Sinks
// and Wake, so those must be initialized first. Destruction runs in reverse, so Sinks outlasts the
// parts that refer to it.
struct TEventLoop::Impl {
    TSteadyClock Steady;
    TClock* Clock;
    std::shared_ptr<detail::TWakeFd> Wake = std::make_shared<detail::TWakeFd>();
    detail::TSinkTable Sinks;
    detail::TSelections Selections{Sinks};
    detail::TTimers Timers{Sinks, *Clock};
    detail::TPosts Posts{Sinks, *Wake};
    detail::TResolverPool Resolver{Sinks, Wake};
    bool Quit = false;
    // PostBeforeWait's notifications: sink id and code.
    std::vector<std::pair<uint64_t, uint32_t>> BeforeWait;

    explicit Impl(TClock* clock) : Clock(clock ? clock : &Steady) {
        Selections.WatchWake(Wake->Fd());
    }

    // Each part drops what it holds through the sink's entry, so the entry is freed last.
    // BeforeWait is left alone, as it holds ids, not pointers. An unknown id does nothing.
    void RemoveSink(uint64_t id) {
        detail::TSinkTable::Entry* e = Sinks.Find(id);
        if (!e) return;
        Selections.DropSink(*e);
        Timers.DropSink(*e);
        Resolver.DropSink(*e);
        Sinks.Free(id);
    }

    int RunOnce(int timeoutMs) {
        int delivered = Timers.Run();
        delivered += Posts.Run();

        int wait = timeoutMs;
        // The wait is cut to 0 once something was delivered or posts remain, else to the next
        // timer. With timeoutMs -1 and a timer due in 40 ms it becomes 40; with timeoutMs 10 it
        // stays 10.
        if (delivered > 0 || !Posts.Empty()) {
            wait = 0;
        } else if (!Clock->IsManual()) {
            int next = Timers.NextMs();
            if (next >= 0 && (wait < 0 || next < wait)) wait = next;
        }

        if (!BeforeWait.empty()) {
            std::vector<std::pair<uint64_t, uint32_t>> due;
            // The swap empties the list before any handler runs: a handler may add to BeforeWait
            // without disturbing this iteration, and a nested RunOnce does not deliver the same
            // entries again.
            due.swap(BeforeWait);
            for (const auto& [sink, code] : due) Sinks.Deliver(sink, TNotifyMsg{code, 0, 0});
            if (!Posts.Empty()) wait = 0;
        }
        bool woke = false;
        delivered += Selections.Wait(wait, woke);
        if (woke) {
            Wake->Clear();
            Posts.Woken();
        }
        delivered += Resolver.Run();
        // A wait that ended because a timer came due has delivered nothing yet, so its tick is
        // delivered in this call. After a wait of 0 the run at the top is recent enough.
        if (delivered == 0 && wait != 0) delivered += Timers.Run();

        // Posts made during this round must keep the descriptor readable for
        // an outer loop that waits on Fd().
        Posts.Show();
        return delivered;
    }
};

TEventLoop::TEventLoop(TClock* clock) : FImpl(std::make_unique<Impl>(clock)) {
    FImpl->Clock->Attach(*this);
}

TEventLoop::~TEventLoop() {
    // This comes before FImpl is destroyed, because the clock may be the Steady inside it.
    FImpl->Clock->Detach(*this);
}

TEventLoop& TEventLoop::Main() {
    static TEventLoop loop;
    return loop;
}

bool TEventLoop::Select(int fd, uint32_t mask, TNotifySink& sink, uint32_t code) {
    return FImpl->Selections.Select(fd, mask, sink.Id(), code);
}
void TEventLoop::Unselect(int fd) {
    FImpl->Selections.Unselect(fd);
}
void TEventLoop::UnselectClosing(int fd) {
    FImpl->Selections.UnselectClosing(fd);
}
void TEventLoop::ReenableWrite(int fd) {
    FImpl->Selections.ReenableWrite(fd);
}

void TEventLoop::Post(TNotifySink& sink, uint32_t code, uintptr_t wParam, intptr_t lParam) {
    FImpl->Posts.Post(sink.Id(), TNotifyMsg{code, wParam, lParam});
}

void TEventLoop::PostBeforeWait(TNotifySink& sink, uint32_t code) {
    FImpl->BeforeWait.emplace_back(sink.Id(), code);
}

TTimerId TEventLoop::SetTimer(TNotifySink& sink, uint32_t intervalMs) {
    return FImpl->Timers.Set(sink.Id(), intervalMs);
}
bool TEventLoop::ResetTimer(TTimerId id, uint32_t intervalMs) {
    return FImpl->Timers.Reset(id, intervalMs);
}
void TEventLoop::KillTimer(TTimerId id) {
    FImpl->Timers.Kill(id);
}

bool TEventLoop::Resolve(const std::string& host, TNotifySink& sink, uint32_t code) {
    return FImpl->Resolver.Resolve(host, sink.Id(), code);
}

bool TEventLoop::RunOnce(int timeoutMs) {
    return FImpl->RunOnce(timeoutMs) > 0;
}

void TEventLoop::Run() {
    FImpl->Quit = false;
    while (!FImpl->Quit) RunOnce(-1);
    // Nested Runs share the one flag, so clearing it here lets an outer Run carry on after the
    // inner one returns.
    FImpl->Quit = false;
}

void TEventLoop::Quit() {
    FImpl->Quit = true;
    // Setting the flag alone would not end a wait: a PostBeforeWait handler runs after the timeout
    // is chosen and does not count as delivered, so the round could still block.
    FImpl->Wake->Wake();
}

int TEventLoop::Fd() const {
    FImpl->Posts.Watch();
    return FImpl->Selections.Fd();
}

int TEventLoop::NextTimeoutMs() const {
    // Pending posts count as work due now, so an outer loop does not sleep on them.
    return FImpl->Posts.Empty() ? FImpl->Timers.NextMs() : 0;
}

TClock& TEventLoop::Clock() const {
    return *FImpl->Clock;
}

TNotifySink::TNotifySink(TEventLoop& loop, THandler handler) : FLoop(loop) {
    THandler* held = handler ? new THandler(std::move(handler)) : nullptr;
    std::memcpy(FStore, &held, sizeof held);
    if (held) FCall = &CallHeap;
    // Registration comes last, when FCall and FStore are ready for a delivery.
    FId = Register();
}

uint64_t TNotifySink::Register() {
    return FLoop.FImpl->Sinks.Add(this);
}

void TNotifySink::CallHeap(const void* store, const TNotifyMsg& msg) {
    THandler* held;
    std::memcpy(&held, store, sizeof held);
    // A copy: the handler may destroy the sink, and the THandler with it.
    THandler handler = *held;
    handler(msg);
}

TNotifySink::~TNotifySink() {
    FLoop.FImpl->RemoveSink(FId);
    // FCall tells what FStore holds: only with CallHeap is it an owned pointer. Inline handlers
    // are trivially destructible and need nothing.
    if (FCall == &CallHeap) {
        THandler* held;
        std::memcpy(&held, FStore, sizeof held);
        delete held;
    }
}

} // namespace zorvel
