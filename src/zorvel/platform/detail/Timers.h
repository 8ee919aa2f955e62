// SPDX-License-Identifier: MIT
// The loop's repeating timers: a heap ordered by deadline on the loop's clock.
#pragma once

#include <cstdint>
#include <queue>
#include <unordered_map>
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
    struct Timer {
        uint64_t Sink;
        uint32_t Interval;
        uint64_t Deadline;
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

    TSinkTable& FSinks;
    TClock& FClock;
    std::unordered_map<TTimerId, Timer> FTimers;
    std::priority_queue<HeapItem, std::vector<HeapItem>, std::greater<HeapItem>> FHeap;
    TTimerId FNextId = 1;
};

} // namespace zorvel::detail
