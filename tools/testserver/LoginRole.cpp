#include "LoginRole.h"

#include "Server.h"
#include "Wire.h"
#include "zorvel/protocol/Conversions.h"

namespace zorvel::testserver {

namespace {

// The page that refusals point to, as the network's servers did.
const char* const PasswordURL = "http://www.icq.com/password/";

enum : uint16_t {
    ErrUnknownAccount = 0x0001,
    ErrBadPassword = 0x0005,
    ErrRateLimit = 0x0018,
};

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

} // namespace

void TLoginRole::Attach(TConnection& c) {
    c.Role = "login";
    c.OnPacket = [this](TConnection& conn, uint8_t ch, std::string_view d) { Packet(conn, ch, d); };
    c.OnClosed = [this](TConnection& conn, const std::string&) { FSnacMode.erase(conn.Id()); };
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
        if (head.Family == 0x17 && head.SubType == 4) NewUINRequest(c, head, r);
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
    const std::string* uinText = FindTLV(tlvs, 1);
    uint32_t uin = 0;
    if (!uinText || !ParseUIN(*uinText, uin)) {
        FServer.Log().Event("login-refused", {{"conn", c.Id()}, {"reason", "no UIN"}});
        c.CloseAfterSend("malformed login");
        return;
    }
    c.UIN = uin;
    TAccount* account = FServer.Accounts().Find(uin);
    const std::string* hidden = FindTLV(tlvs, 2);
    if (!account || !hidden || RevealPassword(*hidden) != account->Password) {
        FServer.Log().Event("login-refused",
                            {{"conn", c.Id()},
                             {"uin", uin},
                             {"reason", account ? "bad password" : "unknown account"}});
        Refuse(c, *uinText, account != nullptr);
        return;
    }

    std::string address = FServer.MainAddress(c);
    std::string reply;
    PutTLV(reply, 1, *uinText);
    PutTLV(reply, 5, address);
    PutTLV(reply, 6, FServer.IssueCookie(uin));
    c.SendFLAP(4, reply);
    FServer.Log().Event("redirect", {{"conn", c.Id()}, {"uin", uin}, {"address", address}});
    // The client answers with its own sign-off and closes; nothing more to do.
}

void TLoginRole::Refuse(TConnection& c, const std::string& uinText, bool knownAccount) {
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
        if (ok) {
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
