// SPDX-License-Identifier: MIT
/// @file
/// Events: what a component's OnX members are. A TEvent is one pointer wide
/// and holds its handler on its own. A component with many events declares
/// them as TEventSlot members instead: one byte each, after one table pointer
/// for the whole component, so that an event that nobody assigned costs a
/// client one byte. The handler lives in a block of its own, allocated when it
/// is assigned (and shared by every event given a handler without state).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "zorvel/platform/Export.h"

namespace zorvel {

/// An event whose handler has the function type Signature, such as
/// `void(TObject* Sender)`; see the specialization TEvent<R(A...)>.
template <class Signature> class TEvent;
/// A one-byte event of a component; see the specialization
/// TEventSlot<TEvent<R(A...)>, Index>.
template <class Event, unsigned Index> class TEventSlot;

namespace detail {

template <class T> inline constexpr bool IsEventSlot = false;
template <class E, unsigned I> inline constexpr bool IsEventSlot<TEventSlot<E, I>> = true;

// The count of a block that no event owns: one made once for a handler
// without state, never counted and never freed.
inline constexpr uint32_t SharedRefs = UINT32_MAX;

// What every handler block starts with, whatever its signature. Abstract:
// only a block of a handler's own type is ever made.
struct TEventBlock {
    uint32_t Refs = 1;
    virtual ~TEventBlock() = 0;
};
inline TEventBlock::~TEventBlock() = default;

inline void HoldBlock(TEventBlock* block) noexcept {
    if (block->Refs != SharedRefs) ++block->Refs;
}
inline void ReleaseBlock(TEventBlock* block) noexcept {
    if (block && block->Refs != SharedRefs && --block->Refs == 0) delete block;
}

// The handlers of a component's slots: null until a first one is assigned,
// then one allocation of a mask of the assigned slots and their blocks in
// slot order. Each slot's own byte holds where its block is (1 + its place
// in the table; 0 when it has none), so raising reads one byte and one
// pointer, and testing an unassigned slot reads only its byte. Each
// assignment of a slot that had none, and each clearing, makes the
// allocation anew at its exact size and renumbers the slots' bytes:
// assignments are rare, raising is not.
//
// A table may be frozen: the wiring that every object of a kind gives the
// slots of a part it holds is made once for the program and shared, and the
// first change to a shared table copies it.
//
// A table is only ever the first member of an events block: it reaches the
// slots' bytes, which follow it, from its own address.
class TEventTable {
public:
    // Slot indexes go from 0 to MaxSlots - 1; the top bit of the mask marks
    // a frozen table.
    static constexpr unsigned MaxSlots = 63;
    // A slot's byte for a copy made outside any block.
    static constexpr uint8_t Detached = 0xFF;

    TEventTable() noexcept = default;
    TEventTable(const TEventTable&) = delete;
    TEventTable& operator=(const TEventTable&) = delete;
    // The slots are gone by now: their bytes are left alone.
    ~TEventTable() { Drop(std::exchange(FData, nullptr)); }

    // The block at place (a slot's byte minus one).
    TEventBlock* At(unsigned place) const noexcept { return Blocks(FData)[place]; }

    // Puts block (whose count the caller hands over; null clears) in slot
    // index. The old block is released last: its release may run a
    // capture's destructor that looks at this table.
    void Set(unsigned index, TEventBlock* block) {
        const uint64_t bit = uint64_t{1} << index;
        uint64_t* data = FData;
        const uint64_t mask = data ? data[0] & ~FrozenBit : 0;
        const bool frozen = data && (data[0] & FrozenBit);
        const unsigned at = static_cast<unsigned>(std::popcount(mask & (bit - 1)));
        TEventBlock* old = (mask & bit) ? Blocks(data)[at] : nullptr;
        if (old == block) {
            // The same handler again (the wiring of every connect): no copy
            // of a frozen table for it.
            ReleaseBlock(block);
            return;
        }
        if (old && block && !frozen) {
            Blocks(data)[at] = block;
            ReleaseBlock(old);
            return;
        }
        const uint64_t newMask = block ? mask | bit : mask & ~bit;
        uint64_t* made = nullptr;
        if (newMask) {
            const size_t count = static_cast<size_t>(std::popcount(newMask));
            try {
                made = static_cast<uint64_t*>(::operator new(sizeof(uint64_t) * (1 + count)));
            } catch (...) {
                ReleaseBlock(block);
                throw;
            }
            made[0] = newMask;
            // A frozen table keeps its counts: the copy takes counts of its own.
            TEventBlock** to = Blocks(made);
            TEventBlock** from = data ? Blocks(data) : nullptr;
            const unsigned skip = old ? 1u : 0u;
            const unsigned after = static_cast<unsigned>(std::popcount(mask)) - at - skip;
            auto copy = [&](TEventBlock* b) {
                if (frozen) HoldBlock(b);
                return b;
            };
            for (unsigned i = 0; i < at; ++i) to[i] = copy(from[i]);
            unsigned n = at;
            if (block) to[n++] = block;
            for (unsigned i = 0; i < after; ++i) to[n + i] = copy(from[at + skip + i]);
        }
        FData = made;
        Number(newMask);
        if (!block) SlotBytes()[index] = 0;
        if (data && !frozen) {
            ::operator delete(data);
            ReleaseBlock(old);
        }
    }

