// SPDX-License-Identifier: MIT
#include "OfflineStore.h"

namespace zorvel::testserver {

bool TOfflineStore::Add(uint32_t to, TOfflineMsg msg) {
    TBox& box = FBoxes[to];
    // Both limits are inclusive: a box holding 1,048,570 text bytes still takes a 6-byte message
    // and refuses a 7-byte one.
    if (box.Messages.size() >= MaxPerAccount || box.TextBytes + msg.Text.size() > MaxTextBytes)
        return false;
    box.TextBytes += msg.Text.size();
    box.Messages.push_back(std::move(msg));
    return true;
}

const std::vector<TOfflineMsg>& TOfflineStore::For(uint32_t uin) const {
    // Static, so the reference returned for an account with no box stays valid after the call.
    static const std::vector<TOfflineMsg> none;
    auto it = FBoxes.find(uin);
    return it == FBoxes.end() ? none : it->second.Messages;
}

void TOfflineStore::Delete(uint32_t uin) {
    FBoxes.erase(uin);
}

} // namespace zorvel::testserver
