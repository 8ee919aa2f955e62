// SPDX-License-Identifier: MIT
#include "zorvel/platform/detail/Timers.h"

#include <algorithm>
#include <cstdint>

namespace zorvel::detail {

namespace {

uint32_t SlotOf(TTimerId id, int bits) {
    return static_cast<uint32_t>(id & ((uint64_t{1} << bits) - 1));
}

} // namespace

TTimerId TTimers::Set(uint64_t sink, uint32_t interval) {
    if (interval == 0) return 0;
    TSinkTable::Entry* owner = FSinks.Find(sink);
    if (!owner) return 0;
    uint32_t slot;
    if (!FFreeSlots.empty()) {
        slot = FFreeSlots.back();
        FFreeSlots.pop_back();
    } else {
        if (FSlots.size() >= (size_t{1} << SlotBits)) return 0;
        slot = static_cast<uint32_t>(FSlots.size());
        FSlots.emplace_back();
    }
    if (FNextSeq >> (64 - SlotBits) != 0) FNextSeq = 1;
    Timer& t = FSlots[slot];
    t.Sink = sink;
    t.Interval = interval;
    t.Deadline = FClock.NowMs() + interval;
    t.Id = FNextSeq++ << SlotBits | slot;
    t.NextOfSink = owner->FirstTimer;
    owner->FirstTimer = slot + 1;
    ++FLive;
    FHeap.push({t.Deadline, t.Id});
    return t.Id;
}

TTimers::Timer* TTimers::Find(TTimerId id) {
    const uint32_t slot = SlotOf(id, SlotBits);
    if (slot >= FSlots.size()) return nullptr;
    Timer& t = FSlots[slot];
    return t.Interval != 0 && t.Id == id ? &t : nullptr;
}

void TTimers::Free(uint32_t slot, TSinkTable::Entry* owner) {
    Timer& t = FSlots[slot];
    // A sink holds a timer or two: the walk is short.
    if (owner) {
        uint32_t* link = &owner->FirstTimer;
        while (*link != 0 && *link != slot + 1) link = &FSlots[*link - 1].NextOfSink;
        if (*link != 0) *link = t.NextOfSink;
    }
    t.Interval = 0;
    t.NextOfSink = 0;
    t.Id = 0;
    FFreeSlots.push_back(slot);
    --FLive;
}

void TTimers::Kill(TTimerId id) {
    Timer* t = Find(id);
    if (!t) return;
    Free(SlotOf(id, SlotBits), FSinks.Find(t->Sink));
    // Killed timers leave their heap entries behind until they reach the top;
    // a program that keeps restarting long timers would pile them up.
    if (FHeap.size() > 2 * FLive + 1024) Rebuild();
}

void TTimers::DropSink(TSinkTable::Entry& entry) {
    while (entry.FirstTimer != 0) Free(entry.FirstTimer - 1, &entry);
}

void TTimers::Rebuild() {
    std::vector<HeapItem> live;
    live.reserve(FLive);
    for (size_t slot = 0; slot < FSlots.size(); ++slot) {
        const Timer& t = FSlots[slot];
        if (t.Interval != 0) live.push_back({t.Deadline, t.Id});
    }
    FHeap = decltype(FHeap)(std::greater<HeapItem>(), std::move(live));
}

// Drops heap entries of killed or rescheduled timers from the top.
const TTimers::HeapItem* TTimers::Top() {
    while (!FHeap.empty()) {
        const HeapItem& top = FHeap.top();
        const Timer* t = Find(top.Id);
        if (t && t->Deadline == top.Deadline) return &top;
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
        Timer& t = *Find(id); // Top found it live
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
