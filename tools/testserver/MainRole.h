// SPDX-License-Identifier: MIT
// The main server: admits clients that bring a valid cookie, runs the set-up
// exchange, and then serves presence, messages (relayed or stored offline),
// the server-stored list and authorization between the logged-in accounts.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Accounts.h"
#include "OfflineStore.h"
#include "Wire.h"

namespace zorvel::testserver {

class TServer;
class TConnection;

// One account logged in on the main server.
struct TSession {
    TConnection* Conn = nullptr;
    uint32_t UIN = 0;
    TAccount* Account = nullptr;
    uint32_t SignOn = 0;
    // Client ready received: others may see it online from then on.
    bool Ready = false;
    uint32_t Status = 0;
    std::string DCInfo;       // the direct-connection block of its status, as announced
    std::string Capabilities; // as the client announced them
    std::set<uint32_t> Buddies;
    std::set<uint32_t> Visible;
    std::set<uint32_t> Invisible;
    // Watchers that were told this session is online.
    std::set<uint32_t> ShownTo;
    // Family-0x13 replies sent so far, for alternating the optional prefix.
    uint32_t SsiReplies = 0;
    // Edits begun (SNAC(0x13,0x11)) and not yet ended, and the changes made
    // in them so far.
    uint32_t EditDepth = 0;
    uint32_t EditChanges = 0;
};

class TMainRole {
public:
    explicit TMainRole(TServer& server) : FServer(server) {}
    // Takes over a freshly accepted connection and greets it.
    void Attach(TConnection& c);

    TSession* Session(uint32_t uin);
    // The logged-in UINs, in ascending order.
    std::vector<uint32_t> Online() const;

private:
    void Packet(TConnection& c, uint8_t channel, std::string_view data);
    void CookieHello(TConnection& c, std::string_view data);
    void SignedOff(TConnection& c);
    void Snac(TSession& s, const TSnacHeader& head, TReader& r);

    // Set-up and the generic service family.
    void Generic(TSession& s, const TSnacHeader& head, TReader& r);
    void SendSelfInfo(TSession& s, uint32_t reqId);
    void SendRateInfo(TSession& s, uint32_t reqId);
    // UIN, warning level and the user-information TLVs; full adds the
    // direct-connection block, address and capabilities.
    std::string UserInfo(const TSession& s, bool full) const;
    // What watcher is told of who, SNAC(3,0x0B): the TLVs 1, 0x0C, 0x0A, 6,
    // 0x0F and 3 in this order, as the network's servers send them. The
    // cookie of the direct-connection block is the sum of both accounts'
    // cookies, so that each side expects of the other the cookie it sends.
    std::string OnlineNotice(const TSession& who, const TSession& watcher) const;

    // Presence (MainPresence.cpp).
    void Buddies(TSession& s, const TSnacHeader& head, TReader& r);
    void Privacy(TSession& s, const TSnacHeader& head, TReader& r);
    bool Sees(const TSession& watcher, const TSession& who) const;
    void RefreshPresence(TSession& who);
    void ShowIfSeen(TSession& watcher, TSession& who);
    // Tells watcher of every listed account it sees (again).
    void ShowBuddiesTo(TSession& watcher);
    // Adds uin to watcher's buddies and to the watchers index; Unwatch takes
    // it out of the index (and of what uin's session has shown).
    void Watch(TSession& watcher, uint32_t uin);
    void Unwatch(TSession& watcher, uint32_t uin);
    void Departed(TSession& who);

    // Messages (MainMessages.cpp).
    void Messaging(TSession& s, const TSnacHeader& head, TReader& r);
    void RelayMessage(TSession& s, const TSnacHeader& head, TReader& r);
    // SNAC(4,1) with code to the sender of a message that goes nowhere.
    void Refuse(TSession& s, uint32_t reqId, uint16_t code, uint32_t to, const char* reason);
    // What an offline message's reply carries after the block's head.
    static std::string OfflineReplyData(const TOfflineMsg& m);
    // Whether the offline box can hand m over whole, in one form or the other.
    static bool OfflineFits(const TOfflineMsg& m);
    // A stored UTF-16 message as the SNAC(4,7) body that delivers it.
    static std::string OfflineMessageBody(const TOfflineMsg& m);
    void RelayAck(TSession& s, TReader& r);
    void Meta(TSession& s, const TSnacHeader& head, TReader& r);
    void DeliverOffline(TSession& s, uint32_t reqId, uint16_t metaSeq);
    // A directory request (command 0x07D0): the details of one account.
    void Directory(TSession& s, uint32_t reqId, uint16_t metaSeq, TReader& data);
    void SendMetaReply(TSession& s, uint32_t reqId, uint16_t flags, uint16_t type, uint16_t metaSeq,
                       const std::string& data);

    // The server-stored list and authorization (MainServerList.cpp).
    void ServerList(TSession& s, const TSnacHeader& head, TReader& r);
    void SendList(TSession& s, uint32_t reqId);
    void ChangeItems(TSession& s, const TSnacHeader& head, TReader& r);
    uint16_t ChangeItem(TSession& s, uint16_t subtype, const TSsiItem& item);
    // The outermost edit ended: the list's time stamp moves once for it.
    void EndEdits(TSession& s);
    void Authorization(TSession& s, const TSnacHeader& head, TReader& r);
    // Sends a family-0x13 SNAC, with or without the optional prefix as the
    // options say; extraFlags are or-ed into the flags.
    void SendSsi(TSession& s, uint16_t subtype, uint32_t reqId, const std::string& body,
                 uint16_t extraFlags = 0);
    // An account not logged in gets its notice as an offline message.
    void Notify(uint32_t to, uint32_t from, uint16_t subtype, const std::string& body,
                const TOfflineMsg& offline);

    TServer& FServer;
    std::unordered_map<uint32_t, TSession> FByConn; // by connection id
    std::unordered_map<uint32_t, TSession*> FByUIN;
    // Who lists whom: a UIN and the logged-in UINs whose buddy lists hold it,
    // so that presence reaches only them.
    std::unordered_map<uint32_t, std::unordered_set<uint32_t>> FWatchers;
};

} // namespace zorvel::testserver
