// SPDX-License-Identifier: MIT
// The loop's table of live sinks: ids that never name a destroyed sink, what
// each sink holds in the loop, and the one place a notification is handed over.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "zorvel/platform/EventLoop.h"

namespace zorvel::detail {

class TSinkTable {
public:
    // Each entry lists what its sink holds in the loop, so that destroying it
    // walks none of the loop's tables: its selections and its timers are
    // linked through their records, its look-ups (rare) kept in a short list
    // made on the first. Queued posts are not listed: they find no sink when
    // their turn comes and are dropped then. Every sink of the program has
    // one: it is kept to 32 bytes.
    struct Entry {
        TNotifySink* Sink = nullptr; // null: the slot is free
        uint32_t Gen = 1;
        int FirstFd = -1;
        uint32_t FirstTimer = 0; // the timers' slot + 1; 0: none
        std::unique_ptr<std::vector<uint64_t>> Lookups;
    };

    uint64_t Add(TNotifySink* sink);
    // The live entry of id, or null once its sink is gone.
    Entry* Find(uint64_t id);
    // Frees the slot; the caller has dropped what the entry listed.
    void Free(uint64_t id);

    // Calls the sink's handler; false if the sink is gone. The handler is
    // copied first, so the sink may be destroyed (or a nested loop may call
    // the same sink) while it runs.
    bool Deliver(uint64_t id, const TNotifyMsg& msg);

    // Removes item from one of an entry's short lists.
    static void Unlist(std::vector<uint64_t>& list, uint64_t item);

private:
    static uint32_t SlotOf(uint64_t id) { return static_cast<uint32_t>(id); }
    // A sink's id is its slot and the slot's generation, which moves on
    // whenever the slot is freed. A deque grows by blocks: no table twice
    // the size of the sinks, and no entry moves.
    std::deque<Entry> FEntries;
    std::vector<uint32_t> FFreeSlots;
};

} // namespace zorvel::detail
