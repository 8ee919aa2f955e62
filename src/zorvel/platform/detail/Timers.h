// SPDX-License-Identifier: MIT
// The loop's repeating timers: a heap ordered by deadline on the loop's clock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zorvel/platform/detail/SinkTable.h"

namespace zorvel::detail {

class TTimers {
public:
    TTimers(TSinkTable& sinks, TClock& clock) : FSinks(sinks), FClock(clock) {}

    TTimerId Set(uint64_t sink, uint32_t intervalMs);
    // The running timer id next due intervalMs from now, then at that
    // interval; false when id is not running.
    bool Reset(TTimerId id, uint32_t intervalMs);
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
        bool operator<(const HeapItem& o) const {
            return Deadline != o.Deadline ? Deadline < o.Deadline : Id < o.Id;
        }
    };
    // Slots live in blocks that never move, as a deque's would, but a slot
    // is found with a shift and a mask: every tick looks one up.
    static constexpr int BlockBits = 7;
    static constexpr uint32_t BlockSize = uint32_t{1} << BlockBits;

    Timer& SlotAt(uint32_t slot) { return FBlocks[slot >> BlockBits][slot & (BlockSize - 1)]; }
    void Rebuild();
    // The earliest heap entry of a live timer (stale ones above it are
    // dropped), or null.
    const HeapItem* Top();
    // The heap's order, restored below (SiftDown) or above (SiftUp, up to
    // the entry at top) the entry at k.
    void SiftDown(size_t k);
    void SiftUp(size_t k, size_t top = 0);
    void Push(const HeapItem& item);
    void PopTop();
    // Drops the entries of timers killed or moved once they are as many
    // again as the live ones: a program that keeps restarting long timers
    // would pile them up.
    void Trim();
    // The live timer of id, or null.
    Timer* Find(TTimerId id);
    // Takes the timer in slot off its sink's list and frees the slot.
    void Free(uint32_t slot, TSinkTable::Entry* owner);

    TSinkTable& FSinks;
    TClock& FClock;
    std::vector<std::unique_ptr<Timer[]>> FBlocks;
    uint32_t FSlotCount = 0;
    std::vector<uint32_t> FFreeSlots;
    size_t FLive = 0;
    uint64_t FNextSeq = 1;
    // A binary heap, earliest first: each tick moves its timer's entry down
    // in place rather than taking it out and putting it back.
    std::vector<HeapItem> FHeap;
};

} // namespace zorvel::detail
