// SPDX-License-Identifier: MIT
#include "zorvel/direct/DirectClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "zorvel/direct/DirectControl.h"
#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/PeerPackets.h"
#include "zorvel/transport/NetUtils.h"
#include "zorvel/platform/Raise.h"

namespace zorvel {

using detail::Raise;

namespace {

constexpr uint32_t PrefixSize = 2;
// Speed announced in the answer to a file-transfer init.
constexpr uint32_t FTReplySpeed = 100;
// What a nested event loop may pile up before the connection is given up:
// far more than a peer sends while one notice is open.
constexpr size_t MaxBacklog = size_t{1} << 20;

uint32_t Prefix(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

// The handshake sends small packets back to back (an acknowledgement, then
// an init): held back by Nagle's rule, the second would wait for the peer's
// delayed acknowledgement of the first.
void NoDelay(TMySock& Sock) {
    const int fd = Sock.Sock().Socket();
    int on = 1;
    if (fd != -1) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The library's copy, not an inlined string instruction: the compiler turns
// a copy into a member of known alignment into "rep movs", whose start-up
// costs more than the short packets of a peer connection take to copy.
void* (*const volatile CopyBytes)(void*, const void*, size_t) = std::memcpy;

} // namespace

TDirectClient::TDirectClient(std::unique_ptr<TMySock> Sock, bool Incoming, TDirectControl& Control)
    : FRecvBuf{}, FControl(Control), FSock(std::move(Sock)), FIncoming(Incoming) {
    FSock->OnReceive = [this](TObject*, int, const void* Buffer, uint32_t Len) {
        SockReceive(static_cast<const uint8_t*>(Buffer), Len);
    };
    FSock->OnConnected = [this](TObject*) { SockConnected(); };
    FSock->OnDisconnect = [this](TObject*) { Done(); };
    FSock->OnConnectError = [this](TObject*) { Done(); };
    NoDelay(*FSock);
}

TDirectClient::~TDirectClient() {
    *FAlive = false;
    if (FGone) *FGone = true;
    FInitTimer.reset();
    FSock->OnReceive = nullptr;
    FSock->OnConnected = nullptr;
    FSock->OnDisconnect = nullptr;
    FSock->OnConnectError = nullptr;
    FSock.reset();
}

void TDirectClient::Done() {
    if (FEnded) return;
    FEnded = true;
    FSock->OnReceive = nullptr;
    FSock->OnConnected = nullptr;
    FSock->OnDisconnect = nullptr;
    FSock->OnConnectError = nullptr;
    Raise(FAlive, OnDone, this);
}

void TDirectClient::Fail(const char* Msg) {
    if (!Raise(FAlive, OnError, this, ERR_WARNING, std::string(Msg))) return;
    Done();
}

void TDirectClient::LimitInitTime(uint32_t Ms) {
    FInitTimer = std::make_unique<TNotifySink>(FSock->Loop(), [this](const TNotifyMsg& m) {
        if (m.Code != TimerNotify) return;
        FSock->Loop().KillTimer(m.WParam);
        if (!FVerified) Done();
    });
    FSock->Loop().SetTimer(*FInitTimer, Ms);
}

// --- Outgoing connections -----------------------------------------------------

void TDirectClient::StartOutgoing(uint32_t AUIN) {
    UIN = AUIN;
    TPeerInfo info;
    if (!FControl.FindPeerInfo(AUIN, info)) {
        Done();
        return;
    }
    FSock->Host = AddressToDotted(info.ExternalIP);
    FSock->Port = info.Port;
    FSock->Connect();
}

void TDirectClient::SockConnected() {
    NoDelay(*FSock);
    TPeerInfo info;
    if (!FControl.FindPeerInfo(UIN, info)) {
        Fail("Direct connection cannot be initialized");
        return;
    }
    // The socket's proxy type reads P_NONE once a negotiation has succeeded,
    // so the init always says connection type 4.
    TPacketBuf Buf;
    BuildPeerInit(Buf, info.Cookie, UIN, FControl.UIN(), info.Port, info.ExternalIP,
                  info.InternalIP, FSock->ProxyType);
    SendPacket(Buf);
}

// --- Sending -------------------------------------------------------------------

void TDirectClient::SendPacket(const TPacketBuf& Packet) {
    // A body the prefix cannot announce, or that no peer takes, is not sent.
    if (FEnded || Packet.Overflow || Packet.Len > PeerMaxBody) return;
    if (!FSock->Connected() || FSock->Sock().QueuedBytes() > MaxQueued) {
        Done();
        return;
    }
    TLiveFlag alive = FAlive;
    // Prefix and body go out as one block: one write and one segment for
    // the packet, where two sends would make two.
    uint8_t wire[PrefixSize + PacketDataSize];
    wire[0] = static_cast<uint8_t>(Packet.Len);
    wire[1] = static_cast<uint8_t>(Packet.Len >> 8);
    std::memcpy(wire + PrefixSize, Packet.Data, Packet.Len);
    const uint32_t total = uint32_t{Packet.Len} + PrefixSize;
    // A send that fails closes the connection, and its OnDisconnect ends us.
    FSock->Send(wire, total);
    if (!(*alive && !FEnded)) return;
    Raise(FAlive, FControl.OnPktDump, &FControl, static_cast<const void*>(wire), total, false);
}

// --- Receiving -----------------------------------------------------------------

void TDirectClient::SockReceive(const uint8_t* Buffer, size_t Len) {
    if (FGone) {
        // A handler below us runs a nested event loop: these bytes come after
        // the rest of the block in hand.
        if (FBacklog.size() + Len > MaxBacklog) {
            Done();
            return;
        }
        FBacklog.append(reinterpret_cast<const char*>(Buffer), Len);
        return;
    }
    // Set by the destructor: the framing's own liveness check, which costs
    // nothing per packet.
    bool gone = false;
    FGone = &gone;
    // What the handlers answer to the packets of this block (the
    // acknowledgements, the next messages of a stream) leaves in one go
    // after the last of them, as on the server connection. A socket
    // destroyed meanwhile sends what it held as it goes.
    TClSock& sock = FSock->Sock();
    sock.HoldFlush();
    bool going = Frame(Buffer, Len, gone);
    while (going && !FBacklog.empty()) {
        std::string block;
        block.swap(FBacklog);
        going = Frame(reinterpret_cast<const uint8_t*>(block.data()), block.size(), gone);
    }
    if (gone) return;
    FGone = nullptr;
    sock.ReleaseFlush(); // may destroy this object
}

// Message packets on a verified connection, nearly all of the traffic, are
// handed on here; the rest takes ProcessPeerFrame's full path. The control's
// handlers are called in place, not through copies, as this runs for every
// packet: a handler that destroys the control (and with it the event it was
// called through) must not touch its own captures afterwards.
inline bool TDirectClient::Deliver(uint32_t Total, uint8_t Command, const bool& Gone) {
    FRecvBuf.Overflow = false;
    if (FVerified && Command == PeerCmdMsg) [[likely]] {
        if (FControl.OnPktDump) {
            FControl.OnPktDump(&FControl, FRecvBuf.Data, Total, true);
            if (Gone || FEnded) [[unlikely]]
                return false;
        }
        FRecvBuf.Len = static_cast<uint16_t>(Total);
        if (FControl.OnPeerPacket) FControl.OnPeerPacket(this, UIN, FRecvBuf, Total);
        return !Gone && !FEnded;
    }
    FRecvBuf.Len = 0;
    ProcessPeerFrame(FRecvBuf, Total, Gone);
    return !Gone && !FEnded;
}

bool TDirectClient::Frame(const uint8_t* Buffer, size_t Len, const bool& Gone) {
    size_t pos = 0;
    while (pos < Len) {
        if (FRecvCount == 0) {
            // Packets that lie whole in the block go to the buffer in one copy each.
            while (Len - pos >= PrefixSize) {
                const uint32_t body = Prefix(Buffer + pos);
                if (body > PeerMaxBody || Len - pos - PrefixSize < body) break;
                const uint32_t total = PrefixSize + body;
                // A packet without a command byte says nothing.
                if (body != 0) {
                    // The command from the block: read back from the copy,
                    // it would wait for the copy's stores to drain.
                    const uint8_t command = Buffer[pos + PrefixSize];
                    CopyBytes(FRecvBuf.Data, Buffer + pos, total);
                    pos += total;
                    if (!Deliver(total, command, Gone)) return false;
                } else {
                    pos += total;
                }
            }
            if (pos == Len) break;
        }
        if (FRecvCount < PrefixSize) {
            // The length is taken from the bytes as they come, not read back
            // from the buffer just written (a load across two byte stores waits).
            const uint8_t first = FRecvCount == 0 ? Buffer[pos] : FRecvBuf.Data[0];
            FRecvBuf.Data[FRecvCount++] = Buffer[pos++];
            if (FRecvCount < PrefixSize) {
                if (pos == Len) break;
                FRecvBuf.Data[FRecvCount++] = Buffer[pos++];
            }
            FExpected = uint32_t{first} | uint32_t{Buffer[pos - 1]} << 8;
            if (FExpected > PeerMaxBody) {
                Fail("Size of the direct packet exceeds maximum buffer size.");
                return false;
            }
            if (FExpected == 0) {
                FRecvCount = 0;
                continue;
            }
        }
        const size_t n = std::min<size_t>(PrefixSize + FExpected - FRecvCount, Len - pos);
        std::memcpy(FRecvBuf.Data + FRecvCount, Buffer + pos, n);
        FRecvCount += static_cast<uint32_t>(n);
        pos += n;
        if (FRecvCount < PrefixSize + FExpected) break;
        const uint32_t total = FRecvCount;
        FRecvCount = 0;
        FExpected = 0;
        if (!Deliver(total, FRecvBuf.Data[PrefixSize], Gone)) return false;
    }
    return true;
}

void TDirectClient::ProcessPeerFrame(TPacketBuf& Packet, uint32_t Total, const bool& Gone) {
    if (FControl.OnPktDump) {
        FControl.OnPktDump(&FControl, Packet.Data, Total, true);
        if (Gone || FEnded) return;
    }
    // The prefix and the command, read as ReadLE(2) and ReadBE(1) would: a
    // packet here always has both.
    const uint8_t command = Packet.Data[PrefixSize];
    Packet.Len = PrefixSize + 1;
    if (!FVerified && command != PeerCmdInit) return;

    switch (command) {
    case PeerCmdInit: CheckInit(Packet); break;
    case PeerCmdMsg:
        Packet.Len = static_cast<uint16_t>(Total);
        if (FControl.OnPeerPacket) FControl.OnPeerPacket(this, UIN, Packet, Total);
        break;
    case PeerCmdConfirm:
        if (FIncoming) AnswerConfirm();
        break;
    case PeerCmdFTInit: AnswerFTInit(Packet); break;
    case PeerCmdFTData: Fail("Received file data packet not on a filetransfer connection."); break;
    default: break;
    }
}

// Out of line, as is CheckInit: their packet buffers stay off the stack of
// the path every message packet takes.
void TDirectClient::AnswerConfirm() {
    TPacketBuf Buf;
    BuildPeerConfirm(Buf, true);
    SendPacket(Buf);
}

void TDirectClient::AnswerFTInit(TPacketBuf& Packet) {
    ReadLE(Packet, 4);
    const uint32_t fileCount = ReadLE(Packet, 4);
    const uint32_t totalBytes = ReadLE(Packet, 4);
    const uint32_t speed = ReadLE(Packet, 4);
    const std::string nick = ReadZText(Packet);
    if (!Raise(FAlive, FControl.OnFTInit, this, UIN, fileCount, totalBytes, speed, nick) || FEnded)
        return;
    TPacketBuf Buf;
    BuildFTInitReply(Buf, FTReplySpeed, NumToStr(FControl.UIN()));
    SendPacket(Buf);
}

void TDirectClient::CheckInit(TPacketBuf& Packet) {
    constexpr const char* Security =
        "Direct connection cannot be initialized due to security issues";
    if (ReadLE(Packet, 2) < 7) return Fail(Security);
    if (ReadLE(Packet, 2) != 43)
        return Fail("Direct connection cannot be initialized due to malformed packet");
    if (ReadLE(Packet, 4) != FControl.UIN()) return Fail(Security);
    Packet.Len = static_cast<uint16_t>(Packet.Len + 2);
    const uint32_t port = ReadLE(Packet, 4);
    UIN = ReadLE(Packet, 4);
    Packet.Len = static_cast<uint16_t>(Packet.Len + 8);
    const uint32_t type = ReadBE(Packet, 1);
    if (type != 4 && type != 2)
        return Fail("Direct connection cannot be initialized due to unsupported proxy type");
    if (ReadLE(Packet, 4) != port) return Fail(Security);
    const uint32_t cookie = ReadBE(Packet, 4);
    TPeerInfo info;
    if (!FControl.FindPeerInfo(UIN, info)) {
        if (!FIncoming) return Fail("Direct connection cannot be initialized");
        // Bounded like any unverified connection: its timer runs on.
        FAwaitingRecord = true;
        FAwaitCookie = cookie;
        return;
    }
    FAwaitingRecord = false;
    CheckCookie(cookie, info);
}

void TDirectClient::RecordArrived(const TPeerInfo& Info) {
    if (!FAwaitingRecord || FEnded || Info.UIN != UIN) return;
    FAwaitingRecord = false;
    CheckCookie(FAwaitCookie, Info);
}

void TDirectClient::CheckCookie(uint32_t Cookie, const TPeerInfo& info) {
    if (Cookie != info.Cookie)
        return Fail("Direct connection cannot be initialized due to security issues");

    FVerified = true;
    FInitTimer.reset();
    FControl.ClientVerified(this);
    TLiveFlag alive = FAlive;
    TPacketBuf Buf;
    BuildPeerAck(Buf);
    SendPacket(Buf);
    if (!(*alive && !FEnded)) return;
    if (FIncoming) {
        const uint32_t ip = FControl.LocalIP;
        BuildPeerInit(Buf, info.Cookie, UIN, FControl.UIN(), FControl.Port(), ip, ip,
                      FSock->ProxyType);
    } else {
        BuildPeerConfirm(Buf, false);
    }
    SendPacket(Buf);
}

} // namespace zorvel
