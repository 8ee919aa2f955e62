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

} // namespace

TEventBlock* DetachedFind(const void* slot) noexcept {
    std::lock_guard lock(GDetachedLock);
    auto& list = Detached();
    for (auto i = list.size(); i-- > 0;)
        if (list[i].Slot == slot) return list[i].Block;
    return nullptr;
}

void DetachedSet(const void* slot, TEventBlock* block) {
    TEventBlock* old = nullptr;
    {
        std::lock_guard lock(GDetachedLock);
        auto& list = Detached();
        auto i = list.size();
        while (i-- > 0 && list[i].Slot != slot) {
        }
        if (i != static_cast<decltype(i)>(-1)) {
            old = list[i].Block;
            if (block)
                list[i].Block = block;
            else
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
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
