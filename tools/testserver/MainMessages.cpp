// SPDX-License-Identifier: MIT
// Messages: relaying SNAC(4,6) to a logged-in recipient as SNAC(4,7), the
// acknowledgements of channel 2 back to the sender, the offline store
// behind the information service's requests 0x3C and 0x3E, and the
// directory's details of an account (0x07D0).
#include <ctime>

#include "MainRole.h"
#include "Server.h"
#include "zorvel/platform/Charset.h"
#include "zorvel/protocol/PacketBuf.h"
#include "zorvel/protocol/WireText.h"

namespace zorvel::testserver {

namespace {

// The most of a packet's data that a client reads whole (its reads stop
// past ReadLimit): nothing longer is relayed, so nothing arrives cut.
constexpr size_t ClientReadsWhole = ReadLimit + 1;
// An offline-message reply: SNAC header, TLV 1 header, the block's head.
constexpr size_t MetaReplyHead = 10 + 4 + 10;

enum : uint16_t {
    ErrNotLoggedIn = 0x0004,
    ErrBadFormat = 0x000E,   // also: too long for the recipient
    ErrListOverflow = 0x0015, // the recipient's offline box is full
    MetaOfflineMsg = 0x0041,
    MetaOfflineEnd = 0x0042,
    MetaRequestOffline = 0x003C,
    MetaDeleteOffline = 0x003E,
    MetaDirectory = 0x07D0,
    MetaDirectoryReply = 0x07DA,
    DirFullInfo = 0x04B2,
    DirShortInfo = 0x04BA,
    DirGeneral = 200,
    DirAbout = 230,
    DirShort = 260,
    DirSuccess = 0x0A,
    DirFailure = 0x14,
};

// The text of a channel-1 message block: the fragment 01 01 after the
// capabilities fragment, less its character-set words, and its label.
bool PlainText(const std::string& block, std::string& text, uint16_t& charset) {
    TReader r(block);
    while (!r.AtEnd()) {
        uint16_t id = static_cast<uint16_t>(r.BE(2));
        std::string fragment = r.WordText();
        if (!r.Ok()) return false;
        if (id == 0x0101 && fragment.size() >= 4) {
            charset = static_cast<uint16_t>(static_cast<uint8_t>(fragment[0]) << 8 |
                                            static_cast<uint8_t>(fragment[1]));
            text = fragment.substr(4);
            return true;
        }
    }
    return false;
}

// A channel-4 block: sender UIN (LE), type, flags, then a zero-ended text.
bool ServiceText(const std::string& block, uint8_t& type, uint8_t& flags, std::string& text) {
    TReader r(block);
    r.Skip(4);
    type = static_cast<uint8_t>(r.BE(1));
    flags = static_cast<uint8_t>(r.BE(1));
    uint32_t len = r.LE(2);
    text = r.Bytes(len ? len - 1 : 0);
    return r.Ok();
}

} // namespace

void TMainRole::Messaging(TSession& s, const TSnacHeader& head, TReader& r) {
    switch (head.SubType) {
    case 0x02: break; // message parameters set
    case 0x04: {
        std::string body;
        PutBE(body, 2, 2);          // channel the limits are for
        PutBE(body, 0x00000003, 4); // message flags
        PutBE(body, 8000, 2);       // largest message
        PutBE(body, 999, 2);        // largest sender warning level
        PutBE(body, 999, 2);        // largest receiver warning level
        PutBE(body, 1000, 4);       // smallest interval between messages, ms
        s.Conn->SendSNAC(4, 5, 0, head.ReqID, body);
        break;
    }
    case 0x06: RelayMessage(s, head, r); break;
    case 0x0B: RelayAck(s, r); break;
    default: break;
    }
}

void TMainRole::Refuse(TSession& s, uint32_t reqId, uint16_t code, uint32_t to,
                       const char* reason) {
    std::string error;
    PutBE(error, code, 2);
    s.Conn->SendSNAC(4, 1, 0, reqId, error);
    FServer.Log().Event("undeliverable", {{"from", s.UIN}, {"to", to}, {"reason", reason}});
}

void TMainRole::RelayMessage(TSession& s, const TSnacHeader& head, TReader& r) {
    std::string cookie = r.Bytes(8);
    uint16_t channel = static_cast<uint16_t>(r.BE(2));
    std::string toText = r.ByteText();
    auto tlvs = ReadTLVs(r);
    uint32_t to = 0;
    if (!r.Ok() || !ParseUIN(toText, to)) return;

    // TLV 3 (acknowledge) and 6 (store if offline) are requests to the
    // server; the recipient gets the rest as sent.
    bool wantsAck = FindTLV(tlvs, 3) != nullptr;
    bool storeIfOffline = FindTLV(tlvs, 6) != nullptr;
    TSession* target = Session(to);
    if (target) {
        std::string body = cookie;
        PutBE(body, channel, 2);
        body += UserInfo(s, false);
        for (const auto& t : tlvs)
            if (t.Type != 3 && t.Type != 6) PutTLV(body, t.Type, t.Value);
        // The sender's information makes the relayed packet longer than the
        // one sent; one the recipient would not read whole is refused instead.
        if (10 + body.size() > ClientReadsWhole)
            return Refuse(s, head.ReqID, ErrBadFormat, to, "too long");
        target->Conn->SendSNAC(4, 7, 0, 0, body);
        FServer.Log().Event("relay", {{"from", s.UIN}, {"to", to}, {"channel", channel}});
    } else {
        TOfflineMsg msg;
        msg.From = s.UIN;
        msg.Sent = std::time(nullptr);
        bool storable = false;
        if (FServer.Accounts().Find(to) && storeIfOffline) {
            if (channel == 1) {
                const std::string* block = FindTLV(tlvs, 2);
                storable = block && PlainText(*block, msg.Text, msg.Charset);
                msg.Type = 1;
            } else if (channel == 4) {
                const std::string* block = FindTLV(tlvs, 5);
                storable = block && ServiceText(*block, msg.Type, msg.Flags, msg.Text);
            }
        }
        if (!storable) return Refuse(s, head.ReqID, ErrNotLoggedIn, to, "offline");
        if (!OfflineFits(msg)) return Refuse(s, head.ReqID, ErrBadFormat, to, "too long");
        if (!FServer.Offline().Add(to, msg))
            return Refuse(s, head.ReqID, ErrListOverflow, to, "offline box full");
        FServer.Log().Event("stored", {{"from", s.UIN},
                                       {"to", to},
                                       {"channel", channel},
                                       {"charset", msg.Charset}});
    }
    if (wantsAck) {
        std::string ack = cookie;
        PutBE(ack, channel, 2);
        PutByteText(ack, toText);
        s.Conn->SendSNAC(4, 0x0C, 0, head.ReqID, ack);
    }
}

void TMainRole::RelayAck(TSession& s, TReader& r) {
    // The recipient names the original sender; the sender is told who
    // acknowledged instead, the rest unchanged.
    std::string cookie = r.Bytes(8);
    uint16_t channel = static_cast<uint16_t>(r.BE(2));
    std::string senderText = r.ByteText();
    uint32_t sender = 0;
    if (!r.Ok() || !ParseUIN(senderText, sender)) return;
    TSession* target = Session(sender);
    if (!target) return;
    std::string body = cookie;
    PutBE(body, channel, 2);
    PutByteText(body, std::to_string(s.UIN));
    body += r.Rest();
    if (10 + body.size() > ClientReadsWhole) return; // an acknowledgement is not answered
    target->Conn->SendSNAC(4, 0x0B, 0, 0, body);
    FServer.Log().Event("ack", {{"from", s.UIN}, {"to", sender}, {"channel", channel}});
}

void TMainRole::Meta(TSession& s, const TSnacHeader& head, TReader& r) {
    auto tlvs = ReadTLVs(r);
    const std::string* block = FindTLV(tlvs, 1);
    if (!block) return;
    TReader b(*block);
    b.Skip(2); // length of the rest
    uint32_t owner = b.LE(4);
    uint16_t command = static_cast<uint16_t>(b.LE(2));
    uint16_t seq = static_cast<uint16_t>(b.LE(2));
    // The service answers for the account logged in on this connection only.
    if (!b.Ok() || owner != s.UIN) return;
    if (command == MetaRequestOffline) {
        DeliverOffline(s, head.ReqID, seq);
    } else if (command == MetaDeleteOffline) {
        FServer.Offline().Delete(s.UIN);
        FServer.Log().Event("offline-deleted", {{"uin", s.UIN}});
    } else if (command == MetaDirectory) {
        Directory(s, head.ReqID, seq, b);
    }
}

void TMainRole::Directory(TSession& s, uint32_t reqId, uint16_t metaSeq, TReader& data) {
    const auto subcommand = static_cast<uint16_t>(data.LE(2));
    const uint32_t target = data.LE(4);
    if (!data.Ok() || (subcommand != DirFullInfo && subcommand != DirShortInfo)) return;
    const TAccount* who = FServer.Accounts().Find(target);
    auto reply = [&](uint16_t flags, uint16_t subtype, const std::string& fields) {
        std::string d;
        PutLE(d, subtype, 2);
        PutBE(d, who ? DirSuccess : DirFailure, 1);
        if (who) d += fields;
        SendMetaReply(s, reqId, flags, MetaDirectoryReply, metaSeq, d);
    };
    FServer.Log().Event("directory", {{"uin", s.UIN}, {"about", target}, {"found", who != nullptr}});
    if (subcommand == DirShortInfo) {
        std::string f;
        if (who) {
            for (const std::string* t : {&who->Info.Nick, &who->Info.First, &who->Info.Last, &who->Info.Email})
                PutZText(f, *t);
            PutBE(f, who->AuthRequired ? 0 : 1, 1);
        }
        return reply(0, DirShort, f);
    }
    // Flag 1: more replies to the same request follow. An unknown UIN gets
    // one failed reply.
    std::string general;
    if (who) {
        const TDirectoryInfo& i = who->Info;
        for (const std::string* t : {&i.Nick, &i.First, &i.Last, &i.Email, &i.City})
            PutZText(general, *t);
        for (int n = 0; n < 6; ++n) PutZText(general, ""); // state, phone, fax, street, cellular, zip
        PutLE(general, i.Country, 2);
        PutBE(general, 0, 1); // time zone
        PutBE(general, 0, 1); // e-mail not published
    }
    reply(who ? 1 : 0, DirGeneral, general);
    if (!who) return;
    std::string about;
    PutZText(about, who->Info.About);
    reply(0, DirAbout, about);
}

void TMainRole::SendMetaReply(TSession& s, uint32_t reqId, uint16_t flags, uint16_t type,
                              uint16_t metaSeq, const std::string& data) {
    std::string block;
    PutLE(block, static_cast<uint32_t>(8 + data.size()), 2);
    PutLE(block, s.UIN, 4);
    PutLE(block, type, 2);
    PutLE(block, metaSeq, 2);
    block += data;
    std::string body;
    PutTLV(body, 1, block);
    s.Conn->SendSNAC(0x15, 3, flags, reqId, body);
}

std::string TMainRole::OfflineReplyData(const TOfflineMsg& m) {
    std::tm t{};
    gmtime_r(&m.Sent, &t);
    std::string data;
    PutLE(data, m.From, 4);
    PutLE(data, static_cast<uint32_t>(t.tm_year + 1900), 2);
    PutBE(data, static_cast<uint32_t>(t.tm_mon + 1), 1);
    PutBE(data, static_cast<uint32_t>(t.tm_mday), 1);
    PutBE(data, static_cast<uint32_t>(t.tm_hour), 1);
    PutBE(data, static_cast<uint32_t>(t.tm_min), 1);
    PutBE(data, m.Type, 1);
    PutBE(data, m.Flags, 1);
    // The reply has no label: UTF-16 goes as UTF-8, which every client of
    // ours reads as such; code-page and ASCII texts go as they came.
    PutZText(data, m.Charset == CharsetUcs2 ? Utf16BEToUtf8(m.Text) : m.Text);
    return data;
}

bool TMainRole::OfflineFits(const TOfflineMsg& m) {
    return MetaReplyHead + OfflineReplyData(m).size() <= ClientReadsWhole ||
           (m.Charset == CharsetUcs2 && 10 + OfflineMessageBody(m).size() <= ClientReadsWhole);
}

std::string TMainRole::OfflineMessageBody(const TOfflineMsg& m) {
    std::string block("\x05\x01\x00\x01\x01\x01\x01", 7); // the capabilities fragment
    PutBE(block, static_cast<uint32_t>(m.Text.size() + 4), 2);
    PutBE(block, m.Charset, 2);
    PutBE(block, 0, 2);
    block += m.Text;
    std::string body(8, '\0'); // cookie
    PutBE(body, 1, 2);          // channel
    PutByteText(body, std::to_string(m.From));
    PutBE(body, 0, 2); // warning level
    PutBE(body, 0, 2); // no user information: the sender may be gone
    PutTLV(body, 2, block);
    std::string sent;
    PutBE(sent, static_cast<uint32_t>(m.Sent), 4);
    PutTLV(body, 0x16, sent);
    return body;
}

void TMainRole::DeliverOffline(TSession& s, uint32_t reqId, uint16_t metaSeq) {
    const auto& messages = FServer.Offline().For(s.UIN);
    // Flag 1: more replies to the same request follow. A UTF-16 text whose
    // UTF-8 form the reply cannot hold goes as the message it was, with its
    // label and the time it was sent (TLV 0x16), before the end of the list.
    for (const auto& m : messages) {
        if (MetaReplyHead + OfflineReplyData(m).size() <= ClientReadsWhole)
            SendMetaReply(s, reqId, 0x0001, MetaOfflineMsg, metaSeq, OfflineReplyData(m));
        else
            s.Conn->SendSNAC(4, 7, 0, 0, OfflineMessageBody(m));
    }
    std::string end;
    PutBE(end, 0, 1); // nothing was dropped: a full box refuses instead
    SendMetaReply(s, reqId, 0, MetaOfflineEnd, metaSeq, end);
    FServer.Log().Event("offline-delivered", {{"uin", s.UIN}, {"count", messages.size()}});
}

} // namespace zorvel::testserver
