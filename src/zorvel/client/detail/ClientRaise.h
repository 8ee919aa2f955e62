// SPDX-License-Identifier: MIT
// The client's event raising, on the helper the sockets share: kept out of
// the installed client header, which names no detail header.
#pragma once

#include <utility>

#include "zorvel/client/ICQClient.h"
#include "zorvel/platform/Raise.h"

namespace zorvel {

template <class TEvent, class... TArgs>
bool TICQClient::Raise(const TEvent& Event, TArgs&&... Args) {
    return detail::Raise(Alive(), Event, this, std::forward<TArgs>(Args)...);
}

} // namespace zorvel
