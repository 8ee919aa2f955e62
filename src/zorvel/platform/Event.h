// SPDX-License-Identifier: MIT
/// @file
/// An event slot: what a component's OnX members are. One pointer wide, so an
/// event that nobody assigned costs a client nothing but that pointer; the
/// handler lives in a block of its own, allocated when it is assigned (and
/// shared by every event given a handler without state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace zorvel {

/// An event slot whose handler has the function type Signature, such as
/// `void(TObject* Sender)`; see the specialization TEvent<R(A...)>.
template <class Signature> class TEvent;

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
    /// unassigned event.
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, TEvent> &&
                 std::is_invocable_r_v<R, std::remove_cvref_t<F>&, A...>)
    TEvent(F&& f) : FBlock(Make(std::forward<F>(f))) {}
    /// Shares other's handler: both call the same object with the same captures.
    TEvent(const TEvent& other) noexcept : FBlock(other.FBlock) {
        if (FBlock) Hold(FBlock);
    }
    /// Takes other's handler; other is left unassigned.
    TEvent(TEvent&& other) noexcept : FBlock(std::exchange(other.FBlock, nullptr)) {}
    /// Drops this event's share of the handler (a call in progress keeps it).
    ~TEvent() { Release(FBlock); }

    /// Replaces the handler (with a callable, through the converting
    /// constructor, or with another event's handler, shared).
    TEvent& operator=(TEvent other) noexcept {
        // The old handler goes only after the new one is in place: its
        // release may run a capture's destructor that looks at this event.
        TBlock* old = std::exchange(FBlock, std::exchange(other.FBlock, nullptr));
        Release(old);
        return *this;
    }
    /// Unassigns the event.
    TEvent& operator=(std::nullptr_t) noexcept {
        Release(std::exchange(FBlock, nullptr));
        return *this;
    }

    /// Whether a handler is assigned.
    explicit operator bool() const noexcept { return FBlock != nullptr; }
    /// Whether no handler is assigned (`e == nullptr`, and `!=` too).
    friend bool operator==(const TEvent& e, std::nullptr_t) noexcept { return !e; }

    /// Calls the handler with args and returns its result; an unassigned
    /// event does nothing and returns R{}. The handler stays alive for the
    /// call even if it clears this event or destroys its holder.
    R operator()(A... args) const {
        TBlock* block = FBlock;
        if (!block) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R{};
        }
        Hold(block);
        THold hold{block};
        return block->Call(std::forward<A>(args)...);
    }

private:
    // The count of a block that no event owns: one made once for a
    // handler without state.
    static constexpr uint32_t Shared = UINT32_MAX;
    struct TBlock {
        uint32_t Refs = 1;
        virtual R Call(A... args) = 0;
        virtual ~TBlock() = default;
    };
    template <class F> struct THandler final : TBlock {
        template <class G> explicit THandler(G&& g) : Fn(std::forward<G>(g)) {}
        THandler(F f, uint32_t refs) : Fn(std::move(f)) { this->Refs = refs; }
        R Call(A... args) override { return Fn(std::forward<A>(args)...); }
        F Fn;
    };
    struct THold {
        TBlock* Block;
        ~THold() { Release(Block); }
    };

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
            static TBlock* const shared = new THandler<D>(D{}, Shared);
            return shared;
        } else {
            return new THandler<D>(std::forward<F>(f));
        }
    }
    static void Hold(TBlock* block) noexcept {
        if (block->Refs != Shared) ++block->Refs;
    }
    static void Release(TBlock* block) noexcept {
        if (block && block->Refs != Shared && --block->Refs == 0) delete block;
    }

    TBlock* FBlock = nullptr;
};

} // namespace zorvel
