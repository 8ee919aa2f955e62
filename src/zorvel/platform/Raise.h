// SPDX-License-Identifier: MIT
/// @file
/// Raising an event from a component that its handler may destroy. Shared by
/// the sockets and meant for every component that holds a liveness flag.
#pragma once

#include <cstdint>
#include <utility>

#include "zorvel/platform/Export.h"

namespace zorvel {

namespace detail {
struct TLiveBlock {
    bool Alive;
    uint32_t Holders;
};
/// Blocks of liveness flags come from one pool, packed eight to a cache
/// line, so that the check after each raise finds its block cached rather
/// than at a separate heap address per flag. Both take the pool's lock:
/// blocks are made and freed only as components come and go.
ZORVEL_API TLiveBlock* TakeLiveBlock();
ZORVEL_API void GiveLiveBlock(TLiveBlock* Block) noexcept;
} // namespace detail

/// A component's liveness flag: true while the component lives, false once
/// its destructor ran, and readable for as long as anyone holds a copy. A
/// handler that may destroy the component is called with a copy held, and
/// the caller reads the copy afterwards.
///
/// Copies share one small block, as `std::shared_ptr<bool>` copies would, but count
/// without atomic instructions: a component, its handlers and every holder
/// of its flag live on the thread of the component's event loop. That
/// saves the bus-locked updates that a copy around every send and every
/// read would otherwise cost.
class TLiveFlag {
public:
    /// An empty flag, which owns no block; `Make` gives a live one.
    TLiveFlag() noexcept = default;
    /// A new flag, true, with one holder.
    static TLiveFlag Make() {
        TLiveFlag flag;
        flag.FBlock = detail::TakeLiveBlock();
        return flag;
    }
    /// Another holder of Other's block.
    TLiveFlag(const TLiveFlag& Other) noexcept : FBlock(Other.FBlock) {
        if (FBlock) ++FBlock->Holders;
    }
    /// Takes Other's hold; Other is left empty.
    TLiveFlag(TLiveFlag&& Other) noexcept : FBlock(std::exchange(Other.FBlock, nullptr)) {}
    /// Lets go of this flag's block and holds Other's.
    TLiveFlag& operator=(TLiveFlag Other) noexcept {
        std::swap(FBlock, Other.FBlock);
        return *this;
    }
    /// The last holder frees the block.
    ~TLiveFlag() {
        if (FBlock && --FBlock->Holders == 0) detail::GiveLiveBlock(FBlock);
    }

    /// The shared value; the owner's destructor sets it false.
    bool& operator*() const noexcept { return FBlock->Alive; }
    /// Whether this copy holds a block at all.
    explicit operator bool() const noexcept { return FBlock != nullptr; }

private:
    detail::TLiveBlock* FBlock = nullptr;
};

} // namespace zorvel

namespace zorvel::detail {

/// Raises event with args when it is assigned; false when the handler cleared
/// *alive (the owner's destructor does). The flag is held for the call, as it
/// may be a member of the object the handler destroys; the handler itself is
/// held by the event's call, which neither copies nor allocates.
template <class TSlot, class... TArgs>
bool Raise(const TLiveFlag& alive, const TSlot& event, TArgs&&... args) {
    if (!event) return true;
    TLiveFlag token = alive;
    event(std::forward<TArgs>(args)...);
    return *token;
}

} // namespace zorvel::detail
