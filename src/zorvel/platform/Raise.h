// SPDX-License-Identifier: MIT
/// @file
/// Raising an event from a component that its handler may destroy. Shared by
/// the sockets and meant for every component that holds a liveness flag.
#pragma once

#include <memory>
#include <utility>

namespace zorvel::detail {

/// Raises event with args when it is assigned; false when the handler cleared
/// *alive (the owner's destructor does). The flag is held for the call, as it
/// may be a member of the object the handler destroys; the handler itself is
/// held by the event's call, which neither copies nor allocates.
template <class TSlot, class... TArgs>
bool Raise(const std::shared_ptr<bool>& alive, const TSlot& event, TArgs&&... args) {
    if (!event) return true;
    std::shared_ptr<bool> token = alive;
    event(std::forward<TArgs>(args)...);
    return *token;
}

} // namespace zorvel::detail
