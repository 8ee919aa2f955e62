// SPDX-License-Identifier: MIT
// Editing the server-stored list: adding, renaming and removing contacts with
// the family-0x13 edit commands, one edit at a time, each ended by the
// server's answer to the item it changes.
#include <algorithm>
#include <set>

#include "zorvel/client/ICQClient.h"
#include "zorvel/client/detail/ClientRaise.h"
#include "zorvel/client/detail/ClientRare.h"
#include "zorvel/client/detail/ListEdits.h"
#include "zorvel/platform/Charset.h"
#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/RequestBuilders.h"
#include "zorvel/protocol/WireText.h"

namespace zorvel {

using detail::TListEdits;

namespace {

// Ids the server accepts for new items and groups; the upper half is left
// to what other clients of the account may make.
constexpr uint16_t LastChosenID = 0x7FFF;
// Used only when an add names no group and the list holds no group at all; with any group stored,
// an empty name takes the first one in Items.
const char* const DefaultGroup = "General";

bool IsGroup(const TListItem& Item) {
    return Item.ItemType == ListItemGroup && Item.GroupID != 0 && Item.ItemID == 0;
}

bool IsMaster(const TListItem& Item) {
    return Item.ItemType == ListItemGroup && Item.GroupID == 0 && Item.ItemID == 0;
}

// Matches the name against the UIN in plain decimal, so a stored name with spaces or leading zeros
// is not found. The pointer leads into Items and is void after any insertion or removal there.
TListItem* FindContact(std::vector<TListItem>& Items, uint32_t UIN) {
    const std::string name = std::to_string(UIN);
    for (TListItem& item : Items)
        if (item.ItemType == ListItemContact && item.Name == name) return &item;
    return nullptr;
}

// Used picks which id of an item counts as taken. The search runs upward from 1, so with 1, 2 and
// 4 taken the result is 3. 0 is what groups and the master group carry as a mark, so here it can
// mean that no id is left.
template <class TUsed> uint16_t FirstFree(const std::vector<TListItem>& Items, TUsed Used) {
    std::set<uint16_t> used;
    for (const TListItem& item : Items) used.insert(Used(item));
    for (uint16_t id = 1; id <= LastChosenID; ++id)
        if (!used.count(id)) return id;
    return 0;
}

// The group item as it must stand: its members are the contacts that name it.
TListItem WithMembers(const TListItem& Group, const std::vector<TListItem>& Items) {
    // The master group lists the ids of groups, any other group the item ids of its contacts, both
    // in the order of Items.
    std::vector<uint16_t> ids;
    for (const TListItem& item : Items)
        if (IsMaster(Group) ? IsGroup(item)
                            : item.ItemType == ListItemContact && item.GroupID == Group.GroupID)
            ids.push_back(IsMaster(Group) ? item.GroupID : item.ItemID);
    TListItem out = Group;
    // The old member list is taken out before the new one is built; the group's other TLVs are
    // handed on.
    out.TLVs = GroupItemTLVs(ids, WithoutTLV(Group.TLVs, ListTLVMembers));
    return out;
}

// Folds any other code into 10, so 5 is reported as 10. Codes from ParseListChangeAck arrive
// folded already, but StartListEdit also hands FinishListEdit a code of its own.
uint16_t ReportedCode(uint16_t Code) {
    return Code == 0 || Code == 2 || Code == 3 || Code == 14 ? Code : 10;
}

} // namespace

// Edits still queued vanish without an event. A SendListEdit under way notices, since the block it
// started with is gone.
void TICQClient::ResetListEdits() {
    if (FRare) FRare->Edits.reset();
}

// ParseServerList calls this once for each part; a list in one packet is both First and Last. The
// queue is left alone, so edits asked for before the list came are still there when
// ParseServerList calls StartListEdit.
void TICQClient::KeepListPart(std::vector<TListItem>&& Items, bool First, bool Last) {
    TListEdits& e = Rare().Edits ? *Rare().Edits : *(Rare().Edits = std::make_unique<TListEdits>());
    if (First) e.Items.clear();
    for (TListItem& item : Items) e.Items.push_back(std::move(item));
    if (!Last) return;
    e.Known = true;
    e.Asked = false;
}

void TICQClient::AddServerContact(uint32_t UIN, const std::string& Nick,
                                  const std::string& GroupName, bool AwaitingAuth) {
    QueueListEdit(seAdd, UIN, Nick, GroupName, AwaitingAuth);
}

void TICQClient::RenameServerContact(uint32_t UIN, const std::string& Nick) {
    QueueListEdit(seRename, UIN, Nick, {}, false);
}

void TICQClient::RemoveServerContact(uint32_t UIN) {
    QueueListEdit(seRemove, UIN, {}, {}, false);
}

// Goes out at once, outside the edit queue, because it changes no stored item.
void TICQClient::RequestAuthorization(uint32_t UIN, const std::string& Reason) {
    if (!FLoggedIn) return;
    SendBuilt("Authorization request", [&](TPacketBuf& Buf, uint16_t& Seq) {
        BuildAuthRequest(Buf, UIN, SanitizeUtf8(Reason), Seq);
    });
}

void TICQClient::AuthorizationGranted(uint32_t UIN) {
    if (!FLoggedIn || !Rare().Edits) return;
    const TListItem* item = FindContact(Rare().Edits->Items, UIN);
    // Equal TLVs mean the contact carries no waiting mark, so there is nothing to send.
    if (item && WithoutTLV(item->TLVs, ListTLVAwaitingAuth) != item->TLVs)
        QueueListEdit(TListEdits::Regrant, UIN, {}, {}, false);
}

// Without a login the edit is dropped with no event. Otherwise it may start, or even fail and
// raise OnServerContactChange, before this call returns.
void TICQClient::QueueListEdit(uint8_t Edit, uint32_t UIN, const std::string& Nick,
                               const std::string& Group, bool Awaiting) {
    if (!FLoggedIn) return;
    TListEdits& e = Rare().Edits ? *Rare().Edits : *(Rare().Edits = std::make_unique<TListEdits>());
    e.Queue.push_back({Edit, UIN, SanitizeUtf8(Nick), SanitizeUtf8(Group), Awaiting});
    StartListEdit();
}

// False also when the send ended the connection, and with it the edits.
bool TICQClient::SendListEdit(uint16_t SubType, const TListItem* Item, bool Decides) {
    TListEdits& e = *Rare().Edits;
    // Compared after the send: a reset followed by a new login would leave a different block,
    // which this edit must not touch.
    TListEdits* const before = Rare().Edits.get();
    TLiveFlag alive = Alive();
    // 0 stands for "no request id" in ListEditAnswered, so the count passes over it: after
    // 0xFFFFFFFF comes 1.
    const uint32_t id = ++e.LastRequestID == 0 ? ++e.LastRequestID : e.LastRequestID;
    return SendBuilt("Stored list item", [&](TPacketBuf& Buf, uint16_t& Seq) {
        switch (SubType) {
        // Begin and end return before the entry in Awaited is made; with one there, answers
        // matched by order would be credited to the wrong command.
        case 0x11: BuildListEditBegin(Buf, Seq); return;
        case 0x12: BuildListEditEnd(Buf, Seq); return;
        case 0x08: BuildAddListItem(Buf, *Item, Seq, id); break;
        case 0x09: BuildUpdateListItem(Buf, *Item, Seq, id); break;
        default: BuildDeleteListItem(Buf, *Item, Seq, id); break;
        }
        // Only a packet that goes out is answered.
        if (!Buf.Overflow) e.Awaited.push_back({id, Decides});
    }) && *alive && Rare().Edits.get() == before && FLoggedIn;
}

// An edit that needs nothing of the server ends here with its code; one
// that does sends its commands and waits for the answer to its item.
void TICQClient::StartListEdit() {
    // Checked anew each round, because a handler raised below may log out or queue an edit that
    // starts at once and sets Busy.
    while (FLoggedIn && Rare().Edits && !Rare().Edits->Busy && !Rare().Edits->Queue.empty()) {
        TListEdits& e = *Rare().Edits;
        if (!e.Known) {
            // Asked keeps further edits queued meanwhile from requesting the list again;
            // KeepListPart clears it with the last part.
            if (!e.Asked) {
                e.Asked = true;
                SendPlain(BuildServerListRequest);
            }
            return;
        }
        // A copy, since the entry is popped before its UIN is used for the event.
        const TListEdits::TEdit edit = e.Queue.front();
        TListItem* contact = FindContact(e.Items, edit.UIN);
        uint16_t localCode = 0;
        if (edit.Edit == seAdd) {
            if (edit.UIN == 0) localCode = ListResultInvalid;
        } else if (!contact) {
            localCode = ListResultNotFound;
        }
        if (localCode != 0) {
            e.Queue.pop_front();
            if (edit.Edit != TListEdits::Regrant &&
                !Raise(OnServerContactChange, static_cast<TServerEdit>(edit.Edit),
                       std::to_string(edit.UIN), localCode))
                return;
            continue;
        }

        // Set before the first send, so that an edit queued from now on waits its turn.
        e.Busy = true;
        if (!SendListEdit(0x11)) return;
        switch (edit.Edit) {
        case seAdd: {
            std::string groupName = edit.Group;
            TListItem* group = nullptr;
            for (TListItem& item : e.Items)
                if (IsGroup(item) && (groupName.empty() || item.Name == groupName)) {
                    group = &item;
                    break;
                }
            uint16_t groupID = group ? group->GroupID : 0;
            if (!group) {
                // A new group, empty until the contact is in, and named in
                // the master group.
                if (groupName.empty()) groupName = DefaultGroup;
                // Contacts' group ids count as taken too, so an id that contacts still name is not
                // reused even if its group item is absent.
                groupID = FirstFree(e.Items, [](const TListItem& i) { return i.GroupID; });
                TListItem made{groupName, groupID, 0, ListItemGroup, GroupItemTLVs({})};
                // Must come before WithMembers builds the master group below, or the new group
                // would be left out of it.
                e.Items.push_back(made);
                if (!SendListEdit(0x08, &made)) return;
                auto master = std::find_if(e.Items.begin(), e.Items.end(), IsMaster);
                // With no master group stored, one is made and sent as an add (0x08); an existing
                // one is sent as an update (0x09).
                if (master == e.Items.end()) {
                    const TListItem top = WithMembers(TListItem{"", 0, 0, ListItemGroup, ""}, e.Items);
                    e.Items.insert(e.Items.begin(), top);
                    if (!SendListEdit(0x08, &top)) return;
                } else {
                    *master = WithMembers(*master, e.Items);
                    const TListItem top = *master;
                    if (!SendListEdit(0x09, &top)) return;
                }
            }
            // Chosen across the whole list, not within the group: with item 1 in one group and 2
            // in another, the next is 3.
            const uint16_t itemID =
                FirstFree(e.Items, [](const TListItem& i) { return i.ItemID; });
            // Held in Deciding only; FinishListEdit puts it into Items once the server accepts it.
            e.Deciding = TListItem{std::to_string(edit.UIN), groupID, itemID, ListItemContact,
                                   ContactItemTLVs(edit.Nick, edit.Awaiting)};
            break;
        }
        case seRename:
            e.Deciding = *contact;
            // The old nickname is removed first so that the item does not carry two.
            e.Deciding.TLVs = ContactItemTLVs(edit.Nick, false, WithoutTLV(contact->TLVs, ListTLVNick));
            break;
        case seRemove: e.Deciding = *contact; break;
        default: // Regrant
            e.Deciding = *contact;
            e.Deciding.TLVs = WithoutTLV(contact->TLVs, ListTLVAwaitingAuth);
            break;
        }
        const uint16_t subType = edit.Edit == seAdd ? 0x08 : edit.Edit == seRemove ? 0x0A : 0x09;
        // A copy, because the send may end the session and free Edits together with Deciding.
        const TListItem deciding = e.Deciding;
        const size_t awaited = e.Awaited.size();
        if (!SendListEdit(subType, &deciding, true)) return;
        // An item too long for a packet went nowhere: nobody will answer it.
        if (Rare().Edits->Awaited.size() == awaited) FinishListEdit(ListResultInvalid);
        return;
    }
}

// Answers to group and master items only leave Awaited; the one marked Decides ends the edit. With
// no ids echoed and a new group, master group and contact awaited, the third answer is the one
// that counts.
void TICQClient::ListEditAnswered(uint32_t RequestID, uint16_t Code) {
    if (!Rare().Edits) return;
    TListEdits& e = *Rare().Edits;
    // A server that names no request id answers in order.
    auto it = RequestID == 0 ? e.Awaited.begin()
                             : std::find_if(e.Awaited.begin(), e.Awaited.end(),
                                            [RequestID](const TListEdits::TAwaited& a) {
                                                return a.RequestID == RequestID;
                                            });
    if (it == e.Awaited.end()) return;
    const bool decides = it->Decides;
    e.Awaited.erase(it);
    if (decides && e.Busy) FinishListEdit(Code);
}

// Needs an edit under way: the front of Queue and Deciding both belong to it.
void TICQClient::FinishListEdit(uint16_t Code) {
    TListEdits& e = *Rare().Edits;
    const TListEdits::TEdit edit = e.Queue.front();
    e.Queue.pop_front();
    e.Busy = false;
    const TListItem done = e.Deciding;
    if (Code == ListResultOk) {
        // Found by ids and type, since the contact pointer of StartListEdit did not outlast the
        // wait for the answer.
        auto same = std::find_if(e.Items.begin(), e.Items.end(), [&](const TListItem& i) {
            return i.GroupID == done.GroupID && i.ItemID == done.ItemID && i.ItemType == done.ItemType;
        });
        if (edit.Edit == seAdd)
            e.Items.push_back(done);
        else if (same != e.Items.end() && edit.Edit == seRemove)
            e.Items.erase(same);
        else if (same != e.Items.end())
            *same = done;
    }
    // The group's members change with an item added or deleted.
    if (Code == ListResultOk && (edit.Edit == seAdd || edit.Edit == seRemove)) {
        // Runs after Items has changed, so the recount includes an added contact and omits a
        // removed one.
        auto group = std::find_if(e.Items.begin(), e.Items.end(), [&](const TListItem& i) {
            return IsGroup(i) && i.GroupID == done.GroupID;
        });
        if (group != e.Items.end()) {
            *group = WithMembers(*group, e.Items);
            const TListItem updated = *group;
            if (!SendListEdit(0x09, &updated)) return;
        }
    }
    // Sent whatever the code, to close the begin (0x11) that opened this edit.
    if (!SendListEdit(0x12)) return;
    if (edit.Edit != TListEdits::Regrant &&
        !Raise(OnServerContactChange, static_cast<TServerEdit>(edit.Edit),
               std::to_string(edit.UIN), ReportedCode(Code)))
        return;
    // If the handler has already started another edit, Busy makes this call do nothing.
    StartListEdit();
}

} // namespace zorvel
