// SPDX-License-Identifier: MIT
#include "zorvel/direct/DirectControl.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "zorvel/direct/DirectClient.h"
#include "zorvel/transport/NetUtils.h"
#include "zorvel/platform/Raise.h"

namespace zorvel {

// --- TCustomDirectControl -------------------------------------------------------

TCustomDirectControl::TCustomDirectControl(uint32_t UIN, TEventLoop& loop, uint16_t FirstPort,
                                           bool Listen)
    : FLoop(loop), FServer(std::make_unique<TSrvSock>(loop)), FUIN(UIN) {
    if (Listen) {
        const uint16_t wanted = FirstPort == 0 ? 0 : FindFreePort(FirstPort, 65535);
        // What is announced is what was bound: with no free port in the
        // range, one the system picks rather than a port nobody listens on.
        if (FServer->Listen(wanted))
            FPort = FServer->Port;
        else
            ReportError(this, ERR_SOCKET, "Direct connection server cannot be initialized");
    }
    FServer->OnAccept = [this](TObject* Sender, std::unique_ptr<TMySock> Sock) {
        AcceptClient(Sender, std::move(Sock));
    };
    FServer->OnError = [this](TObject*, TErrorType ErrorType, const std::string& ErrorMsg) {
        ReportError(this, ErrorType, ErrorMsg);
    };
}

TCustomDirectControl::~TCustomDirectControl() {
    *FAlive = false;
    FServer->OnAccept = nullptr;
    FServer->OnError = nullptr;
    FServer->StopListening();
}

void TCustomDirectControl::AcceptClient(TObject*, std::unique_ptr<TMySock>) {}

void TCustomDirectControl::ClientDone(TDirectClient*) {}

void TCustomDirectControl::ReportError(TObject*, TErrorType ErrorType,
                                       const std::string& ErrorMsg) {
    detail::Raise(FAlive, OnError, this, ErrorType, ErrorMsg);
}

// --- TDirectControl ---------------------------------------------------------------

namespace {

// Posted to the control's own sink: start the outgoing connections that wait.
constexpr uint32_t StartWaitingNotify = WM_USER + 0x40;

// The peer's address of an accepted connection (network order); 0 if unknown.
uint32_t PeerAddress(TMySock& Sock) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = Sock.Sock().Socket();
    if (fd == -1 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return 0;
    return peer.sin_addr.s_addr;
}

} // namespace

TDirectControl::TDirectControl(uint32_t UIN, TEventLoop& loop, uint16_t FirstPort, bool Listen)
    : TCustomDirectControl(UIN, loop, FirstPort, Listen),
      FWindow(std::make_unique<TNotifySink>(loop, [this](const TNotifyMsg& m) {
          if (m.Code != StartWaitingNotify) return;
          FStartPosted = false;
          StartWaiting();
      })) {}

TDirectControl::~TDirectControl() {
    *FAlive = false;
    FWindow.reset();
    for (std::unique_ptr<TDirectClient>& client : FClients) client.reset();
    FClients.clear();
    FPeers.clear();
}

void TDirectControl::AcceptClient(TObject*, std::unique_ptr<TMySock> Sock) {
    const uint32_t from = PeerAddress(*Sock);
    // Room for the newcomer: the oldest unverified connection of its address
    // when that address holds its share, else the oldest of all when the
    // table is full. Closed without a word: the peer learns nothing it could
    // count on.
    TDirectClient* oldestAll = nullptr;
    TDirectClient* oldestHere = nullptr;
    size_t all = 0, here = 0;
    for (const auto& c : FClients) {
        if (!c->Incoming() || c->Verified() || c->Ended()) continue;
        ++all;
        if (!oldestAll) oldestAll = c.get();
        if (c->PeerAddress == from) {
            ++here;
            if (!oldestHere) oldestHere = c.get();
        }
    }
    if (here >= MaxUnverifiedPerAddress)
        oldestHere->Done();
    else if (all >= MaxUnverified)
        oldestAll->Done();
    auto client = std::make_unique<TDirectClient>(std::move(Sock), true, *this);
    TDirectClient* raw = client.get();
    raw->PeerAddress = from;
    // No error handler: an accepted connection ends without a report.
    client->OnDone = [this, raw](TObject*) { ClientDone(raw); };
    FClients.push_back(std::move(client));
    raw->LimitInitTime(UnverifiedTimeMs);
}

void TDirectControl::ClientDone(TDirectClient* Client) {
    auto it = std::find_if(FClients.begin(), FClients.end(),
                           [Client](const auto& c) { return c.get() == Client; });
    if (it == FClients.end()) return;
    const bool outgoing = !Client->Incoming() && !Client->Verified();
    std::unique_ptr<TDirectClient> gone = std::move(*it);
    FClients.erase(it);
    if (outgoing) PostStartWaiting();
}

void TDirectControl::ClientVerified(TDirectClient* Client) {
    if (!Client->Incoming()) PostStartWaiting();
}

bool TDirectControl::HasClient(uint32_t UIN) const {
    for (const auto& c : FClients)
        if (c->UIN == UIN) return true;
    return false;
}

size_t TDirectControl::OutgoingUnderWay() const {
    return static_cast<size_t>(std::count_if(FClients.begin(), FClients.end(), [](const auto& c) {
        return !c->Incoming() && !c->Verified() && !c->Ended();
    }));
}

void TDirectControl::ConnectPeer(uint32_t UIN) {
    if (FWaitingUINs.count(UIN) || HasClient(UIN)) return;
    if (!FWaiting.empty() || OutgoingUnderWay() >= MaxOutgoing) {
        FWaiting.push_back(UIN);
        FWaitingUINs.insert(UIN);
        return;
    }
    StartOutgoing(UIN);
}

void TDirectControl::PostStartWaiting() {
    if (FStartPosted || FWaiting.empty()) return;
    FStartPosted = true;
    Loop().Post(*FWindow, StartWaitingNotify, 0, 0);
}

void TDirectControl::StartWaiting() {
    TLiveFlag alive = FAlive;
    while (!FWaiting.empty() && OutgoingUnderWay() < MaxOutgoing) {
        const uint32_t uin = FWaiting.front();
        FWaiting.pop_front();
        FWaitingUINs.erase(uin);
        if (HasClient(uin)) continue;
        // Its error report may destroy this control.
        StartOutgoing(uin);
        if (!*alive) return;
    }
}

void TDirectControl::StartOutgoing(uint32_t UIN) {
    auto client = std::make_unique<TDirectClient>(std::make_unique<TMySock>(Loop()), false, *this);
    TDirectClient* raw = client.get();
    client->OnDone = [this, raw](TObject*) { ClientDone(raw); };
    CopyProxySettings(*this, raw->Sock());
    client->OnError = [this](TObject*, TErrorType ErrorType, const std::string& ErrorMsg) {
        ReportError(this, ErrorType, ErrorMsg);
    };
    FClients.push_back(std::move(client));
    // A server may point us at an address that never answers.
    raw->LimitInitTime(OutgoingTimeMs);
    // May end it, and remove it, before returning.
    raw->StartOutgoing(UIN);
}

bool TDirectControl::SendToPeer(uint32_t UIN, const TPacketBuf& Packet, bool VerifiedOnly) {
    for (const auto& c : FClients) {
        if (c->UIN != UIN || (VerifiedOnly && !c->Verified())) continue;
        // Sending may end the connection, and a dump handler may destroy
        // this control: nothing of either is touched afterwards.
        c->SendPacket(Packet);
        return true;
    }
    return false;
}

void TDirectControl::AddPeerInfo(uint32_t UIN, uint32_t Cookie, uint32_t ExternalIP,
                                 uint32_t InternalIP, uint16_t Port) {
    const TPeerInfo info{UIN, Cookie, ExternalIP, InternalIP, Port};
    FPeers[UIN] = info;
    // Accepted peers that connected before the server told us of them. Each
    // check may end its connection, or its handlers destroy this control.
    std::vector<TDirectClient*> waiting;
    for (const auto& c : FClients)
        if (c->AwaitingRecord() && c->UIN == UIN) waiting.push_back(c.get());
    TLiveFlag alive = FAlive;
    for (TDirectClient* c : waiting) {
        if (!*alive) return;
        const bool present = std::any_of(FClients.begin(), FClients.end(),
                                         [c](const auto& p) { return p.get() == c; });
        if (present) c->RecordArrived(info);
    }
}

void TDirectControl::RemovePeerInfo(uint32_t UIN) {
    FPeers.erase(UIN);
}

bool TDirectControl::FindPeerInfo(uint32_t UIN, TPeerInfo& Info) const {
    auto it = FPeers.find(UIN);
    if (it == FPeers.end()) return false;
    Info = it->second;
    return true;
}

} // namespace zorvel
