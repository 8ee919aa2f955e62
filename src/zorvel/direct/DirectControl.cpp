#include "zorvel/direct/DirectControl.h"

#include <algorithm>
#include <utility>

#include "zorvel/direct/DirectClient.h"
#include "zorvel/transport/NetUtils.h"
#include "zorvel/platform/Raise.h"

namespace zorvel {

// --- TCustomDirectControl -------------------------------------------------------

TCustomDirectControl::TCustomDirectControl(uint32_t UIN, TEventLoop& loop, uint16_t FirstPort)
    : FLoop(loop), FServer(std::make_unique<TSrvSock>(loop)), FUIN(UIN) {
    FPort = FirstPort == 0 ? 0 : FindFreePort(FirstPort, 50000);
    const bool listening = FServer->Listen(FPort);
    if (FirstPort == 0) FPort = FServer->Port;
    if (!listening) ReportError(this, ERR_SOCKET, "Direct connection server cannot be initialized");
    FServer->OnAccept = [this](TObject* Sender, std::unique_ptr<TMySock> Sock) {
        AcceptClient(Sender, std::move(Sock));
    };
}

TCustomDirectControl::~TCustomDirectControl() {
    *FAlive = false;
    FServer->OnAccept = nullptr;
    FServer->StopListening();
}

void TCustomDirectControl::AcceptClient(TObject*, std::unique_ptr<TMySock>) {}

void TCustomDirectControl::ClientDone(TDirectClient*) {}

void TCustomDirectControl::ReportError(TObject*, TErrorType ErrorType,
                                       const std::string& ErrorMsg) {
    detail::Raise(FAlive, OnError, this, ErrorType, ErrorMsg);
}

// --- TDirectControl ---------------------------------------------------------------

TDirectControl::TDirectControl(uint32_t UIN, TEventLoop& loop, uint16_t FirstPort)
    : TCustomDirectControl(UIN, loop, FirstPort) {}

TDirectControl::~TDirectControl() {
    *FAlive = false;
    for (std::unique_ptr<TDirectClient>& client : FClients) client.reset();
    FClients.clear();
    FPeers.clear();
}

size_t TDirectControl::UnverifiedAccepted() const {
    return static_cast<size_t>(std::count_if(FClients.begin(), FClients.end(), [](const auto& c) {
        return c->Incoming() && !c->Verified();
    }));
}

void TDirectControl::AcceptClient(TObject*, std::unique_ptr<TMySock> Sock) {
    // Closed without a word: the peer learns nothing it could count on.
    if (UnverifiedAccepted() >= MaxUnverified) return;
    auto client = std::make_unique<TDirectClient>(std::move(Sock), true, *this);
    TDirectClient* raw = client.get();
    // No error handler: an accepted connection ends without a report.
    client->OnDone = [this, raw](TObject*) { ClientDone(raw); };
    FClients.push_back(std::move(client));
    raw->LimitInitTime(UnverifiedTimeMs);
}

void TDirectControl::ClientDone(TDirectClient* Client) {
    auto it = std::find_if(FClients.begin(), FClients.end(),
                           [Client](const auto& c) { return c.get() == Client; });
    if (it == FClients.end()) return;
    std::unique_ptr<TDirectClient> gone = std::move(*it);
    FClients.erase(it);
}

void TDirectControl::ConnectPeer(uint32_t UIN) {
    for (const auto& c : FClients)
        if (c->UIN == UIN) return;
    auto client = std::make_unique<TDirectClient>(std::make_unique<TMySock>(Loop()), false, *this);
    TDirectClient* raw = client.get();
    client->OnDone = [this, raw](TObject*) { ClientDone(raw); };
    CopyProxySettings(*this, raw->Sock());
    client->OnError = [this](TObject*, TErrorType ErrorType, const std::string& ErrorMsg) {
        ReportError(this, ErrorType, ErrorMsg);
    };
    FClients.push_back(std::move(client));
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
    for (TPeerInfo& p : FPeers)
        if (p.UIN == UIN) {
            p = TPeerInfo{UIN, Cookie, ExternalIP, InternalIP, Port};
            return;
        }
    FPeers.push_back(TPeerInfo{UIN, Cookie, ExternalIP, InternalIP, Port});
}

bool TDirectControl::FindPeerInfo(uint32_t UIN, TPeerInfo& Info) const {
    for (const TPeerInfo& p : FPeers)
        if (p.UIN == UIN) {
            Info = p;
            return true;
        }
    return false;
}

} // namespace zorvel
