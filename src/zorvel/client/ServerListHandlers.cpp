// SPDX-License-Identifier: MIT
// The server-stored contact list (SNAC family 0x13): the list itself, list
// changes, and the authorization requests and replies that travel through it.
#include <algorithm>

#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/client/detail/ClientRaise.h"
#include "zorvel/client/detail/ClientRare.h"
#include "zorvel/client/detail/ListEdits.h"
#include "zorvel/client/detail/HandlerReads.h"
#include "zorvel/platform/Charset.h"
#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/WireText.h"
#include "zorvel/protocol/RequestBuilders.h"

namespace zorvel {

using detail::CutText;
using detail::SkipBytes;

namespace {

// SNAC flag announcing an optional block before the reply's own fields: a
// 2-byte length and that many bytes. The servers this client grew up with put
// a 6-byte one there (a TLV 1 of two bytes) and the handlers step over it as
// those servers laid it out; a server that sends flags 0 starts with the
// fields themselves.
constexpr uint16_t SNACFlagPrefix = 0x8000;

// SNAC flag of a reply that is one part of several: more parts follow.
constexpr uint16_t SNACFlagMoreParts = 0x0001;

bool HasPrefix(const TSNACHead& SNAC) {
    return (SNAC.Flags & SNACFlagPrefix) != 0;
}

// Steps over the length word and the TLV of the prefix; the TLV's type.
uint16_t SkipPrefix(TPacketBuf& Packet) {
    uint16_t type = 0;
    SkipBytes(Packet, 2);
    ReadTLVNum(Packet, type);
    return type;
}

constexpr uint16_t ItemContact = 0;
constexpr uint16_t ItemGroup = 1;
constexpr uint16_t ItemPermit = 2;
constexpr uint16_t ItemDeny = 3;
constexpr uint16_t ItemIgnore = 14;
constexpr uint16_t TLVNick = 0x0131;
// The smallest item: an empty name and four words.
constexpr uint16_t MinItemSize = 10;

bool IsListedType(uint16_t ItemType) {
    return ItemType == ItemContact || ItemType == ItemPermit || ItemType == ItemDeny ||
           ItemType == ItemIgnore;
}

} // namespace

void TICQClient::FreeServerList(std::unique_ptr<TServerList>& List) {
    List.reset();
}

void TICQClient::ParseServerList(TPacketBuf& Packet, const TFLAPHead& Head, const TSNACHead& SNAC) {
    if (HasPrefix(SNAC)) {
        // The prefix's length word must be 6; then the rest of it and the
        // list version byte.
        uint16_t type = 0;
        ReadTLVNum(Packet, type);
        if (type != 6) return;
        SkipBytes(Packet, 4);
    } else {
        SkipBytes(Packet, 1); // list version
    }
    // A part that does not continue an earlier one starts a new list.
    const bool continued = FListContinues;
    if (!continued && FRare) FRare->ListGroups.Free();
    FListContinues = (SNAC.Flags & SNACFlagMoreParts) != 0;
    const uint16_t count = static_cast<uint16_t>(ReadBE(Packet, 2));
    if (count == 0) {
        KeepListPart({}, !continued, !FListContinues);
        // An empty list is no news, but an empty last part still ends a
        // list in parts: a receiver that gathers the parts learns it is whole.
        if (continued && !FListContinues && OnServerListRecv) {
            if (FRare) FRare->ListGroups.Free();
            if (!Raise(OnServerListRecv, std::make_unique<TServerList>())) return;
        }
        if (!FListContinues) StartListEdit();
        return;
    }

    // A group may come after its members, so names are joined once every
    // item of the part is read.
    auto list = std::make_unique<TServerList>();
    // Every item as it came, for the edits of this login.
    std::vector<TListItem> kept;
    // Where items can still be read: the packet's end, or the reader's limit
    // in a packet that reaches beyond it.
    const uint16_t end = std::min(Head.DataLen, ReadLimit);
    if (Packet.Len < end)
        list->reserve(std::min<size_t>(count, (end - Packet.Len) / MinItemSize + 1));

    // An item whose name and numbers do not lie within the readable bytes is
    // not one the server sent: a count larger than the items ends the list
    // there, instead of filling it with records made of the zeros after the
    // packet (or of the list's trailing time stamp). Each item read moves
    // the reader on, so the loop ends well before the count on short data.
    for (uint32_t i = 0; i < count && Packet.Len < end; ++i) {
        // The name as stored names the item in edits; records get it cut.
        std::string stored = ReadWordText(Packet);
        const std::string name = CutText(stored);
        const auto groupID = static_cast<uint16_t>(ReadBE(Packet, 2));
        const auto itemID = static_cast<uint16_t>(ReadBE(Packet, 2));
        const auto itemType = static_cast<uint16_t>(ReadBE(Packet, 2));
        // Signed, so that a TLV longer than what remains ends the walk; each
        // step takes at least 4, so the walk ends on any bytes.
        auto remaining = static_cast<int32_t>(ReadBE(Packet, 2));
        if (Packet.Len > end) break;
        const uint16_t block = Packet.Len;
        const auto blockLen = static_cast<uint16_t>(std::min<int32_t>(remaining, end - block));
        bool awaiting = false;
        std::string nick;
        while (remaining > 0) {
            const auto type = static_cast<uint16_t>(ReadBE(Packet, 2));
            const auto len = static_cast<uint16_t>(ReadBE(Packet, 2));
            if (type == TLVNick)
                nick = CutText(UTF8ToAnsi(ReadText(Packet, len)));
            else
                SkipBytes(Packet, len);
            if (type == ListTLVAwaitingAuth) awaiting = true;
            remaining -= int32_t{len} + 4;
        }

        if (!name.empty() && itemType == ItemGroup && groupID != 0 && itemID == 0)
            Rare().ListGroups.Make()[groupID] = UTF8ToAnsi(name);
        if (IsListedType(itemType)) {
            TServerListItem item;
            item.UIN = static_cast<uint32_t>(StrToNum(name));
            item.Nick = std::move(nick);
            item.ItemType = itemType;
            item.ItemID = itemID;
            item.GroupID = groupID;
            item.AwaitingAuth = awaiting;
            list->push_back(std::move(item));
        }
        kept.push_back(TListItem{std::move(stored), groupID, itemID, itemType,
                                 std::string(reinterpret_cast<const char*>(Packet.Data + block),
                                             blockLen)});
    }
    KeepListPart(std::move(kept), !continued, !FListContinues);

    const auto& groups = Rare().ListGroups.Get();
    for (TServerListItem& item : *list) {
        auto group = groups.find(item.GroupID);
        if (group != groups.end()) item.GroupName = CutText(group->second);
    }
    if (!FListContinues && FRare) FRare->ListGroups.Free(); // the list is complete

    const bool whole = !FListContinues;
    if (!OnServerListRecv)
        FreeServerList(list);
    else if (!Raise(OnServerListRecv, std::move(list)))
        return;
    if (whole) StartListEdit();
}

void TICQClient::ParseAddedYou(TPacketBuf& Packet, const TFLAPHead& /*Head*/,
                               const TSNACHead& SNAC) {
    if (HasPrefix(SNAC) && SkipPrefix(Packet) != 1) return;
    Raise(OnAddedYou, ReadByteText(Packet));
}

void TICQClient::ParseAuthRequest(TPacketBuf& Packet, const TFLAPHead& /*Head*/,
                                  const TSNACHead& SNAC) {
    if (HasPrefix(SNAC)) SkipBytes(Packet, 8);
    const std::string uin = ReadByteText(Packet);
    const std::string reason = ReceivedText(ReadWordText(Packet), CodePage);
    // Granting lets the requester list us and see our presence, so nobody
    // gets it unasked unless the owner chose that.
    if (AutoGrantAuthorization &&
        !SendAuthReply(static_cast<uint32_t>(StrToNum(uin)), true, std::string()))
        return;
    Raise(OnAuthRequest, uin, reason);
}

void TICQClient::SendAuthResponse(uint32_t UIN, bool Granted, const std::string& Reason) {
    if (!FLoggedIn) return;
    SendAuthReply(UIN, Granted, Reason);
}

bool TICQClient::SendAuthReply(uint32_t UIN, bool Granted, const std::string& Reason) {
    return SendBuilt("Authorization response", [&](TPacketBuf& Buf, uint16_t& Seq) {
        // The list's family speaks UTF-8, as its nicknames show.
        BuildAuthResponse(Buf, UIN, Granted ? 1 : 0, SanitizeUtf8(Reason), Seq);
    });
}

void TICQClient::ParseAuthReply(TPacketBuf& Packet, const TFLAPHead& /*Head*/,
                                const TSNACHead& SNAC) {
    if (HasPrefix(SNAC)) SkipPrefix(Packet);
    const std::string uin = ReadByteText(Packet);
    const bool granted = ReadBE(Packet, 1) == 1;
    const std::string reason = ReceivedText(ReadWordText(Packet), CodePage);
    if (!Raise(OnAuthResponse, uin, granted, reason)) return;
    if (granted) AuthorizationGranted(static_cast<uint32_t>(StrToNum(uin)));
}

void TICQClient::ParseListChangeAck(TPacketBuf& Packet, const TFLAPHead& /*Head*/,
                                    const TSNACHead& SNAC) {
    if (HasPrefix(SNAC)) SkipPrefix(Packet);
    auto code = static_cast<uint16_t>(ReadBE(Packet, 2));
    if (code != 0 && code != 2 && code != 3 && code != 14) code = 10;
    if (!Raise(OnSSLChangeResponse, code)) return;
    ListEditAnswered(SNAC.ReqID, code);
}

} // namespace zorvel
