// SPDX-License-Identifier: MIT
#include "zorvel/platform/Event.h"

#include <mutex>
#include <vector>

namespace zorvel::detail {

namespace {

// Copies of slots are few and short-lived (a handler saved to chain to it),
// so a list searched from its end serves them; the lock lets copies live on
// any thread.
struct TDetached {
    const void* Slot;
    TEventBlock* Block;
};
std::mutex GDetachedLock;
std::vector<TDetached>& Detached() {
    static auto* list = new std::vector<TDetached>(); // outlives every static copy
    return *list;
}

// The entry of slot, searched from the newest, or null.
TDetached* Entry(std::vector<TDetached>& list, const void* slot) noexcept {
    for (auto i = list.size(); i-- > 0;)
        if (list[i].Slot == slot) return &list[i];
    return nullptr;
}

} // namespace

TEventBlock* DetachedFind(const void* slot) noexcept {
    std::lock_guard lock(GDetachedLock);
    const TDetached* entry = Entry(Detached(), slot);
    return entry ? entry->Block : nullptr;
}

void DetachedSet(const void* slot, TEventBlock* block) {
    TEventBlock* old = nullptr;
    {
        std::lock_guard lock(GDetachedLock);
        auto& list = Detached();
        if (TDetached* entry = Entry(list, slot)) {
            old = entry->Block;
            if (block)
                entry->Block = block;
            else
                list.erase(list.begin() + (entry - list.data()));
        } else if (block) {
            try {
                list.push_back({slot, block});
            } catch (...) {
                ReleaseBlock(block);
                throw;
            }
        }
    }
    // Outside the lock: a capture's destructor may copy a slot.
    ReleaseBlock(old);
}

} // namespace zorvel::detail
