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
        if (FSlotCount >= (uint32_t{1} << SlotBits)) return 0;
        slot = FSlotCount;
        if ((slot & (BlockSize - 1)) == 0) FBlocks.push_back(std::make_unique<Timer[]>(BlockSize));
        ++FSlotCount;
    }
    if (FNextSeq >> (64 - SlotBits) != 0) FNextSeq = 1;
    Timer& t = SlotAt(slot);
    t.Sink = sink;
    t.Interval = interval;
    t.Deadline = FClock.NowMs() + interval;
    t.Id = FNextSeq++ << SlotBits | slot;
    t.NextOfSink = owner->FirstTimer;
    owner->FirstTimer = slot + 1;
    ++FLive;
    Push({t.Deadline, t.Id});
    return t.Id;
}

bool TTimers::Reset(TTimerId id, uint32_t interval) {
    Timer* t = Find(id);
    if (!t || interval == 0) return false;
    const uint64_t deadline = FClock.NowMs() + interval;
    t->Interval = interval;
    // A timer that has just ticked at this interval is already due then.
    if (t->Deadline == deadline) return true;
    t->Deadline = deadline;
    Push({deadline, id});
    Trim();
    return true;
}

TTimers::Timer* TTimers::Find(TTimerId id) {
    const uint32_t slot = SlotOf(id, SlotBits);
    if (slot >= FSlotCount) return nullptr;
    Timer& t = SlotAt(slot);
    return t.Interval != 0 && t.Id == id ? &t : nullptr;
}

void TTimers::Free(uint32_t slot, TSinkTable::Entry* owner) {
    Timer& t = SlotAt(slot);
    // A sink holds a timer or two: the walk is short.
    if (owner) {
        uint32_t* link = &owner->FirstTimer;
        while (*link != 0 && *link != slot + 1) link = &SlotAt(*link - 1).NextOfSink;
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
    // Killed timers leave their heap entries behind until they reach the top.
    Trim();
}

void TTimers::DropSink(TSinkTable::Entry& entry) {
    while (entry.FirstTimer != 0) Free(entry.FirstTimer - 1, &entry);
}

void TTimers::Trim() {
    if (FHeap.size() > 2 * FLive + 1024) Rebuild();
}

void TTimers::Rebuild() {
    std::vector<HeapItem> live;
    live.reserve(FLive);
    for (uint32_t slot = 0; slot < FSlotCount; ++slot) {
        const Timer& t = SlotAt(slot);
        if (t.Interval != 0) live.push_back({t.Deadline, t.Id});
    }
    FHeap = std::move(live);
    for (size_t k = FHeap.size() / 2; k-- > 0;) SiftDown(k);
}

// The entry at k is most often a timer that has just ticked, due later than
// every other: the hole goes down to a leaf with one comparison per level
// (the smaller child moves up), and the entry, put there, rises rarely.
void TTimers::SiftDown(size_t k) {
    const size_t n = FHeap.size(), start = k;
    const HeapItem item = FHeap[k];
    for (size_t child = 2 * k + 1; child < n; child = 2 * k + 1) {
        if (child + 1 < n && FHeap[child + 1] < FHeap[child]) ++child;
        FHeap[k] = FHeap[child];
        k = child;
    }
    FHeap[k] = item;
    SiftUp(k, start);
}

void TTimers::SiftUp(size_t k, size_t top) {
    const HeapItem item = FHeap[k];
    while (k > top) {
        const size_t parent = (k - 1) / 2;
        if (!(item < FHeap[parent])) break;
        FHeap[k] = FHeap[parent];
        k = parent;
    }
    FHeap[k] = item;
}

void TTimers::Push(const HeapItem& item) {
    FHeap.push_back(item);
    SiftUp(FHeap.size() - 1);
}

void TTimers::PopTop() {
    FHeap.front() = FHeap.back();
    FHeap.pop_back();
    if (!FHeap.empty()) SiftDown(0);
}

// Drops heap entries of killed or rescheduled timers from the top.
const TTimers::HeapItem* TTimers::Top() {
    while (!FHeap.empty()) {
        const HeapItem& top = FHeap.front();
        const Timer* t = Find(top.Id);
        if (t && t->Deadline == top.Deadline) return &top;
        PopTop();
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
        const TTimerId id = top->Id;
        Timer& t = *Find(id); // Top found it live
        t.Deadline = now + t.Interval;
        const uint64_t sink = t.Sink;
        // The next tick's entry takes the place of this one's.
        FHeap.front().Deadline = t.Deadline;
        SiftDown(0);
        if (FSinks.Deliver(sink, TNotifyMsg{TimerNotify, static_cast<uintptr_t>(id), 0})) ++delivered;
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
