// SPDX-License-Identifier: MIT
// The server-stored list (family 0x13): sending an account's list, changing
// its items, and carrying authorization requests and replies between accounts.
#include <ctime>

#include "MainRole.h"
#include "Server.h"

namespace zorvel::testserver {

namespace {

enum : uint16_t {
    SsiOk = 0x0000,
    SsiNotFound = 0x0002,
    SsiExists = 0x0003,
    SsiInvalid = 0x000A,
    SsiAuthRequired = 0x000E,
};

bool Awaiting(const TSsiItem& item) {
    TReader r(item.TLVs);
    return FindTLV(ReadTLVs(r), SSI_TLV_AWAITING) != nullptr;
}

// Offline-message types that carry authorization notices.
enum : uint8_t {
    MsgAuthRequest = 0x06,
    MsgAuthDenied = 0x07,
    MsgAuthGranted = 0x08,
    MsgAddedYou = 0x0C,
};

// Keeps each list packet well inside the 8,192 bytes a client's buffer takes.
constexpr size_t MaxListBody = 7900;

// The optional prefix: its length, then TLV 1 with the family's version.
const std::string SsiPrefix("\x00\x06\x00\x01\x00\x02\x00\x04", 8);

void PutItem(std::string& out, const TSsiItem& item) {
    PutWordText(out, item.Name);
    PutBE(out, item.GroupID, 2);
    PutBE(out, item.ItemID, 2);
    PutBE(out, item.Type, 2);
    PutWordText(out, item.TLVs);
}

} // namespace

void TMainRole::SendSsi(TSession& s, uint16_t subtype, uint32_t reqId, const std::string& body,
                        uint16_t extraFlags) {
    bool prefix = false;
    switch (FServer.Options().SsiPrefix) {
    case TSsiPrefix::Always: prefix = true; break;
    case TSsiPrefix::Never: prefix = false; break;
    case TSsiPrefix::Alternate: prefix = s.SsiReplies % 2 == 1; break;
    }
    ++s.SsiReplies;
    uint16_t flags = static_cast<uint16_t>(extraFlags | (prefix ? 0x8000 : 0));
    s.Conn->SendSNAC(0x13, subtype, flags, reqId, prefix ? SsiPrefix + body : body);
}

void TMainRole::ServerList(TSession& s, const TSnacHeader& head, TReader& r) {
    switch (head.SubType) {
    case 0x02: { // rights: the most items of each type, types 0 to 0x10
        static const uint16_t most[] = {1000, 100, 1000, 1000, 1,   1,    50, 0,  0,
                                        3,    0,   0,    0,    128, 1000, 20, 200};
        std::string counts;
        for (uint16_t m : most) PutBE(counts, m, 2);
        std::string body;
        PutTLV(body, 4, counts);
        PutTLVNum(body, 2, 0x00FE, 2); // longest item name
        PutTLVNum(body, 3, 0x01FC, 2); // longest TLV block
        SendSsi(s, 3, head.ReqID, body);
        break;
    }
    case 0x04: SendList(s, head.ReqID); break;
    case 0x05: { // check: unchanged lists are not sent again
        uint32_t stamp = r.BE(4);
        uint16_t count = static_cast<uint16_t>(r.BE(2));
        if (r.Ok() && stamp == s.Account->ListStamp && count == s.Account->Items.size()) {
            std::string body;
            PutBE(body, stamp, 4);
            PutBE(body, count, 2);
            SendSsi(s, 0x0F, head.ReqID, body);
        } else {
            SendList(s, head.ReqID);
        }
        break;
    }
    case 0x07: break; // list activated
    case 0x08:
    case 0x09:
    case 0x0A: ChangeItems(s, head, r); break;
    case 0x11: // edits begin: one change of the list until their end
        if (s.EditDepth++ == 0) s.EditChanges = 0;
        break;
    case 0x12:
        if (s.EditDepth == 0) break;
        if (--s.EditDepth == 0) EndEdits(s);
        break;
    case 0x14:
    case 0x18:
    case 0x1A: Authorization(s, head, r); break;
    default: break;
    }
}

void TMainRole::SendList(TSession& s, uint32_t reqId) {
    const auto& items = s.Account->Items;
    size_t next = 0;
    do {
        std::string itemBytes;
        uint16_t count = 0;
        while (next < items.size()) {
            std::string one;
            PutItem(one, items[next]);
            if (count > 0 && itemBytes.size() + one.size() > MaxListBody) break;
            itemBytes += one;
            ++count;
            ++next;
        }
        bool last = next >= items.size();
        std::string body;
        PutBE(body, 0, 1); // list version
        PutBE(body, count, 2);
        body += itemBytes;
        if (last) PutBE(body, s.Account->ListStamp, 4);
        // Flag 1: another part of the list follows.
        SendSsi(s, 6, reqId, body, last ? 0 : 0x0001);
    } while (next < items.size());
    FServer.Log().Event("list-sent", {{"uin", s.UIN}, {"items", items.size()}});
}

void TMainRole::ChangeItems(TSession& s, const TSnacHeader& head, TReader& r) {
    std::string results;
    while (!r.AtEnd()) {
        TSsiItem item;
        item.Name = r.WordText();
        item.GroupID = static_cast<uint16_t>(r.BE(2));
        item.ItemID = static_cast<uint16_t>(r.BE(2));
        item.Type = static_cast<uint16_t>(r.BE(2));
        item.TLVs = r.WordText();
        if (!r.Ok()) break;
        PutBE(results, ChangeItem(s, head.SubType, item), 2);
    }
    SendSsi(s, 0x0E, head.ReqID, results);
}

uint16_t TMainRole::ChangeItem(TSession& s, uint16_t subtype, const TSsiItem& item) {
    TAccount& account = *s.Account;
    auto& items = account.Items;
    auto found = items.end();
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->GroupID == item.GroupID && it->ItemID == item.ItemID &&
            (subtype == 0x08 || it->Type == item.Type))
            found = it;

