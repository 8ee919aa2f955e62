#include "OfflineStore.h"

namespace zorvel::testserver {

void TOfflineStore::Add(uint32_t to, TOfflineMsg msg) {
    TBox& box = FBoxes[to];
    if (box.Messages.size() >= MaxPerAccount) {
        box.Dropped = true;
        return;
    }
    box.Messages.push_back(std::move(msg));
}

const std::vector<TOfflineMsg>& TOfflineStore::For(uint32_t uin) const {
    static const std::vector<TOfflineMsg> none;
    auto it = FBoxes.find(uin);
    return it == FBoxes.end() ? none : it->second.Messages;
}

bool TOfflineStore::Dropped(uint32_t uin) const {
    auto it = FBoxes.find(uin);
    return it != FBoxes.end() && it->second.Dropped;
}

void TOfflineStore::Delete(uint32_t uin) {
    FBoxes.erase(uin);
}

} // namespace zorvel::testserver
