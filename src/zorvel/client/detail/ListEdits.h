// SPDX-License-Identifier: MIT
// What the client keeps for editing the stored list: the list as received
// and edited since, the edits waiting their turn, and the answers awaited.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "zorvel/protocol/RequestBuilders.h"

namespace zorvel::detail {

struct TListEdits {
    std::vector<TListItem> Items;
    // A whole list arrived in this login: ids can be chosen from it.
    bool Known = false;
    // The list was asked for on behalf of an edit and has not come yet.
    bool Asked = false;

    struct TEdit {
        uint8_t Edit = 0; // TServerEdit, or Regrant
        uint32_t UIN = 0;
        std::string Nick, Group;
        bool Awaiting = false;
    };
    // Not an edit of the user's: taking the waiting mark off a contact that
    // authorized us.
    static constexpr uint8_t Regrant = 0xFF;
    // The front one is under way while Busy.
    std::deque<TEdit> Queue;
    bool Busy = false;
    // The item whose answer ends the edit under way, as sent.
    TListItem Deciding;

    struct TAwaited {
        uint32_t RequestID = 0;
        bool Decides = false;
    };
    // In the order sent; a server that echoes no request id answers in order.
    std::deque<TAwaited> Awaited;
    uint32_t LastRequestID = 0;
};

} // namespace zorvel::detail