    // Drops every handler; the blocks go after the table is empty.
    void Clear() noexcept {
        uint64_t* data = std::exchange(FData, nullptr);
        if (!data) return;
        for (uint64_t m = data[0] & ~FrozenBit; m; m &= m - 1)
            SlotBytes()[std::countr_zero(m)] = 0;
        Drop(data);
    }

    // Marks this table's handlers as made once for the program: they are
    // never released, and whichever table shares them copies them at its
    // first change.
    void Freeze() noexcept {
        if (FData) FData[0] |= FrozenBit;
    }
    // Drops this table's handlers and shares those of frozen.
    void Share(const TEventTable& frozen) noexcept {
        Clear();
        FData = frozen.FData;
        if (FData) Number(FData[0] & ~FrozenBit);
    }
    // Whether this table still shares frozen's handlers: none of its
    // events changed since Share.
    bool Shares(const TEventTable& frozen) const noexcept {
        return FData != nullptr && FData == frozen.FData;
    }

private:
    static constexpr uint64_t FrozenBit = uint64_t{1} << MaxSlots;
    static TEventBlock** Blocks(const uint64_t* data) noexcept {
        return reinterpret_cast<TEventBlock**>(const_cast<uint64_t*>(data + 1));
    }
    // The slots' bytes, right after this table in its events block.
    unsigned char* SlotBytes() noexcept {
        return reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(this) + sizeof(*this));
    }
    // Tells each assigned slot its place.
    void Number(uint64_t mask) noexcept {
        unsigned char place = 1;
        for (uint64_t m = mask; m; m &= m - 1) SlotBytes()[std::countr_zero(m)] = place++;
    }
    static void Drop(uint64_t* data) noexcept {
        if (!data || (data[0] & FrozenBit)) return;
        const unsigned count = static_cast<unsigned>(std::popcount(data[0]));
        for (unsigned i = 0; i < count; ++i) ReleaseBlock(Blocks(data)[i]);
        ::operator delete(data);
    }
    uint64_t* FData = nullptr;
};

// The handler of a slot copied out of its component (`auto saved =
// client.OnX;`), which has no table of its own: kept by the copy's address,
// under a lock, until the copy goes. Set takes over block's count; null
// drops the entry.
ZORVEL_API TEventBlock* DetachedFind(const void* slot) noexcept;
ZORVEL_API void DetachedSet(const void* slot, TEventBlock* block);

// The byte offset of slot Index in an events block: right after its table.
constexpr size_t EventSlotOffset(unsigned index) {
    return sizeof(TEventTable) + index;
}

} // namespace detail

