// SPDX-License-Identifier: MIT
#include "LoginRole.h"

#include "Server.h"
#include "Wire.h"
#include "zorvel/platform/Random.h"
#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/Md5.h"

namespace zorvel::testserver {

namespace {

// The page that refusals point to, as the network's servers did.
const char* const PasswordURL = "http://www.icq.com/password/";

enum : uint16_t {
    ErrUnknownAccount = 0x0001,
    ErrBadPassword = 0x0005,
    ErrRateLimit = 0x0018,
};

// Key bytes drawn per challenge; sent as hex text, as the network's servers
// sent printable keys that clients may treat as text.
constexpr size_t KeyBytes = 16;

// Compares without an early exit, so that the time taken tells nothing of
// how much of a hash was right.
bool SameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

std::string Hello() {
    std::string h;
    PutBE(h, 1, 4);
    return h;
}

// The hiding is a plain XOR over the table, so the same operation reveals it.
std::string RevealPassword(std::string hidden) {
    for (size_t i = 0; i < hidden.size() && i < sizeof PasswordTable; ++i)
        hidden[i] = static_cast<char>(hidden[i] ^ PasswordTable[i]);
    return hidden;
}

// TLV 1 of a login request, the UIN as text. A request without a readable
// one is logged and its connection closed: nullptr.
const std::string* LoginUIN(TLog& log, TConnection& c, const std::vector<TTLV>& tlvs,
                            uint32_t& uin) {
    const std::string* uinText = FindTLV(tlvs, 1);
    if (!uinText || !ParseUIN(*uinText, uin)) {
        log.Event("login-refused", {{"conn", c.Id()}, {"reason", "no UIN"}});
        c.CloseAfterSend("malformed login");
        return nullptr;
    }
    c.UIN = uin;
    return uinText;
}

} // namespace

void TLoginRole::Attach(TConnection& c) {
    c.Role = "login";
    c.OnPacket = [this](TConnection& conn, uint8_t ch, std::string_view d) { Packet(conn, ch, d); };
    c.OnClosed = [this](TConnection& conn, const std::string&) {
        FSnacMode.erase(conn.Id());
        FKeys.erase(conn.Id());
    };
    c.SendFLAP(1, Hello());
}

void TLoginRole::Packet(TConnection& c, uint8_t channel, std::string_view data) {
    if (!c.Greeted) {
        // The hello, alone (registration) or with the login request's TLVs.
        if (channel != 1 || data.size() < 4 || data.substr(0, 4) != Hello()) {
            c.Close("unexpected first packet");
            return;
        }
        c.Greeted = true;
    }
    switch (channel) {
    case 1:
        if (data.size() == 4)
            FSnacMode[c.Id()] = true;
        else if (data.size() > 4)
            LoginRequest(c, data);
        break;
    case 2: {
        if (!FSnacMode.count(c.Id())) break;
        TReader r(data);
        TSnacHeader head;
        if (!ReadSnacHeader(r, head)) break;
        if (head.Family != 0x17) break;
        if (head.SubType == 4)
            NewUINRequest(c, head, r);
        else if (head.SubType == 6)
            KeyRequest(c, head, r);
        else if (head.SubType == 2)
            MD5Login(c, head, r);
        break;
    }
    case 4: c.Close("signed off"); break;
    case 5:
        if (FServer.Options().AnswerKeepAlive) c.SendFLAP(5, {});
        break;
    default: break;
    }
}

void TLoginRole::LoginRequest(TConnection& c, std::string_view data) {
    TReader r(data);
    r.Skip(4); // protocol version
    auto tlvs = ReadTLVs(r);
    uint32_t uin = 0;
    const std::string* uinText = LoginUIN(FServer.Log(), c, tlvs, uin);
    if (!uinText) return;
    TAccount* account = FServer.Accounts().Find(uin);
    const std::string* hidden = FindTLV(tlvs, 2);
    if (!account || !hidden || RevealPassword(*hidden) != account->Password) {
        FServer.Log().Event("login-refused",
                            {{"conn", c.Id()},
                             {"uin", uin},
                             {"reason", account ? "bad password" : "unknown account"}});
        Refuse(c, *uinText, account != nullptr, false, 0);
        return;
    }
    Redirect(c, *uinText, uin, false, 0);
}

void TLoginRole::KeyRequest(TConnection& c, const TSnacHeader& head, TReader& r) {
    auto tlvs = ReadTLVs(r);
    uint32_t uin = 0;
    const std::string* uinText = LoginUIN(FServer.Log(), c, tlvs, uin);
    if (!uinText) return;
    // A key for an unknown UIN too: the refusal comes with the answer, so
    // that the key request does not tell which accounts exist.
    uint8_t raw[KeyBytes];
    RandomBytes(raw, sizeof raw);
    std::string key = ToHex(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
    FKeys[c.Id()] = {*uinText, key};
    std::string body;
    PutBE(body, static_cast<uint32_t>(key.size()), 2);
    body += key;
    c.SendSNAC(0x17, 7, 0, head.ReqID, body);
    FServer.Log().Event("challenge", {{"conn", c.Id()}, {"uin", uin}});
}

void TLoginRole::MD5Login(TConnection& c, const TSnacHeader& head, TReader& r) {
    auto tlvs = ReadTLVs(r);
    uint32_t uin = 0;
    const std::string* uinText = LoginUIN(FServer.Log(), c, tlvs, uin);
    if (!uinText) return;
    // The key is good for one answer, from the UIN that asked for it.
    auto it = FKeys.find(c.Id());
    const bool keyed = it != FKeys.end() && it->second.UINText == *uinText;
    const std::string key = keyed ? it->second.Key : std::string();
    if (it != FKeys.end()) FKeys.erase(it);
    TAccount* account = FServer.Accounts().Find(uin);
    const std::string* hash = FindTLV(tlvs, 0x25);
    bool ok = false;
    if (keyed && account && hash) {
        // TLV 0x4C: the client hashed the password's MD5, not the password.
        const bool passwordMD5 = FindTLV(tlvs, 0x4C) != nullptr;
        const TMD5Digest want = ChallengeHash(key, account->Password, passwordMD5);
        ok = SameBytes(*hash, std::string_view(reinterpret_cast<const char*>(want.data()),
                                               want.size()));
    }
    if (!ok) {
        FServer.Log().Event("login-refused",
                            {{"conn", c.Id()},
                             {"uin", uin},
                             {"reason", !account  ? "unknown account"
                                        : !keyed ? "no key"
                                                 : "bad password"}});
        Refuse(c, *uinText, account != nullptr, true, head.ReqID);
        return;
    }
    Redirect(c, *uinText, uin, true, head.ReqID);
}

void TLoginRole::Redirect(TConnection& c, const std::string& uinText, uint32_t uin, bool snac,
                          uint32_t reqId) {
    std::string address = FServer.MainAddress(c);
    std::string reply;
    PutTLV(reply, 1, uinText);
    PutTLV(reply, 5, address);
    PutTLV(reply, 6, FServer.IssueCookie(uin));
    if (snac)
        c.SendSNAC(0x17, 3, 0, reqId, reply);
    else
        c.SendFLAP(4, reply);
    FServer.Log().Event("redirect", {{"conn", c.Id()}, {"uin", uin}, {"address", address}});
    // The client answers with its own sign-off and closes; nothing more to do.
}

void TLoginRole::Refuse(TConnection& c, const std::string& uinText, bool knownAccount, bool snac,
                        uint32_t reqId) {
    uint16_t code = knownAccount ? ErrBadPassword : ErrUnknownAccount;
    std::string reply;
    PutTLV(reply, 1, uinText);
    switch (FServer.Options().BadPassword) {
    case TBadPasswordReply::Tlv8Code5:
        PutTLVNum(reply, 8, code, 2);
        PutTLV(reply, 4, PasswordURL);
        break;
    case TBadPasswordReply::Tlv8Code24:
        PutTLVNum(reply, 8, ErrRateLimit, 2);
        PutTLV(reply, 4, PasswordURL);
        break;
    case TBadPasswordReply::Tlv4:
        PutTLV(reply, 4, PasswordURL);
        PutTLVNum(reply, 8, code, 2);
        break;
    }
    if (snac)
        c.SendSNAC(0x17, 3, 0, reqId, reply);
    else
        c.SendFLAP(4, reply);
    // The refused client leaves the connection for the server to close.
    c.CloseAfterSend("login refused");
}

void TLoginRole::NewUINRequest(TConnection& c, const TSnacHeader& head, TReader& r) {
    auto tlvs = ReadTLVs(r);
    const std::string* block = FindTLV(tlvs, 1);
    std::string password;
    bool ok = false;
    if (block) {
        // 40 bytes of fixed fields, then the password as a zero-ended text.
        TReader b(*block);
        std::string fixed = b.Bytes(40);
        uint32_t len = b.LE(2);
        if (len > 0) {
            password = b.Bytes(len - 1);
            b.Skip(1);
        }
        ok = b.Ok() && !password.empty() && password.size() <= TAccounts::MaxPassword;
        const TServerOptions& o = FServer.Options();
        if (ok && (c.Registrations >= o.MaxRegistrationsPerConnection ||
                   FRegistrations >= o.MaxRegistrations)) {
            std::string body;
            PutBE(body, 0x0001, 2);
            c.SendSNAC(0x17, 1, 0, head.ReqID, body);
            FServer.Log().Event("registration-refused", {{"conn", c.Id()}, {"reason", "limit"}});
            return;
        }
        if (ok) {
            ++c.Registrations;
            ++FRegistrations;
            TAccount& account = FServer.Accounts().Register(password);
            std::string value = fixed.substr(0, 24);
            value[4] = 0x2D; // the answer's form of the request's 28 00 03 00
            value.append(18, '\0');
            PutLE(value, account.UIN, 4);
            PutLE(value, 0x279E, 4);
            std::string body;
            PutTLV(body, 1, value);
            c.SendSNAC(0x17, 5, 0, head.ReqID, body);
            FServer.Log().Event("registered", {{"conn", c.Id()}, {"uin", account.UIN}});
            return;
        }
    }
    std::string body;
    PutBE(body, 0x0001, 2);
    c.SendSNAC(0x17, 1, 0, head.ReqID, body);
    FServer.Log().Event("registration-refused", {{"conn", c.Id()}});
}

} // namespace zorvel::testserver
