// SPDX-License-Identifier: MIT
#include "zorvel/platform/detail/SinkTable.h"

#include <algorithm>
#include <cstring>

namespace zorvel::detail {

// Hands out ids made of a slot number and that slot's generation, and checks both on each use, so
// a stale id finds nothing after its slot is reused. Slot 3 first gives 0x100000003; Free raises
// the generation, and the next Add there gives 0x200000003. Deliver relies on Find for this check.
uint64_t TSinkTable::Add(TNotifySink* sink) {
    uint32_t slot;
    if (!FFreeSlots.empty()) {
        slot = FFreeSlots.back();
        FFreeSlots.pop_back();
    } else {
        slot = static_cast<uint32_t>(FEntries.size());
        FEntries.emplace_back();
    }
    FEntries[slot].Sink = sink;
    return static_cast<uint64_t>(FEntries[slot].Gen) << 32 | slot;
}

TSinkTable::Entry* TSinkTable::Find(uint64_t id) {
    uint32_t slot = SlotOf(id);
    if (slot >= FEntries.size()) return nullptr;
    Entry& e = FEntries[slot];
    return e.Sink && e.Gen == static_cast<uint32_t>(id >> 32) ? &e : nullptr;
}

void TSinkTable::Free(uint64_t id) {
    Entry* e = Find(id);
    if (!e) return;
    e->Sink = nullptr;
    e->FirstFd = -1;
    e->FirstTimer = 0;
    e->Lookups.reset();
    ++e->Gen;
    FFreeSlots.push_back(SlotOf(id));
}

bool TSinkTable::Deliver(uint64_t id, const TNotifyMsg& msg) {
    Entry* e = Find(id);
    if (!e) return false;
    // Copies: the handler may destroy the sink.
    const TNotifySink::TCall call = e->Sink->FCall;
    // Past this call e may describe a freed or reused slot, so nothing below reads it.
    if (call) {
        alignas(void*) unsigned char store[sizeof(void*)];
        std::memcpy(store, e->Sink->FStore, sizeof store);
        try {
            call(store, msg);
        } catch (...) {
            // An application handler's failure must not take the loop down.
        }
    }
    // True means the sink was live, even if it had no handler or the handler threw.
    return true;
}

// The last item fills the gap, so order is not kept: removing 5 from 5, 7, 9 leaves 9, 7.
void TSinkTable::Unlist(std::vector<uint64_t>& list, uint64_t item) {
    auto at = std::find(list.begin(), list.end(), item);
    if (at == list.end()) return;
    *at = list.back();
    list.pop_back();
}

} // namespace zorvel::detail