/// Assign any callable (a lambda, a function pointer, a std::function, another
/// event) or nullptr; test it as a bool; call it like a function.
///
/// Raising never copies the handler and never allocates: the call holds a
/// reference on the handler's block, so a handler may reassign or clear the
/// very event it was called through, or destroy the object that holds it, and
/// still finishes on its own captures. Copies of an event share one handler.
/// A handler that captures nothing (a lambda without captures) costs no
/// allocation at all: every event given it points at one block made once for
/// the program, which is never counted and never freed, so that components
/// that wire their parts together with such handlers pay only the pointer.
/// Events belong to the loop's one thread: the count is not atomic (and a
/// shared block's count is never touched).
template <class R, class... A> class TEvent<R(A...)> {
public:
    /// An unassigned event.
    ///@{
    TEvent() noexcept = default;
    TEvent(std::nullptr_t) noexcept {}
    ///@}
    /// An event with f as its handler (f is moved or copied into the event's
    /// block). An empty std::function or a null function pointer gives an
    /// unassigned event. An event slot converts instead (sharing its handler).
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, TEvent> &&
                 !detail::IsEventSlot<std::remove_cvref_t<F>> &&
                 std::is_invocable_r_v<R, std::remove_cvref_t<F>&, A...>)
    TEvent(F&& f) : FBlock(Make(std::forward<F>(f))) {}
    /// Shares other's handler: both call the same object with the same captures.
    TEvent(const TEvent& other) noexcept : FBlock(other.FBlock) {
        if (FBlock) detail::HoldBlock(FBlock);
    }
    /// Takes other's handler; other is left unassigned.
    TEvent(TEvent&& other) noexcept : FBlock(std::exchange(other.FBlock, nullptr)) {}
    /// Drops this event's share of the handler (a call in progress keeps it).
    ~TEvent() { detail::ReleaseBlock(FBlock); }

    /// Replaces the handler (with a callable, through the converting
    /// constructor, or with another event's handler, shared).
    TEvent& operator=(TEvent other) noexcept {
        // The old handler goes only after the new one is in place: its
        // release may run a capture's destructor that looks at this event.
        TBlock* old = std::exchange(FBlock, std::exchange(other.FBlock, nullptr));
        detail::ReleaseBlock(old);
        return *this;
    }
    /// Unassigns the event.
    TEvent& operator=(std::nullptr_t) noexcept {
        detail::ReleaseBlock(std::exchange(FBlock, nullptr));
        return *this;
    }

    /// Whether a handler is assigned.
    explicit operator bool() const noexcept { return FBlock != nullptr; }
    /// Whether no handler is assigned (`e == nullptr`, and `!=` too).
    friend bool operator==(const TEvent& e, std::nullptr_t) noexcept { return !e; }

    /// Calls the handler with args and returns its result; an unassigned
    /// event does nothing and returns R{}. The handler stays alive for the
    /// call even if it clears this event or destroys its holder.
    R operator()(A... args) const { return Invoke(FBlock, std::forward<A>(args)...); }

private:
    template <class E, unsigned I> friend class TEventSlot;

    struct TBlock : detail::TEventBlock {
        virtual R Call(A... args) = 0;
    };
    template <class F> struct THandler final : TBlock {
        template <class G> explicit THandler(G&& g) : Fn(std::forward<G>(g)) {}
        THandler(F f, uint32_t refs) : Fn(std::move(f)) { this->Refs = refs; }
        R Call(A... args) override { return Fn(std::forward<A>(args)...); }
        F Fn;
    };
    struct THold {
        detail::TEventBlock* Block;
        ~THold() { detail::ReleaseBlock(Block); }
    };

    // Adopts one count of block.
    struct TAdopt {};
    TEvent(TAdopt, TBlock* block) noexcept : FBlock(block) {}

    static R Invoke(detail::TEventBlock* block, A... args) {
        if (!block) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R{};
        }
        detail::HoldBlock(block);
        THold hold{block};
        return static_cast<TBlock*>(block)->Call(std::forward<A>(args)...);
    }

    template <class F> static TBlock* Make(F&& f) {
        using D = std::decay_t<F>;
        // An empty std::function or a null function pointer makes an
        // unassigned event, as assigning it to a std::function would.
        if constexpr (requires { static_cast<bool>(f); } && !std::is_class_v<D>) {
            if (!static_cast<bool>(f)) return nullptr;
        } else if constexpr (requires { f == nullptr; }) {
            if (f == nullptr) return nullptr;
        }
        if constexpr (std::is_empty_v<D> && std::is_default_constructible_v<D>) {
            // Made on first use and kept for the program: an event may
            // still hold it while statics are destroyed.
            static TBlock* const shared = new THandler<D>(D{}, detail::SharedRefs);
            return shared;
        } else {
            return new THandler<D>(std::forward<F>(f));
        }
    }

    TBlock* FBlock = nullptr;
};

