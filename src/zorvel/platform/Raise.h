// Raising an event from a component that its handler may destroy. Shared by
// the sockets and meant for every component that holds a liveness flag.
#pragma once

#include <memory>
#include <utility>

namespace zorvel::detail {

// Raises event with args when it is assigned; false when the handler cleared
// *alive (the owner's destructor does). The flag is held for the call, as it
// may be a member of the object the handler destroys, and so is a copy of the
// handler: the std::function it is called through goes with that object, or
// may be reassigned by the handler itself.
template <class TEvent, class... TArgs>
bool Raise(const std::shared_ptr<bool>& alive, const TEvent& event, TArgs&&... args) {
    if (!event) return true;
    std::shared_ptr<bool> token = alive;
    TEvent handler = event;
    handler(std::forward<TArgs>(args)...);
    return *token;
}

} // namespace zorvel::detail
