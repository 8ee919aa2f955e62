// SPDX-License-Identifier: MIT
// The login through the login server to the main server, and the routing of
// every server packet to its handler.
#include <cstring>

#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/client/detail/ClientRaise.h"
#include "zorvel/client/detail/ClientRare.h"
#include "zorvel/client/detail/ReceivedPacket.h"
#include "zorvel/direct/DirectControl.h"
#include "zorvel/platform/Random.h"
#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/Md5.h"
#include "zorvel/protocol/RequestBuilders.h"

namespace zorvel {

namespace {

// Status bits that do not change whether we are invisible.
constexpr uint32_t StatusFlagsMask = 0xCFFCFFFF;
constexpr uint32_t StatusInvisible = 0x100;
constexpr uint32_t DCCookieRange = 0x7FFFFFFF;

// The 16-bit code of a refusal's TLV 8 or a sign-off's TLV 9 (big-endian, as sent).
uint16_t TLVCode(const std::string& Value) {
    uint16_t code = 0;
    for (size_t i = 0; i < Value.size() && i < 2; ++i)
        code = static_cast<uint16_t>(code << 8 | static_cast<uint8_t>(Value[i]));
    return code;
}

} // namespace

void TICQClient::DispatchFLAP(TFLAPHead& Head, const uint8_t* Data) {
    // The connection never hands on more; a packet built by hand might.
    if (Head.DataLen > PacketDataSize) return;
    switch (Head.Channel) {
    case 1: HandleHello(Head); break;
    case 2: HandleSNAC(Head, Data); break;
    case 4: HandleSignOff(Head, Data); break;
    default: break;
    }
}

// --- Channel 1: the server's hello -------------------------------------------

void TICQClient::HandleHello(const TFLAPHead& Head) {
    if (Head.DataLen == 4) {
        if (FRegistering) {
            if (!SendPlain(BuildHello)) return;
            SendBuilt("Request", [this](TPacketBuf& Buf, uint16_t& Seq) {
                BuildNewUINRequest(Buf, Rare().RegPassword, Seq);
            });
            return;
        }
        // Cleared before sending: a handler of the dump may start a new login.
        const bool sendLogin = FSendLogin;
        FSendLogin = false;
        if (sendLogin && FLegacyNow) {
            // The password may have changed since Login checked it.
            if (RefuseLongPassword()) return;
            SendBuilt(
                "Request",
                [this](TPacketBuf& Buf, uint16_t& Seq) {
                    BuildLoginRequest(Buf, UIN, Password, Seq);
                },
                true);
        } else if (sendLogin) {
            // The hello alone, then the request for a key.
            if (!SendPlain(BuildHello)) return;
            FChallenge = TChallengeStep::AwaitKey;
            const uint32_t uin = UIN;
            SendBuilt("Request", [uin](TPacketBuf& Buf, uint16_t& Seq) {
                BuildChallengeRequest(Buf, uin, Seq);
            });
        } else {
            SendBuilt("Request", [this](TPacketBuf& Buf, uint16_t& Seq) {
                BuildCookieHello(Buf, FCookie, Seq);
            });
        }
        return;
    }
    FSendLogin = false;
}

// --- Channel 2: SNAC commands ------------------------------------------------

void TICQClient::HandleSNAC(const TFLAPHead& Head, const uint8_t* Data) {
    detail::TReceivedPacket Received(Data, Head.DataLen);
    TPacketBuf& Buf = Received.Buf();
    TSNACHead snac;
    ReadSNACHeader(Buf, snac);

    switch (snac.Family) {
    case 0x01:
        switch (snac.SubType) {
        case 0x03: SendPlain(BuildFamilyVersions); break;
        case 0x07:
            // Rate acknowledgement first; the server takes the rest in this order.
            for (auto build : {BuildRateAck, BuildSetICBMParams, BuildSelfInfoRequest,
                               BuildLocationRightsRequest, BuildBuddyRightsRequest,
                               BuildICBMParamsRequest, BuildPrivacyRightsRequest})
                if (!SendPlain(build)) return;
            break;
        case 0x13:
            // A message of the day in mid-session must not run the set-up again.
            if (!FLoggedIn) SendPlain(BuildRateInfoRequest);
            break;
        default: break;
        }
        break;
    case 0x03:
        if (snac.SubType == 0x0B)
            ParseUserOnline(Buf, Head, snac);
        else if (snac.SubType == 0x0C) {
            const std::string uin = ReadByteText(Buf);
            // The details of a login that ended would turn away the peer's
            // next one, should its init come before the notice of it.
            if (Direct()) Direct()->RemovePeerInfo(static_cast<uint32_t>(StrToNum(uin)));
            Raise(OnUserOffline, uin);
        }
        break;
    case 0x04:
        if (snac.SubType == 0x01)
            ParseMsgError(Buf, snac.ReqID);
        else if (snac.SubType == 0x07)
            ParseIncomingMsg(Buf, Head, snac);
        else if (snac.SubType == 0x0B)
            ParseMsgAck(Buf, Head, snac);
        else if (snac.SubType == 0x0C)
            ParseServerMsgAck(Buf, snac.ReqID);
        break;
    case 0x09:
        if (snac.SubType == 0x03) FinishLogin();
        break;
    case 0x13:
        switch (snac.SubType) {
        case 0x06: ParseServerList(Buf, Head, snac); break;
        case 0x0E: ParseListChangeAck(Buf, Head, snac); break;
        case 0x19: ParseAuthRequest(Buf, Head, snac); break;
        case 0x1B: ParseAuthReply(Buf, Head, snac); break;
        case 0x1C: ParseAddedYou(Buf, Head, snac); break;
        default: break;
        }
        break;
    case 0x15:
        if (snac.SubType == 0x03) ParseMetaReply(Buf, Head, snac);
        break;
    case 0x17:
        switch (snac.SubType) {
        case 0x01:
            // The same error SNAC answers a registration and a challenge.
            if (FChallenge == TChallengeStep::AwaitKey)
                ChallengeRefused();
            else if (FChallenge == TChallengeStep::AwaitReply)
                RefusedWithCode(static_cast<uint16_t>(ReadBE(Buf, 2)));
            else
                Raise(OnNewUINRefused);
            break;
        case 0x03:
            if (FChallenge == TChallengeStep::AwaitReply) HandleChallengeReply(Buf, Head.DataLen);
            break;
        case 0x05: ParseNewUINReply(Buf, Head, snac); break;
        case 0x07:
            if (FChallenge == TChallengeStep::AwaitKey) HandleChallengeKey(Buf, Head.DataLen);
            break;
        default: break;
        }
        break;
    default: break;
    }
}

void TICQClient::SetStatus(uint32_t Status) {
    FStatus = Status;
    if (!FLoggedIn) return;
    const bool invisible = (Status & StatusFlagsMask) == StatusInvisible;
    const TStringList privacy = invisible ? VisibleList : InvisibleList;
    if (!SendPrivacyList(privacy, invisible)) return;
    uint32_t ip = 0;
    uint16_t port = 0;
    const bool direct = DirectAnnouncement(ip, port);
    const uint32_t cookie = direct ? FDCCookie : 0;
    const TProxyType proxy = ProxyType;
    SendBuilt("Request", [&](TPacketBuf& Buf, uint16_t& Seq) {
        BuildSetStatus(Buf, Status, ip, port, proxy, cookie, Seq);
    });
}

void TICQClient::AddContact(uint32_t UIN) {
    const std::string line = std::to_string(UIN);
    bool known = false;
    for (const std::string& l : ContactList) known = known || l == line;
    if (!known) ContactList.Add(line);
    if (!FLoggedIn) return;
    SendBuilt("Contact", [&line](TPacketBuf& Buf, uint16_t& Seq) { BuildAddContact(Buf, line, Seq); });
}

void TICQClient::FinishLogin() {
    if (FLoggedIn) return; // the set-up runs once per login
    if (!SendPlain(BuildSetCapabilities)) return;
    // Copies: a handler of the packet dumps may change the settings meanwhile.
    const TStringList contacts = ContactList.Get();
    for (const std::string& line : contacts)
        if (!SendBuilt("Contact", [&line](TPacketBuf& Buf, uint16_t& Seq) {
                BuildAddContact(Buf, line, Seq);
            }))
            return;
    const bool invisible = (FStatus & StatusFlagsMask) == StatusInvisible;
    const TStringList privacy = (invisible ? VisibleList : InvisibleList).Get();
    if (!SendPrivacyList(privacy, invisible)) return;

    FDCCookie = Random(DCCookieRange);
    uint32_t ip = 0;
    uint16_t port = 0;
    const bool direct = DirectAnnouncement(ip, port);
    const uint32_t status = FStatus;
    const uint32_t cookie = direct ? FDCCookie : 0;
    const TProxyType proxy = ProxyType;
    if (!SendBuilt("Request", [&](TPacketBuf& Buf, uint16_t& Seq) {
            BuildSetStatus(Buf, status, ip, port, proxy, cookie, Seq);
        }))
        return;
    if (!SendPlain(BuildClientReady)) return;
    const uint32_t uin = UIN;
    if (!SendBuilt("Request", [&](TPacketBuf& Buf, uint16_t& Seq) {
            BuildMetaRequest(Buf, uin, MetaOfflineMsgsRequest, FMetaSeq, nullptr, 0, Seq);
        }))
        return;

    EndLoginRun();
    FLoggedIn = true;
    StopLoginTimer();
    ArmWatch();
    FInfoRequests.Clear();
    FShortInfoRequests.Clear();
    Raise(OnLogin);
}

bool TICQClient::SendPrivacyList(const TStrings& List, bool Visible) {
    // As many packets as the list needs, so that no line is dropped. An
    // empty list still goes out as one packet with no lines.
    int first = 0;
    do {
        int next = first;
        if (!SendBuilt(Visible ? "Visible list" : "Invisible list",
                       [&](TPacketBuf& Buf, uint16_t& Seq) {
                           next = Visible ? BuildVisibleList(Buf, List, Seq, first)
                                          : BuildInvisibleList(Buf, List, Seq, first);
                       }))
            return false;
        // A line that fits no packet on its own was refused above; skip it.
        first = next > first ? next : first + 1;
    } while (first < List.Count());
    return true;
}

// --- Channel 4: sign-off -----------------------------------------------------

void TICQClient::HandleSignOff(const TFLAPHead& Head, const uint8_t* Data) {
    if (FLoggedIn || FRegistering) {
        if (ReportSignOffReason(Head, Data) && HandleConnectFail()) CloseConnection();
        return;
    }

    // The login server's answer to the login request.
    detail::TReceivedPacket Received(Data, Head.DataLen);
    TPacketBuf& Buf = Received.Buf();
    uint16_t type = 0;
    ReadTLVText(Buf, type);
    if (type != 1) {
        MalformedLogin();
        return;
    }
    const std::string address = ReadTLVText(Buf, type);
    if (type == 4) {
        LoginRefused(ERR_LOGIN, "Bad password");
        return;
    }
    if (type == 8) {
        RefusedWithCode(TLVCode(address));
        return;
    }
    if (type != 5) {
        MalformedLogin();
        return;
    }
    FCookie = ReadTLVText(Buf, type);
    if (type != 6) {
        MalformedLogin();
        return;
    }
    FollowRedirect(address);
}

// --- The challenge login ------------------------------------------------------

void TICQClient::HandleChallengeKey(TPacketBuf& Packet, uint16_t DataLen) {
    // A 16-bit length, then the key; one that runs past the packet is no key.
    const uint32_t keyLen = ReadBE(Packet, 2);
    if (keyLen == 0 || Packet.Len + keyLen > DataLen) {
        MalformedLogin();
        return;
    }
    const std::string key = ReadText(Packet, static_cast<uint16_t>(keyLen));
    FChallenge = TChallengeStep::AwaitReply;
    const TMD5Digest digest = ChallengeHash(key, Password, true);
    uint8_t hash[16];
    std::memcpy(hash, digest.data(), sizeof hash);
    const uint32_t uin = UIN;
    SendBuilt(
        "Request",
        [uin, &hash](TPacketBuf& Buf, uint16_t& Seq) { BuildMD5LoginRequest(Buf, uin, hash, Seq); },
        true);
    // (Not needed for the password's sake, which the hash does not give
    // away, but a hash of a known key is as good as the password for it.)
    explicit_bzero(hash, sizeof hash);
}

void TICQClient::HandleChallengeReply(TPacketBuf& Packet, uint16_t DataLen) {
    // The TLVs of the channel-4 answer, in whatever order the server sends
    // them, among others that we do not use.
    bool haveUIN = false, haveAddress = false, haveCookie = false, haveCode = false;
    std::string address, cookie;
    uint16_t code = 0;
    while (Packet.Len + 4u <= DataLen && Packet.Len <= ReadLimit) {
        uint16_t type = 0;
        std::string value = ReadTLVText(Packet, type);
        switch (type) {
        case 1: haveUIN = true; break;
        case 5:
            haveAddress = true;
            address = std::move(value);
            break;
        case 6:
            haveCookie = true;
            cookie = std::move(value);
            break;
        case 8:
            haveCode = true;
            code = TLVCode(value);
            break;
        default: break;
        }
    }
    if (haveCode) {
        RefusedWithCode(code);
        return;
    }
    if (!haveUIN || !haveAddress || !haveCookie) {
        MalformedLogin();
        return;
    }
    FCookie = std::move(cookie);
    FollowRedirect(address);
}

void TICQClient::ChallengeRefused() {
    FChallenge = TChallengeStep::None;
    const uint32_t run = FLoginRun;
    const bool fallBack = LoginMethod == lmAuto && AllowLegacyLogin && !FFellBack;
    if (!DoError(ERR_LOGIN, "Server refused the challenge login")) return;
    if (FLoginRun != run) return; // the handler ended this login itself
    if (!fallBack) {
        if (HandleConnectFail()) CloseConnection();
        return;
    }
    // The channel-1 request, once, on a connection of its own: the refusing
    // connection goes first, and its close is the one expected.
    FFellBack = true;
    FLegacyNow = true;
    if (RefuseLongPassword()) return;
    FLoginStep = TLoginStep::Redirect;
    if (!CloseConnection()) return;
    if (FLoginRun != run) return;
    ApplySettings();
    FSendLogin = true;
    FLoginStep = TLoginStep::LoginServer;
    FNetErrorTold = false;
    FNet.Connect();
}

// --- The way on to the main server ---------------------------------------------

void TICQClient::FollowRedirect(const std::string& address) {
    FChallenge = TChallengeStep::None;
    // From here the login server's close is expected; a sign-off that cannot
    // be sent any more changes nothing, the main server is known.
    FLoginStep = TLoginStep::Redirect;
    if (!SendPlain(BuildSignOff)) return;
    if (!CloseConnection()) return;

    ApplySettings();
    // host:port; a bare host is taken to listen on the login server's port.
    const size_t colon = address.find(':');
    std::string host = address;
    int64_t port = ICQPort;
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        port = StrToNum(address.substr(colon + 1));
    }
    FNet.Host = host;
    // Cut to 16 bits, 65536 + N would connect to port N.
    FNet.Port = port >= 1 && port <= 65535 ? static_cast<int32_t>(port) : 0;
    if (FNet.Port == 0) {
        // The connection is closed already.
        LoginRefused(ERR_PROTOCOL, "Received malformed login packet");
        return;
    }
    FLoginStep = TLoginStep::MainServer;
    FNetErrorTold = false;
    FNet.Connect();
}

