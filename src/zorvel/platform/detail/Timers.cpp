// SPDX-License-Identifier: MIT
#include "zorvel/platform/detail/Timers.h"

#include <algorithm>
#include <cstdint>

namespace zorvel::detail {

TTimerId TTimers::Set(uint64_t sink, uint32_t interval) {
    if (interval == 0) return 0;
    TSinkTable::Entry* owner = FSinks.Find(sink);
    if (!owner) return 0;
    TTimerId id = FNextId++;
    uint64_t deadline = FClock.NowMs() + interval;
    FTimers[id] = Timer{sink, interval, deadline};
    owner->Timers.push_back(id);
    FHeap.push({deadline, id});
    return id;
}

void TTimers::Kill(TTimerId id) {
    auto it = FTimers.find(id);
    if (it == FTimers.end()) return;
    if (TSinkTable::Entry* owner = FSinks.Find(it->second.Sink)) TSinkTable::Unlist(owner->Timers, id);
    FTimers.erase(it);
    // Killed timers leave their heap entries behind until they reach the top;
    // a program that keeps restarting long timers would pile them up.
    if (FHeap.size() > 2 * FTimers.size() + 1024) Rebuild();
}

void TTimers::DropSink(TSinkTable::Entry& entry) {
    for (TTimerId timer : entry.Timers) FTimers.erase(timer);
    entry.Timers = {};
}

void TTimers::Rebuild() {
    std::vector<HeapItem> live;
    live.reserve(FTimers.size());
    for (const auto& [id, t] : FTimers) live.push_back({t.Deadline, id});
    FHeap = decltype(FHeap)(std::greater<HeapItem>(), std::move(live));
}

// Drops heap entries of killed or rescheduled timers from the top.
const TTimers::HeapItem* TTimers::Top() {
    while (!FHeap.empty()) {
        const HeapItem& top = FHeap.top();
        auto it = FTimers.find(top.Id);
        if (it != FTimers.end() && it->second.Deadline == top.Deadline) return &top;
        FHeap.pop();
    }
    return nullptr;
}

int TTimers::Run() {
    // No timer, no need to read the clock (a system call on some machines).
    if (FHeap.empty()) return 0;
    int delivered = 0;
    uint64_t now = FClock.NowMs();
    // A timer rescheduled below is due after now, so this ends.
    while (const HeapItem* top = Top()) {
        if (top->Deadline > now) break;
        TTimerId id = top->Id;
        FHeap.pop();
        Timer& t = FTimers[id];
        t.Deadline = now + t.Interval;
        FHeap.push({t.Deadline, id});
        if (FSinks.Deliver(t.Sink, TNotifyMsg{TimerNotify, static_cast<uintptr_t>(id), 0})) ++delivered;
    }
    return delivered;
}

int TTimers::NextMs() {
    const HeapItem* top = Top();
    if (!top) return -1;
    uint64_t now = FClock.NowMs();
    if (top->Deadline <= now) return 0;
    return static_cast<int>(std::min<uint64_t>(top->Deadline - now, INT32_MAX));
}

} // namespace zorvel::detail