    uint32_t buddy = 0;
    const bool isBuddy = item.Type == SSI_BUDDY && ParseUIN(item.Name, buddy);
    TAccount* other = isBuddy ? FServer.Accounts().Find(buddy) : nullptr;
    // Listing an account that wants to be asked first needs its yes, or the
    // item's mark that we are still waiting for it.
    const bool unauthorized = other && other->AuthRequired && !Awaiting(item) &&
                              !other->Authorized.count(s.UIN);
    bool groupKnown = item.GroupID == 0;
    for (const auto& it : items)
        if (it.Type == SSI_GROUP && it.ItemID == 0 && it.GroupID == item.GroupID) groupKnown = true;
    // A contact named by no UIN or outside any group, a group with an item
    // id, and the master group's removal are no list a client can show.
    const bool invalid = (item.Type == SSI_BUDDY && (!isBuddy || item.GroupID == 0 || !groupKnown)) ||
                         (item.Type == SSI_GROUP && item.ItemID != 0) ||
                         (subtype == 0x0A && item.Type == SSI_GROUP && item.GroupID == 0);
    bool duplicate = false;
    if (subtype == 0x08)
        for (const auto& it : items)
            if (it.Type == item.Type && it.GroupID == item.GroupID && it.Name == item.Name &&
                item.Type != SSI_GROUP)
                duplicate = true;

    uint16_t result = SsiOk;
    if (invalid) {
        result = SsiInvalid;
    } else if (subtype == 0x08) {
        if (found != items.end() || duplicate) {
            result = SsiExists;
        } else if (unauthorized) {
            result = SsiAuthRequired;
        } else {
            items.push_back(item);
            if (other) {
                std::string body;
                PutByteText(body, std::to_string(s.UIN));
                TOfflineMsg note{s.UIN, std::time(nullptr), MsgAddedYou, 0, ""};
                Notify(buddy, s.UIN, 0x1C, body, note);
            }
        }
    } else if (found == items.end()) {
        result = SsiNotFound;
    } else if (subtype == 0x09) {
        // Taking the waiting mark off needs the owner's yes as well.
        if (unauthorized && Awaiting(*found))
            result = SsiAuthRequired;
        else
            *found = item;
    } else {
        items.erase(found);
    }
    if (result == SsiOk) {
        ++s.EditChanges;
        // Edits between begin and end make one change of the list.
        if (s.EditDepth == 0) account.ListStamp = static_cast<uint32_t>(std::time(nullptr));
    }
    FServer.Log().Event("list-change", {{"uin", s.UIN},
                                        {"subtype", subtype},
                                        {"name", item.Name},
                                        {"type", item.Type},
                                        {"result", result}});
    return result;
}

void TMainRole::EndEdits(TSession& s) {
    if (s.EditChanges > 0) s.Account->ListStamp = static_cast<uint32_t>(std::time(nullptr));
    FServer.Log().Event("list-edited", {{"uin", s.UIN}, {"changes", s.EditChanges}});
    s.EditChanges = 0;
}

void TMainRole::Authorization(TSession& s, const TSnacHeader& head, TReader& r) {
    std::string otherText = r.ByteText();
    uint32_t other = 0;
    if (!r.Ok() || !ParseUIN(otherText, other)) return;
    std::string me = std::to_string(s.UIN);
    std::string body;
    PutByteText(body, me);
    TOfflineMsg offline{s.UIN, std::time(nullptr), 0, 0, ""};

    if (head.SubType == 0x1A) { // our answer to other's request
        uint8_t granted = static_cast<uint8_t>(r.BE(1));
        std::string reason = r.WordText();
        if (!r.Ok()) return;
        if (granted == 1) s.Account->Authorized.insert(other);
        PutBE(body, granted, 1);
        PutWordText(body, reason);
        offline.Type = granted == 1 ? MsgAuthGranted : MsgAuthDenied;
        offline.Text = reason;
        Notify(other, s.UIN, 0x1B, body, offline);
    } else { // a request (0x18), or authorization given in advance (0x14)
        std::string reason = r.WordText();
        if (!r.Ok()) return;
        if (head.SubType == 0x14) s.Account->Authorized.insert(other);
        PutWordText(body, reason);
        PutBE(body, 0, 2);
        offline.Type = head.SubType == 0x18 ? MsgAuthRequest : MsgAuthGranted;
        // An offline request reads nick, first, last, e-mail, auth flag, reason.
        offline.Text = head.SubType == 0x18 ? "\xFE\xFE\xFE\xFE"
                                              "0\xFE" +
                                                  reason
                                            : reason;
        Notify(other, s.UIN, head.SubType == 0x18 ? 0x19 : 0x15, body, offline);
    }
    FServer.Log().Event("auth", {{"from", s.UIN}, {"to", other}, {"subtype", head.SubType}});
}

void TMainRole::Notify(uint32_t to, uint32_t from, uint16_t subtype, const std::string& body,
                       const TOfflineMsg& offline) {
    if (TSession* target = Session(to)) {
        SendSsi(*target, subtype, 0, body);
    } else if (FServer.Accounts().Find(to)) {
        if (FServer.Offline().Add(to, offline))
            FServer.Log().Event("stored", {{"from", from}, {"to", to}, {"type", offline.Type}});
        else
            FServer.Log().Event("undeliverable", {{"from", from}, {"to", to}, {"reason", "full"}});
    }
}

} // namespace zorvel::testserver