bool TICQClient::ReportSignOffReason(const TFLAPHead& Head, const uint8_t* Data) {
    detail::TReceivedPacket Received(Data, Head.DataLen);
    TPacketBuf& Buf = Received.Buf();
    while (Buf.Len + 4u <= Head.DataLen && Buf.Len <= ReadLimit) {
        uint16_t type = 0;
        const std::string value = ReadTLVText(Buf, type);
        if (type != 9) continue;
        const uint16_t code = TLVCode(value);
        return DoError(ERR_LOGIN, code == 1
                                      ? std::string("Signed off: the same UIN logged in elsewhere")
                                      : "Signed off by the server, reason " + std::to_string(code));
    }
    return true;
}

void TICQClient::ParseMsgError(TPacketBuf& Packet, uint32_t RequestID) {
    const auto code = static_cast<uint16_t>(ReadBE(Packet, 2));
    if (!DoError(ERR_WARNING, "Message was not delivered, error code " + std::to_string(code)))
        return;
    const TSentMessage& sent = FSentMessages.Get()[RequestID % SentMessageSlots];
    if (RequestID == 0 || sent.RequestID != RequestID) return;
    Rare().RefusedMessageID = RequestID;
    Raise(OnMessageNotDelivered, NumToStr(sent.UIN), code);
}

