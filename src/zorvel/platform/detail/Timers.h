// SPDX-License-Identifier: MIT
// The loop's repeating timers: a heap ordered by deadline on the loop's clock.
#pragma once

#include <cstdint>
#include <deque>
#include <queue>
#include <vector>

#include "zorvel/platform/detail/SinkTable.h"

namespace zorvel::detail {

class TTimers {
public:
    TTimers(TSinkTable& sinks, TClock& clock) : FSinks(sinks), FClock(clock) {}

    TTimerId Set(uint64_t sink, uint32_t intervalMs);
    void Kill(TTimerId id);
    // Ends every timer of a sink being destroyed.
    void DropSink(TSinkTable::Entry& entry);

    // Delivers the ticks that are due; returns how many.
    int Run();
    // Milliseconds until the next deadline: 0 when one is due, -1 when none.
    int NextMs();

private:
    // A timer's id is a number counted up at each Set, above the bits of its
    // slot: ids never repeat, and timers due at the same time tick in the
    // order they were set. A timer costs its 32-byte slot and its heap
    // entry: every logged-in client has one.
    static constexpr int SlotBits = 24;
    struct Timer {
        uint64_t Sink = 0;
        uint64_t Deadline = 0;
        TTimerId Id = 0;
        uint32_t Interval = 0; // 0: the slot is free
        // The next timer of the same sink, slot + 1 (0: none).
        uint32_t NextOfSink = 0;
    };
    struct HeapItem {
        uint64_t Deadline;
        TTimerId Id;
        bool operator>(const HeapItem& o) const {
            return Deadline != o.Deadline ? Deadline > o.Deadline : Id > o.Id;
        }
    };

    void Rebuild();
    const HeapItem* Top();
    // The live timer of id, or null.
    Timer* Find(TTimerId id);
    // Takes the timer in slot off its sink's list and frees the slot.
    void Free(uint32_t slot, TSinkTable::Entry* owner);

    TSinkTable& FSinks;
    TClock& FClock;
    std::deque<Timer> FSlots;
    std::vector<uint32_t> FFreeSlots;
    size_t FLive = 0;
    uint64_t FNextSeq = 1;
    std::priority_queue<HeapItem, std::vector<HeapItem>, std::greater<HeapItem>> FHeap;
};

} // namespace zorvel::detail
