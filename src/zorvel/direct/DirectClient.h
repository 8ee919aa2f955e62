// SPDX-License-Identifier: MIT
/// @file
/// One direct TCP connection with a contact's client: it cuts the byte stream
/// into peer packets, runs the handshake in which each side's init is checked
/// against what the server reported, and hands message packets to its control.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zorvel/platform/Classes.h"
#include "zorvel/platform/EventLoop.h"
#include "zorvel/platform/Raise.h"
#include "zorvel/platform/Export.h"
#include "zorvel/protocol/PacketBuf.h"
#include "zorvel/protocol/Types.h"
#include "zorvel/transport/SocketEvents.h"
#include "zorvel/transport/ProxySocket.h"

namespace zorvel {

class TDirectControl;
struct TPeerInfo;

/// One direct connection with a contact's client.
///
/// A peer packet is a little-endian 16-bit length and that many bytes of body,
/// at most PeerMaxBody. Blocks are framed in bulk; the result is that of taking
/// them byte by byte, and a packet of length 0 is ignored.
///
/// Every ending (a close by either side, a failed connection, an oversized
/// packet, a failed init check, a data packet, a missing peer record (an
/// accepted peer's init waits for its record instead), a send on
/// a closed connection, more than MaxQueued bytes waiting to be sent) goes
/// through Done, which raises OnDone once; the owner
/// may destroy the connection there, or in any event it raises, and nothing of
/// it is touched afterwards. Failures are reported through OnError
/// (ERR_WARNING) before Done, when OnError is assigned: the control assigns it
/// to outgoing connections only.
class ZORVEL_API TDirectClient : public TObject {
public:
    /// A peer that reads nothing would make the send queue grow for ever.
    static constexpr size_t MaxQueued = size_t{4} << 20;

    /// A connection over Sock (connected for an accepted one, not yet for an
    /// outgoing one), owned by Control, which must outlive it.
    TDirectClient(std::unique_ptr<TMySock> Sock, bool Incoming, TDirectControl& Control);
    /// Closes an open connection without any event.
    ~TDirectClient() override;
    TDirectClient(const TDirectClient&) = delete;
    TDirectClient& operator=(const TDirectClient&) = delete;

    /// Outgoing connections: connects to the contact's reported address and
    /// port, or ends at once when the control has no record of it.
    void StartOutgoing(uint32_t AUIN);
    /// Sends a body with its length prefix; ends the connection instead when
    /// it is not open.
    void SendPacket(const TPacketBuf& Packet);
    /// Detaches the socket's events and raises OnDone, once.
    void Done();
    /// Ends the connection through Done if its peer has not passed the init
    /// checks within Ms milliseconds of the loop's clock.
    void LimitInitTime(uint32_t Ms);

    /// Whether the peer connected to us (the listener accepted it).
    bool Incoming() const { return FIncoming; }
    /// Whether the peer's init passed the checks against the server's record.
    bool Verified() const { return FVerified; }
    /// An accepted peer's init passed every check but the cookie, for want
    /// of the server's record of the sender (see RecordArrived).
    bool AwaitingRecord() const { return FAwaitingRecord; }
    /// The control stored a record for UIN: a connection that awaits it
    /// finishes the init check with it (verified, or OnError and Done); any
    /// other connection ignores it. The handlers this raises may destroy the
    /// connection or the control.
    void RecordArrived(const TPeerInfo& Info);
    /// Whether Done has run: the connection sends and receives nothing more.
    bool Ended() const { return FEnded; }
    /// The connection's socket.
    TMySock& Sock() { return *FSock; }

    /// Frames a block the socket read (its OnReceive handler), in order after
    /// any block still being framed. Public as the seam through which tests,
    /// fuzzers and benchmarks hand it blocks without a socket event.
    void SockReceive(const uint8_t* Buffer, size_t Len);

    /// 0 at first; the contact for an outgoing connection, and in either kind
    /// the sender of a peer init once one has been read.
    uint32_t UIN = 0;
    /// Where an accepted connection comes from (network order), for the
    /// control's share per address; 0 for an outgoing one.
    uint32_t PeerAddress = 0;
    /// The connection ended, for any reason (see the class); raised once,
    /// with the connection as Sender. The handler may destroy it.
    TNotifyEvent OnDone;
    /// Why the connection fails, just before OnDone: ERR_WARNING with the
    /// reason (no peer record, a failed init check, an oversized packet, file
    /// data on a message connection). The handler may destroy the
    /// connection; OnDone then is not raised.
    TOnError OnError;

private:
    void SockConnected();
    /// Frames one block; false once this connection has ended or is gone.
    bool Frame(const uint8_t* Buffer, size_t Len, const bool& Gone);
    /// The complete packet of Total bytes (prefix included) in FRecvBuf, with
    /// its command; false when framing must stop.
    bool Deliver(uint32_t Total, uint8_t Command, const bool& Gone);
    void ProcessPeerFrame(TPacketBuf& Packet, uint32_t Total, const bool& Gone);
    [[gnu::noinline]] void CheckInit(TPacketBuf& Packet);
    // The last check of an init, the sender's cookie against its record,
    // and what follows it.
    void CheckCookie(uint32_t Cookie, const TPeerInfo& Info);
    [[gnu::noinline]] void AnswerConfirm();
    [[gnu::noinline]] void AnswerFTInit(TPacketBuf& Packet);
    /// OnError(ERR_WARNING, Msg), then Done.
    void Fail(const char* Msg);

    /// The packet being received, length prefix at Data[0..1], and the one the
    /// handlers read: a packet lying whole in a block is copied here at once,
    /// one that spans blocks is gathered. Beyond the packet it holds what
    /// earlier packets left.
    TPacketBuf FRecvBuf;
    uint32_t FRecvCount = 0;
    uint32_t FExpected = 0;
    /// Blocks that arrived while a handler ran a nested event loop; they are
    /// framed after the block in hand, so the stream keeps its order.
    std::string FBacklog;
    /// While framing: a flag on the framing call's stack, set on destruction.
    bool* FGone = nullptr;

    TDirectControl& FControl;
    std::unique_ptr<TMySock> FSock;
    bool FIncoming = false;
    bool FVerified = false;
    // An accepted peer's init waits for the server's record of its sender:
    // a peer may connect the moment it hears we are online, before the
    // server has told us the same of it.
    bool FAwaitingRecord = false;
    uint32_t FAwaitCookie = 0;
    bool FEnded = false;
    std::unique_ptr<TNotifySink> FInitTimer;
    TLiveFlag FAlive = TLiveFlag::Make();
};

} // namespace zorvel