void TICQClient::ParseServerMsgAck(TPacketBuf&, uint32_t RequestID) {
    // The request ID alone says which message: the cookie, channel and
    // recipient that follow repeat what we sent.
    if (RequestID == 0) return;
    const TSentMessage& sent = FSentMessages.Get()[RequestID % SentMessageSlots];
    if (sent.RequestID != RequestID) return;
    Raise(OnMessageAccepted, NumToStr(sent.UIN), RequestID);
}

void TICQClient::RefusedWithCode(uint16_t Code) {
    // Only the rate limits mean "too often", the account codes mean a wrong
    // UIN or password. The server closes the connection itself.
    FChallenge = TChallengeStep::None;
    std::string msg = "Bad password";
    if (Code == 0x0018 || Code == 0x001D)
        msg = "Too often logins";
    else if (Code != 0x0001 && Code != 0x0004 && Code != 0x0005 && Code != 0x0007)
        msg = "Login refused by server, error code " + std::to_string(Code);
    LoginRefused(ERR_LOGIN, msg);
}

void TICQClient::MalformedLogin() {
    if (DoError(ERR_PROTOCOL, "Received malformed login packet") && HandleConnectFail())
        CloseConnection();
}

void TICQClient::LoginRefused(TErrorType ErrorType, const std::string& ErrorMsg) {
    if (DoError(ErrorType, ErrorMsg)) HandleConnectFail();
}

} // namespace zorvel
