// SPDX-License-Identifier: MIT
/// @file
/// The hub of direct connections: it listens for peers, opens connections to
/// contacts on request, keeps the live peer connections and what the server
/// told about each contact's direct connection, and passes on what they report.
///
/// The control knows nothing of the client that owns it: the owner attaches
/// its handlers to the events below and fills the peer table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zorvel/direct/FileTransferEvents.h"
#include "zorvel/platform/Classes.h"
#include "zorvel/platform/EventLoop.h"
#include "zorvel/platform/Raise.h"
#include "zorvel/platform/Export.h"
#include "zorvel/protocol/PacketBuf.h"
#include "zorvel/protocol/Types.h"
#include "zorvel/transport/SocketEvents.h"
#include "zorvel/transport/ProxySocket.h"
#include "zorvel/transport/ServerSocket.h"

namespace zorvel {

class TDirectClient;

/// What the server reported about one contact's direct connection.
struct TPeerInfo {
    uint32_t UIN = 0;        ///< the contact
    uint32_t Cookie = 0;     ///< as the server reported it
    uint32_t ExternalIP = 0; ///< network order
    uint32_t InternalIP = 0; ///< network order
    uint16_t Port = 0;       ///< the contact's listening port
};

/// A message packet (command 0x02) arrived, still scrambled. Packet holds it
/// whole, length prefix included, with Len its total length; the handler may
/// change those Len bytes (beyond them the buffer holds what earlier packets
/// of the connection left there). Sender is the peer connection it came on.
///
/// OnPktDump for received packets and OnPeerPacket are called in place, as they
/// run for every packet: a handler that destroys the control, and with it the
/// event it was called through, must not touch its own captures afterwards.
using TOnPeerPacket =
    TEvent<void(TDirectClient* Sender, uint32_t UIN, TPacketBuf& Packet, uint32_t Len)>;

/// The listener, the own UIN, the proxy settings and the basic events, with
/// the three operations a control overrides.
class ZORVEL_API TCustomDirectControl : public TObject {
public:
    /// The first port the listener tries.
    static constexpr uint16_t DefaultFirstPort = 3000;

    /// Listens on the first free port from FirstPort (3000) up to 65535, or,
    /// when none is free there or FirstPort is 0, on whatever free port the
    /// system picks (which no other program can take between the choice and
    /// the listening); Port() tells the port it really listens on. A listener
    /// that cannot listen is reported through ReportError (ERR_SOCKET, "Direct
    /// connection server cannot be initialized") during construction, so no
    /// handler of the owner hears of it; the control then works without
    /// listening, and Port() is 0. Without Listen (behind a proxy, where
    /// nobody could reach it) no listener is opened and Port() is 0.
    /// UIN is the own account's; the loop must outlive the control.
    explicit TCustomDirectControl(uint32_t UIN, TEventLoop& loop = TEventLoop::Main(),
                                  uint16_t FirstPort = DefaultFirstPort, bool Listen = true);
    ~TCustomDirectControl() override;
    TCustomDirectControl(const TCustomDirectControl&) = delete;
    TCustomDirectControl& operator=(const TCustomDirectControl&) = delete;

    /// A peer connected to the listener; Sock is connected and watched.
    virtual void AcceptClient(TObject* Sender, std::unique_ptr<TMySock> Sock);
    /// A peer connection ended (its OnDone).
    virtual void ClientDone(TDirectClient* Client);
    /// Raises OnError with the control as Sender.
    virtual void ReportError(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg);

    /// The port the listener listens on (announced to the server); 0 when it
    /// does not listen.
    uint16_t Port() const { return FPort; }
    /// The own account, as given on construction.
    uint32_t UIN() const { return FUIN; }
    /// The listener (not listening when Port() is 0).
    TSrvSock& Server() { return *FServer; }
    /// The loop the control and its connections run on.
    TEventLoop& Loop() const { return FLoop; }

    /// Every peer packet sent or received, length prefix included; Sender is
    /// the control.
    TOnAdvPktParse OnPktDump;
    /// A message packet arrived on a peer connection: see TOnPeerPacket.
    TOnPeerPacket OnPeerPacket;

    /// Settings for outgoing peer connections, copied to each one's socket
    /// when it is made (see TProxySock for each).
    ///@{
    TProxyType ProxyType = P_NONE;
    std::string ProxyHost;
    uint16_t ProxyPort = 0;
    bool ProxyAuth = false;
    std::string ProxyPass;
    std::string ProxyUserID;
    bool ProxyResolve = false;
    ///@}
    /// This machine's address as the owner announced it (network order): what
    /// our init tells a peer that connected to us.
    uint32_t LocalIP = 0;

