// SPDX-License-Identifier: MIT
#include "MainRole.h"

#include <algorithm>
#include <ctime>

#include "Server.h"

namespace zorvel::testserver {

namespace {

// What an ICQ account looks like to others: the ICQ user class.
constexpr uint16_t UserClassICQ = 0x0050;
// Where the cookie stands in a direct-connection block: after the internal
// address (4), the port (4), the connection type (1) and the version (2).
constexpr size_t DCCookieAt = 11;

// The cookie of an announced block, read as the client writes it (most
// significant byte first); 0 when none was announced.
uint32_t DCCookie(const std::string& block) {
    if (block.size() < DCCookieAt + 4) return 0;
    TReader r(std::string_view(block).substr(DCCookieAt, 4));
    return r.BE(4);
}

uint32_t Now() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// The families this server offers, with the version it speaks of each.
struct TFamily {
    uint16_t Family, Version;
};
constexpr TFamily Families[] = {{0x01, 4}, {0x02, 1}, {0x03, 1}, {0x04, 1}, {0x06, 1},
                                {0x09, 1}, {0x0A, 1}, {0x0B, 1}, {0x13, 4}, {0x15, 1}};

} // namespace

void TMainRole::Attach(TConnection& c) {
    c.Role = "main";
    c.OnPacket = [this](TConnection& conn, uint8_t ch, std::string_view d) { Packet(conn, ch, d); };
    c.OnClosed = [this](TConnection& conn, const std::string&) { SignedOff(conn); };
    std::string hello;
    PutBE(hello, 1, 4);
    c.SendFLAP(1, hello);
}

TSession* TMainRole::Session(uint32_t uin) {
    auto it = FByUIN.find(uin);
    return it == FByUIN.end() ? nullptr : it->second;
}

std::vector<uint32_t> TMainRole::Online() const {
    std::vector<uint32_t> out;
    out.reserve(FByUIN.size());
    for (const auto& [uin, s] : FByUIN) out.push_back(uin);
    std::sort(out.begin(), out.end());
    return out;
}

void TMainRole::Packet(TConnection& c, uint8_t channel, std::string_view data) {
    auto it = FByConn.find(c.Id());
    if (it == FByConn.end() && channel != 1) {
        // Nothing but the cookie may come first.
        c.Close("unexpected first packet");
        return;
    }
    switch (channel) {
    case 1:
        if (it == FByConn.end()) CookieHello(c, data);
        break;
    case 2:
        if (it != FByConn.end()) {
            TReader r(data);
            TSnacHeader head;
            if (ReadSnacHeader(r, head)) Snac(it->second, head, r);
        }
        break;
    case 4: c.CloseAfterSend("signed off"); break;
    case 5:
        if (FServer.Options().AnswerKeepAlive) c.SendFLAP(5, {});
        break;
    default: break;
    }
}

void TMainRole::CookieHello(TConnection& c, std::string_view data) {
    TReader r(data);
    r.Skip(4); // protocol version
    auto tlvs = ReadTLVs(r);
    const std::string* cookie = FindTLV(tlvs, 6);
    uint32_t uin = cookie ? FServer.RedeemCookie(*cookie) : 0;
    TAccount* account = uin ? FServer.Accounts().Find(uin) : nullptr;
    if (!account) {
        FServer.Log().Event("bad-cookie", {{"conn", c.Id()}});
        c.Close("bad cookie");
        return;
    }
    // A second login of the same account pushes the first one out, with the
    // sign-off code that tells its client why.
    if (TSession* old = Session(uin)) {
        std::string bye;
        PutTLVNum(bye, 9, 0x0001, 2);
        old->Conn->SendFLAP(4, bye);
        old->Conn->CloseAfterSend("signed on elsewhere");
        SignedOff(*old->Conn);
    }
    c.UIN = uin;
    TSession& s = FByConn[c.Id()];
    s.Conn = &c;
    s.UIN = uin;
    s.Account = account;
    s.SignOn = Now();
    FByUIN[uin] = &s;
    FServer.Log().Event("login", {{"conn", c.Id()}, {"uin", uin}});

    std::string families;
    for (const auto& f : Families) PutBE(families, f.Family, 2);
    c.SendSNAC(1, 3, 0, 0, families);
}

void TMainRole::SignedOff(TConnection& c) {
    auto it = FByConn.find(c.Id());
    if (it == FByConn.end()) return;
    TSession& s = it->second;
    Departed(s);
    for (uint32_t uin : s.Buddies) Unwatch(s, uin);
    auto byUIN = FByUIN.find(s.UIN);
    if (byUIN != FByUIN.end() && byUIN->second == &s) FByUIN.erase(byUIN);
    FServer.Log().Event("logout", {{"conn", c.Id()}, {"uin", s.UIN}});
    FByConn.erase(it);
}

void TMainRole::Snac(TSession& s, const TSnacHeader& head, TReader& r) {
    switch (head.Family) {
    case 0x01: Generic(s, head, r); break;
    case 0x02:
        if (head.SubType == 2) {
            std::string body;
            PutTLVNum(body, 1, 0x0400, 2); // longest profile
            PutTLVNum(body, 2, 0x0010, 2); // most capabilities
            s.Conn->SendSNAC(2, 3, 0, head.ReqID, body);
        } else if (head.SubType == 4) {
            auto tlvs = ReadTLVs(r);
            if (const std::string* caps = FindTLV(tlvs, 5)) s.Capabilities = *caps;
        }
        break;
    case 0x03: Buddies(s, head, r); break;
    case 0x04: Messaging(s, head, r); break;
    case 0x09: Privacy(s, head, r); break;
    case 0x13: ServerList(s, head, r); break;
    case 0x15:
        if (head.SubType == 2) Meta(s, head, r);
        break;
    default: break;
    }
}

void TMainRole::Generic(TSession& s, const TSnacHeader& head, TReader& r) {
    TConnection& c = *s.Conn;
    switch (head.SubType) {
    case 0x02: // client ready
        if (s.Ready) break;
        s.Ready = true;
        c.LoginDone = true;
        FServer.Log().Event("online", {{"uin", s.UIN}, {"status", s.Status}});
        RefreshPresence(s);
        // Told only now, when its own cookie is known for the sums.
        ShowBuddiesTo(s);
        break;
    case 0x06: SendRateInfo(s, head.ReqID); break;
    case 0x08: break; // rate classes acknowledged
    case 0x0E: SendSelfInfo(s, head.ReqID); break;
    case 0x17: {
        // Answer the versions of the families the client asked for that we
        // offer, in its order; then the message of the day.
        std::string versions;
        while (r.Remaining() >= 4) {
            uint16_t family = static_cast<uint16_t>(r.BE(2));
            r.Skip(2);
            for (const auto& f : Families) {
                if (f.Family != family) continue;
                PutBE(versions, f.Family, 2);
                PutBE(versions, f.Version, 2);
            }
        }
        c.SendSNAC(1, 0x18, 0, head.ReqID, versions);
        std::string motd;
        PutBE(motd, 0x0004, 2);
        PutTLV(motd, 0x0B, "Zorvel test server: loopback accounts only.");
        c.SendSNAC(1, 0x13, 0, 0, motd);
        break;
    }
    case 0x1E: { // set status
        auto tlvs = ReadTLVs(r);
        if (const std::string* status = FindTLV(tlvs, 6)) {
            TReader v(*status);
            uint32_t value = v.BE(4);
            if (v.Ok()) s.Status = value;
        }
        uint32_t oldCookie = DCCookie(s.DCInfo);
        if (const std::string* dc = FindTLV(tlvs, 0x0C)) s.DCInfo = *dc;
        SendSelfInfo(s, head.ReqID);
        if (!s.Ready) break;
        RefreshPresence(s);
        // What it was told of others carries the old cookie in its sums.
        if (DCCookie(s.DCInfo) != oldCookie) ShowBuddiesTo(s);
        break;
    }
    default: break;
    }
}

std::string TMainRole::UserInfo(const TSession& s, bool full) const {
    std::string t;
    uint16_t count = 0;
    auto num = [&](uint16_t type, uint32_t value, int width) {
        PutTLVNum(t, type, value, width);
        ++count;
    };
    auto bytes = [&](uint16_t type, const std::string& value) {
        PutTLV(t, type, value);
        ++count;
    };
    num(0x01, UserClassICQ, 2);
    if (full && !s.DCInfo.empty()) bytes(0x0C, s.DCInfo);
    if (full) num(0x0A, s.Conn->PeerIP, 4);
    num(0x06, s.Status, 4);
    if (full && !s.Capabilities.empty()) bytes(0x0D, s.Capabilities);
    uint32_t now = Now();
    num(0x0F, now > s.SignOn ? now - s.SignOn : 0, 4);
    num(0x03, s.SignOn, 4);

    std::string out;
    PutByteText(out, std::to_string(s.UIN));
    PutBE(out, 0, 2); // warning level
    PutBE(out, count, 2);
    return out + t;
}

std::string TMainRole::OnlineNotice(const TSession& who, const TSession& watcher) const {
    std::string t;
    uint16_t count = 0;
    auto add = [&](uint16_t type, const std::string& value) {
        PutTLV(t, type, value);
        ++count;
    };
    auto num = [](uint32_t value, int width) {
        std::string v;
        PutBE(v, value, width);
        return v;
    };
    add(0x01, num(UserClassICQ, 2));
    if (!who.DCInfo.empty()) {
        std::string block = who.DCInfo;
        if (block.size() >= DCCookieAt + 4) {
            uint32_t sum = DCCookie(who.DCInfo) + DCCookie(watcher.DCInfo); // modulo 2^32
            block.replace(DCCookieAt, 4, num(sum, 4));
        }
        add(0x0C, block);
    }
    add(0x0A, num(who.Conn->PeerIP, 4));
    add(0x06, num(who.Status, 4));
    uint32_t now = Now();
    add(0x0F, num(now > who.SignOn ? now - who.SignOn : 0, 4));
    add(0x03, num(who.SignOn, 4));

    std::string out;
    PutByteText(out, std::to_string(who.UIN));
    PutBE(out, 0, 2); // warning level
    PutBE(out, count, 2);
    return out + t;
}

void TMainRole::SendSelfInfo(TSession& s, uint32_t reqId) {
    s.Conn->SendSNAC(1, 0x0F, 0, reqId, UserInfo(s, true));
}

void TMainRole::SendRateInfo(TSession& s, uint32_t reqId) {
    // Five classes, as the client acknowledges 1 to 5: generous limits, all
    // commands in the first class.
    std::string body;
    PutBE(body, 5, 2);
    for (uint16_t id = 1; id <= 5; ++id) {
        PutBE(body, id, 2);
        PutBE(body, 0x50, 4);   // window
        PutBE(body, 0x09C4, 4); // clear level
        PutBE(body, 0x07D0, 4); // alert level
        PutBE(body, 0x05DC, 4); // limit level
        PutBE(body, 0x0320, 4); // disconnect level
        PutBE(body, 0x0D69, 4); // current level
        PutBE(body, 0x1770, 4); // max level
        PutBE(body, 0, 4);      // last time
        PutBE(body, 0, 1);      // current state
    }
    static const uint16_t pairs[][2] = {
        {0x01, 0x02}, {0x01, 0x06}, {0x01, 0x08}, {0x01, 0x0E}, {0x01, 0x17}, {0x01, 0x1E},
        {0x02, 0x02}, {0x02, 0x04}, {0x03, 0x02}, {0x03, 0x04}, {0x03, 0x05}, {0x04, 0x02},
        {0x04, 0x04}, {0x04, 0x06}, {0x04, 0x0B}, {0x09, 0x02}, {0x09, 0x05}, {0x09, 0x06},
        {0x09, 0x07}, {0x09, 0x08}, {0x13, 0x02}, {0x13, 0x04}, {0x13, 0x05}, {0x13, 0x07},
        {0x13, 0x08}, {0x13, 0x09}, {0x13, 0x0A}, {0x13, 0x11}, {0x13, 0x12}, {0x13, 0x14},
        {0x13, 0x18}, {0x13, 0x1A}, {0x15, 0x02}};
    for (uint16_t id = 1; id <= 5; ++id) {
        PutBE(body, id, 2);
        if (id != 1) {
            PutBE(body, 0, 2);
            continue;
        }
        PutBE(body, sizeof pairs / sizeof pairs[0], 2);
        for (const auto& p : pairs) {
            PutBE(body, p[0], 2);
            PutBE(body, p[1], 2);
        }
    }
    s.Conn->SendSNAC(1, 7, 0, reqId, body);
}

} // namespace zorvel::testserver
