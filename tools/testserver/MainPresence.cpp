// SPDX-License-Identifier: MIT
// Presence: who is told that whom is online, from the buddy lists (family 3)
// and the visible / invisible lists (family 9).
#include "MainRole.h"
#include "Server.h"

namespace zorvel::testserver {

namespace {

constexpr uint32_t StatusInvisible = 0x0100;

// An entry cut short ends the reading but keeps the UINs before it; a whole entry that is no UIN
// is skipped.
void ReadUINList(TReader& r, std::vector<uint32_t>& out) {
    while (!r.AtEnd()) {
        std::string text = r.ByteText();
        uint32_t uin = 0;
        if (!r.Ok()) break;
        if (ParseUIN(text, uin)) out.push_back(uin);
    }
}

} // namespace

void TMainRole::Buddies(TSession& s, const TSnacHeader& head, TReader& r) {
    std::vector<uint32_t> uins;
    switch (head.SubType) {
    case 0x02: {
        std::string body;
        PutTLVNum(body, 1, 0x0258, 2); // most buddies
        PutTLVNum(body, 2, 0x07D0, 2); // most watchers
        PutTLVNum(body, 3, 0x0200, 2); // most online notifications
        s.Conn->SendSNAC(3, 3, 0, head.ReqID, body);
        break;
    }
    case 0x04:
        ReadUINList(r, uins);
        for (uint32_t uin : uins) {
            Watch(s, uin);
            // Until s is ready this shows nothing; ShowBuddiesTo catches up on the whole list when
            // client ready arrives.
            if (TSession* who = Session(uin)) ShowIfSeen(s, *who);
        }
        break;
    case 0x05:
        ReadUINList(r, uins);
        for (uint32_t uin : uins) {
            // Both removals are needed: were uin left in Buddies, a later add would find it there
            // and Watch would skip the index.
            s.Buddies.erase(uin);
            Unwatch(s, uin);
        }
        break;
    default: break;
    }
}

void TMainRole::Privacy(TSession& s, const TSnacHeader& head, TReader& r) {
    if (head.SubType == 0x02) {
        std::string body;
        PutTLVNum(body, 1, 0x00A0, 2); // longest visible list
        PutTLVNum(body, 2, 0x00A0, 2); // longest invisible list
        s.Conn->SendSNAC(9, 3, 0, head.ReqID, body);
        return;
    }
    std::vector<uint32_t> uins;
    ReadUINList(r, uins);
    for (uint32_t uin : uins) {
        switch (head.SubType) {
        case 0x05: s.Visible.insert(uin); break;
        case 0x06: s.Visible.erase(uin); break;
        case 0x07: s.Invisible.insert(uin); break;
        case 0x08: s.Invisible.erase(uin); break;
        default: return;
        }
    }
    // Before client ready the lists are only stored, and the refresh done at that point applies
    // them.
    if (s.Ready) RefreshPresence(s);
}

// The invisible bit picks the list that decides: with status 0x0101 only UINs in who.Visible see
// it, with 0x0001 everyone but those in who.Invisible. Readiness of the watcher is left to
// ShowIfSeen.
bool TMainRole::Sees(const TSession& watcher, const TSession& who) const {
    if (!who.Ready) return false;
    if (who.Status & StatusInvisible) return who.Visible.count(watcher.UIN) != 0;
    return who.Invisible.count(watcher.UIN) == 0;
}

void TMainRole::ShowIfSeen(TSession& watcher, TSession& who) {
    if (!watcher.Ready || !Sees(watcher, who)) return;
    watcher.Conn->SendSNAC(3, 0x0B, 0, 0, OnlineNotice(who, watcher));
    // Remembered so that RefreshPresence later sends the offline notice only to watchers that had
    // the online one.
    who.ShownTo.insert(watcher.UIN);
}

void TMainRole::ShowBuddiesTo(TSession& watcher) {
    for (uint32_t uin : watcher.Buddies)
        if (TSession* who = Session(uin)) ShowIfSeen(watcher, *who);
}

void TMainRole::Watch(TSession& watcher, uint32_t uin) {
    // A UIN already listed leaves the index untouched, so the two change together.
    if (watcher.Buddies.insert(uin).second) FWatchers[uin].insert(watcher.UIN);
}

void TMainRole::Unwatch(TSession& watcher, uint32_t uin) {
    // Leaves watcher.Buddies alone: a session that ends walks it.
    auto it = FWatchers.find(uin);
    if (it != FWatchers.end()) {
        it->second.erase(watcher.UIN);
        // Empty sets are dropped, so the index holds only UINs that somebody lists.
        if (it->second.empty()) FWatchers.erase(it);
    }
    if (TSession* who = Session(uin)) who->ShownTo.erase(watcher.UIN);
}

// Watchers that see who get the online notice again, which is how a changed status reaches them;
// those that no longer do get one offline notice, as erasing from ShownTo succeeds just once.
void TMainRole::RefreshPresence(TSession& who) {
    auto watchers = FWatchers.find(who.UIN);
    if (watchers == FWatchers.end()) return;
    // Sending only queues output, so the index stays as it is meanwhile.
    for (uint32_t uin : watchers->second) {
        TSession* ws = Session(uin);
        if (!ws) continue;
        TSession& watcher = *ws;
        if (Sees(watcher, who)) {
            ShowIfSeen(watcher, who);
        } else if (who.ShownTo.erase(watcher.UIN)) {
            std::string body;
            PutByteText(body, std::to_string(who.UIN));
            PutBE(body, 0, 2);
            PutBE(body, 1, 2);
            PutTLVNum(body, 0x01, 0x0050, 2);
            watcher.Conn->SendSNAC(3, 0x0C, 0, 0, body);
        }
    }
}

void TMainRole::Departed(TSession& who) {
    // Must come before the refresh: Sees then fails for every watcher, so each one told of who
    // gets the offline notice. SignedOff calls this while the session is still in its maps.
    who.Ready = false;
    RefreshPresence(who);
    who.ShownTo.clear();
}

} // namespace zorvel::testserver