    /// A failure of the listener or of an outgoing peer connection, with the
    /// control as Sender (accepted connections end without a report). The
    /// handler may destroy the control.
    TOnError OnError;

protected:
    /// Cleared first thing on destruction; every peer connection holds it too.
    TLiveFlag FAlive = TLiveFlag::Make();

private:
    TEventLoop& FLoop;
    std::unique_ptr<TSrvSock> FServer;
    uint16_t FPort = 0;
    uint32_t FUIN = 0;
};

/// The control that a client owns: it keeps the peer connections and the
/// peer records, and bounds what strangers can make it hold.
class ZORVEL_API TDirectControl : public TCustomDirectControl {
public:
    /// Accepted connections whose peer has not passed the init checks are
    /// bounded: each one ends after UnverifiedTimeMs, at most
    /// MaxUnverifiedPerAddress come from one address and MaxUnverified in all;
    /// a new one beyond either bound closes the oldest unverified one of its
    /// address (or of all), so a real peer gets through a flood of silent ones.
    /// Otherwise anyone who can reach the port could hold descriptors and
    /// buffers for ever with connections that never say anything.
    ///@{
    static constexpr uint32_t UnverifiedTimeMs = 30000;
    static constexpr size_t MaxUnverified = 32;
    static constexpr size_t MaxUnverifiedPerAddress = 4;
    ///@}
    /// Outgoing connections are bounded too, since the server chooses where
    /// they go: at most MaxOutgoing connect or shake hands at once, the rest
    /// wait in order, and each one ends if not verified within OutgoingTimeMs.
    ///@{
    static constexpr size_t MaxOutgoing = 8;
    static constexpr uint32_t OutgoingTimeMs = 30000;
    ///@}

    /// As TCustomDirectControl's constructor.
    explicit TDirectControl(uint32_t UIN, TEventLoop& loop = TEventLoop::Main(),
                            uint16_t FirstPort = DefaultFirstPort, bool Listen = true);
    /// Destroys every peer connection, in the order they were created,
    /// without raising anything.
    ~TDirectControl() override;

    /// Adds a peer connection for Sock, within the bounds above, and gives
    /// its peer UnverifiedTimeMs to pass the init checks.
    void AcceptClient(TObject* Sender, std::unique_ptr<TMySock> Sock) override;
    /// Destroys Client at once; it is out of Clients() when this returns.
    void ClientDone(TDirectClient* Client) override;

    /// Opens a connection to the contact, unless a peer connection with that
    /// UIN exists or waits already; with MaxOutgoing under way it waits its
    /// turn. Without a peer record it ends (and is removed) before this
    /// returns, and nothing is reported.
    void ConnectPeer(uint32_t UIN);
    /// Sends Packet's body on the first peer connection with UIN (with
    /// VerifiedOnly, the first whose peer passed the init checks); false, and
    /// nothing sent, when there is none.
    bool SendToPeer(uint32_t UIN, const TPacketBuf& Packet, bool VerifiedOnly = false);
    /// Stores a contact's details, replacing an older record for the UIN. An
    /// accepted connection whose peer's init waits for this record finishes
    /// its check now; its handlers may destroy the control.
    void AddPeerInfo(uint32_t UIN, uint32_t Cookie, uint32_t ExternalIP, uint32_t InternalIP,
                     uint16_t Port);
    /// Forgets the record of UIN (the contact went offline, and what the
    /// server told of that login holds no more); connections stay as they are.
    void RemovePeerInfo(uint32_t UIN);
    /// The record of UIN into Info; false, and Info untouched, when there is none.
    bool FindPeerInfo(uint32_t UIN, TPeerInfo& Info) const;
    /// The number of peer records.
    size_t PeerCount() const { return FPeers.size(); }

    /// Live peer connections in order of creation.
    const std::vector<std::unique_ptr<TDirectClient>>& Clients() const { return FClients; }
    /// Outgoing connections waiting for one under way to end or pass its checks.
    size_t WaitingOutgoing() const { return FWaiting.size(); }
    /// A peer connection passed the init checks: an outgoing one frees its place.
    void ClientVerified(TDirectClient* Client);

    /// A peer opened a file transfer: see TOnFTInit; Sender is the peer
    /// connection. The handler may destroy the control.
    TOnFTInit OnFTInit;

private:
    /// Starts waiting outgoing connections while there is room; from a post,
    /// so that no peer connection's own handler starts another.
    void StartWaiting();
    void PostStartWaiting();
    void StartOutgoing(uint32_t UIN);
    size_t OutgoingUnderWay() const;
    bool HasClient(uint32_t UIN) const;

    std::vector<std::unique_ptr<TDirectClient>> FClients;
    std::unordered_map<uint32_t, TPeerInfo> FPeers;
    std::deque<uint32_t> FWaiting;
    std::unordered_set<uint32_t> FWaitingUINs;
    std::unique_ptr<TNotifySink> FWindow;
    bool FStartPosted = false;
};

} // namespace zorvel
