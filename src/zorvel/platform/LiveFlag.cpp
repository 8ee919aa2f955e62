// SPDX-License-Identifier: MIT
#include "zorvel/platform/Raise.h"

#include <mutex>

namespace zorvel::detail {

#if defined(__SANITIZE_ADDRESS__)
#define ZORVEL_LIVE_BLOCKS_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVEL_LIVE_BLOCKS_ON_HEAP 1
#endif
#endif

#ifdef ZORVEL_LIVE_BLOCKS_ON_HEAP

// Under AddressSanitizer each block is its own allocation, so that a block
// read after its last holder let go is still caught.
TLiveBlock* TakeLiveBlock() {
    return new TLiveBlock{true, 1};
}

void GiveLiveBlock(TLiveBlock* Block) noexcept {
    delete Block;
}

#else

namespace {

// A free block keeps the next free one in its place.
union TSlot {
    TLiveBlock Block;
    TSlot* Next;
};

constexpr size_t SlotsPerPage = 4096 / sizeof(TSlot);

struct TPool {
    std::mutex Lock;
    TSlot* Free = nullptr;
};

TPool& Pool() {
    static auto* pool = new TPool; // outlives every static component
    return *pool;
}

} // namespace

TLiveBlock* TakeLiveBlock() {
    TPool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.Lock);
    if (!pool.Free) {
        // Pages stay for the program: a block may be let go at any time.
        auto* page = new TSlot[SlotsPerPage];
        for (size_t k = 0; k + 1 < SlotsPerPage; ++k) page[k].Next = &page[k + 1];
        page[SlotsPerPage - 1].Next = nullptr;
        pool.Free = page;
    }
    TSlot* slot = pool.Free;
    pool.Free = slot->Next;
    slot->Block = TLiveBlock{true, 1};
    return &slot->Block;
}

void GiveLiveBlock(TLiveBlock* Block) noexcept {
    TPool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.Lock);
    auto* slot = reinterpret_cast<TSlot*>(Block);
    slot->Next = pool.Free;
    pool.Free = slot;
}

#endif

} // namespace zorvel::detail