/// An event of a component that has many: it reads, assigns, tests and calls
/// as a TEvent<R(A...)> (`OnX = handler`, `= nullptr`, `if (OnX)`,
/// `OnX == nullptr`, `OnX(args)`, `OnX = other.OnY`, and
/// `TEvent<R(A...)> saved = OnX;`, which shares the handler), but it is one
/// byte: the handlers of all the component's slots are in one table, which is
/// made on the first assignment and freed with the component. An unassigned
/// slot costs its byte; an assigned one a pointer in the table, and its
/// handler's block as a TEvent's (none for a handler without captures).
///
/// The slot's byte says where its handler is in the table, so raising reads
/// that byte and one pointer (testing an unassigned slot, the byte alone),
/// never copies the handler and never allocates; the call holds the handler's block as a TEvent's call does, so
/// a handler may clear or replace its own event, or destroy the component,
/// and still finish on its own captures. Assigning may allocate (the table
/// is made anew at its exact size when a slot is first assigned or
/// cleared); it may throw std::bad_alloc, and then nothing changed.
///
/// A slot finds the table from its own address: the component declares its
/// slots as the members of one standard-layout events block, a
/// detail::TEventTable first and then the slots in index order, 0, 1, 2...,
/// one byte apart (each component checks that at compile time with
/// ZORVEL_EVENT_SLOT_AT). A copy of a slot made outside its component
/// (`auto saved = client.OnX;`) works on its own, sharing the handler, but
/// reaches it through a table kept under a lock: store a TEventType instead
/// wherever it matters.
template <class R, class... A, unsigned Index> class TEventSlot<TEvent<R(A...)>, Index> {
    static_assert(Index < detail::TEventTable::MaxSlots, "at most 63 slots in one block");

public:
    /// The event type that this slot reads and assigns as.
    using TEventType = TEvent<R(A...)>;
    /// Where the slot sits in its events block.
    static constexpr unsigned SlotIndex = Index;

    /// An unassigned slot of a component.
    TEventSlot() noexcept = default;
    /// A slot of its own (outside any component) sharing other's handler.
    TEventSlot(const TEventSlot& other) : FPlace(detail::TEventTable::Detached) {
        detail::DetachedSet(this, Take(other.Get()));
    }
    /// Drops the handler of a copy; a component's slot leaves it to the table.
    ~TEventSlot() {
        if (FPlace == detail::TEventTable::Detached) detail::DetachedSet(this, nullptr);
    }

    /// Replaces the handler (with a callable, through TEventType's
    /// converting constructor, or with another event's or slot's handler,
    /// shared).
    TEventSlot& operator=(TEventType other) {
        Set(Take(std::move(other)));
        return *this;
    }
    /// Shares other's handler.
    TEventSlot& operator=(const TEventSlot& other) { return *this = other.Get(); }
    /// Unassigns the slot.
    TEventSlot& operator=(std::nullptr_t) {
        Set(nullptr);
        return *this;
    }

    /// Whether a handler is assigned.
    explicit operator bool() const noexcept {
        if (FPlace == detail::TEventTable::Detached) [[unlikely]]
            return detail::DetachedFind(this) != nullptr;
        return FPlace != 0;
    }
    /// Whether no handler is assigned (`e == nullptr`, and `!=` too).
    friend bool operator==(const TEventSlot& e, std::nullptr_t) noexcept { return !e; }

    /// An event that shares this slot's handler (unassigned if it has none).
    operator TEventType() const noexcept { return Get(); }

    /// Calls the handler with args and returns its result, as TEventType
    /// does; an unassigned slot does nothing and returns R{}.
    R operator()(A... args) const { return TEventType::Invoke(Find(), std::forward<A>(args)...); }

private:
    using TBlock = typename TEventType::TBlock;

    static detail::TEventBlock* Take(TEventType&& event) noexcept {
        return std::exchange(event.FBlock, nullptr);
    }
    TEventType Get() const noexcept {
        auto* block = static_cast<TBlock*>(Find());
        if (block) detail::HoldBlock(block);
        return TEventType(typename TEventType::TAdopt{}, block);
    }
    detail::TEventBlock* Find() const noexcept {
        const unsigned place = FPlace;
        if (place == 0) return nullptr;
        if (place == detail::TEventTable::Detached) [[unlikely]]
            return detail::DetachedFind(this);
        return Table().At(place - 1);
    }
    void Set(detail::TEventBlock* block) {
        if (FPlace == detail::TEventTable::Detached)
            detail::DetachedSet(this, block);
        else
            Table().Set(Index, block);
    }
    detail::TEventTable& Table() const noexcept {
        // The events block starts Index bytes and one table before this slot.
        // (As an address, not as arithmetic on a one-byte object's pointer.)
        const uintptr_t at = reinterpret_cast<uintptr_t>(this) - detail::EventSlotOffset(Index);
        return *std::launder(reinterpret_cast<detail::TEventTable*>(at));
    }

    // Where the handler is: 1 + its place in the table, 0 for none, or
    // TEventTable::Detached for a copy. Kept by the table.
    uint8_t FPlace = 0;
};

} // namespace zorvel

/// Fails to compile unless the slot Member of the events block Block sits
/// where its index says (see TEventSlot).
#define ZORVEL_EVENT_SLOT_AT(Block, Member)                                                       \
    static_assert(offsetof(Block, Member) ==                                                       \
                      ::zorvel::detail::EventSlotOffset(decltype(Block::Member)::SlotIndex),       \
                  #Member " is out of place in " #Block)
