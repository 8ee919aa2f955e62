// SPDX-License-Identifier: MIT
/// @file
/// The connection to the network's servers: a proxy-capable socket that cuts
/// the incoming byte stream into FLAP packets and hands each one to its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zorvel/platform/EventLoop.h"
#include "zorvel/platform/Export.h"
#include "zorvel/protocol/PacketBuf.h"
#include "zorvel/transport/ProxySocket.h"

namespace zorvel {

class TICQClient;

/// The header of a received FLAP packet, numbers in host order.
struct TFLAPHead {
    uint8_t Start;    ///< 0x2A in a valid packet
    uint8_t Channel;  ///< 1 set-up, 2 SNAC data, 4 sign-off, 5 keep-alive
    uint16_t Seq;     ///< the sender's number; not checked
    uint16_t DataLen; ///< bytes after the header, at most FLAPMaxDataLen
};

/// The largest data length accepted: what fits the data area of a TPacketBuf.
constexpr uint16_t FLAPMaxDataLen = 8192;

/// A complete packet; Data points at its DataLen bytes and is valid only
/// until the handler returns or runs a nested event loop: take a copy first.
using TOnFLAPPacket = TEvent<void(TFLAPHead& Head, const uint8_t* Data)>;

/// The connection to the login and main servers (and the registration
/// server), as TICQClient uses it.
///
/// Framing takes any split of the stream: a packet across many blocks, many
/// packets in one block, header-only packets. A declared length above
/// FLAPMaxDataLen or a complete packet without the start marker is a framing
/// fault: OnError (ERR_PROTOCOL), Disconnect, and everything received after it
/// is dropped until the next Connect. Each packet is reported through
/// OnPktDump (Incoming true) and then OnFLAPPacket, whose handler may send,
/// disconnect, reconnect or destroy this object; once it did one of the last
/// three, what is left of the received bytes is dropped. These two handlers
/// are called in place: one that replaces or destroys the event it was called
/// through must not touch its own captures afterwards.
///
/// A handler may also run a nested event loop (a modal notice) in which more
/// bytes arrive: they are framed after the bytes still waiting in the blocks
/// already being framed, so the stream keeps its order.
///
/// What the handlers of one received block send leaves together once the
/// last of them has returned, the first packet at once (TClSock::HoldFlush).
/// A handler that waits in a nested loop, closes or destroys the connection
/// has sent its packets all the same.
class ZORVEL_API TICQNet : public TMySock {
public:
    /// A closed connection on loop.
    explicit TICQNet(TEventLoop& loop = TEventLoop::Main());
    /// Closes the connection without any event; a handler running for it
    /// sees that and touches nothing more.
    ~TICQNet() override;

    /// Restarts the framing, then connects as the socket does.
    void Connect() override;
    /// Bytes from the destination: raises the socket's own receive event,
    /// then frames them.
    void DataReceived(const uint8_t* Buffer, int Len) override;
    /// Passes the timer on to the TICQClient that holds this connection.
    void TimerFired(TTimerId Id) override;

    /// A complete FLAP packet arrived (see TOnFLAPPacket and the class).
    /// Unassigned, the packet goes to the TICQClient that holds this
    /// connection, if one does (TICQClient::DispatchFLAP).
    TOnFLAPPacket OnFLAPPacket;

    /// For the owner's watch over a stalled or silent server, on the loop's
    /// clock: when the last block arrived (or Connect was called), whether a
    /// packet has started and is not complete, and when it started.
    ///@{
    uint64_t LastReceiveMs() const { return FLastReceiveMs; }
    bool PacketPending() const { return FRecvCount != 0; }
    uint64_t PacketStartMs() const { return FPacketStartMs; }
    ///@}

private:
    /// Whether the blocks being framed may go on. Destruction, a Connect and
    /// a fault mark every linked block, so after each handler one byte on the
    /// stack tells most of what the handler did. Every block in the list
    /// stays linked while a handler runs for it, and all of them are marked
    /// alike: any of them answers for the call that owns it.
    enum class TBlockState : uint8_t {
        Framing,
        Dropped, ///< its bytes belong to a connection that is gone, or faulted
        Gone,    ///< this object was destroyed: touch nothing of it
    };

    /// A received block still being framed; it lives on the stack of the
    /// DataReceived call that brought it.
    struct TBlock {
        const uint8_t* Data;
        size_t Pos;
        size_t End;
        TBlock* Next;
        TBlockState State;
    };

    enum class TFault : uint8_t { Malformed, TooLong };

    /// Frames every waiting block in order; returns at once after a fault, a
    /// reset or the destruction of this object.
    void FrameBlocks();
    /// Hands on the packets lying whole in Block from its position on; false
    /// when framing must stop.
    bool FrameWhole(const TClSock& Sock, TBlock& Block);
    /// Marks every waiting byte as dropped.
    void DropPending();
    /// Reports a framing fault found in Block; DataLen is the declared length
    /// of TooLong.
    void Fault(const TBlock& Block, TFault Kind, uint16_t DataLen);
    /// Hands on the complete packet at Packet (header included, DataLen
    /// already read from it), found in Block; false when framing must stop.
    bool Deliver(const TBlock& Block, const TClSock& Sock, const uint8_t* Packet, uint16_t DataLen);
    /// Whether a handler left the connection open, if it was; drops what
    /// waits if not.
    bool StillOpen(const TClSock& Sock, bool WasConnected);
    /// Appends Len bytes of Block to the header or, once that is whole, to
    /// the packet being gathered.
    void StoreHead(TBlock& Block, size_t Len);
    void Store(TBlock& Block, size_t Len);
    /// The area for a packet whose header (FHead) is known, which begins
    /// with the Head's 6 bytes.
    void StartGather(const uint8_t* Head);
    void Unlink(TBlock& Block);

    /// A packet that spans reads is gathered here: the header's bytes (in
    /// FHeadBytes), then an area of exactly the packet's size, which exists only until the
    /// packet is complete. Between packets a connection holds no area, so
    /// an idle client costs nothing for it.
    std::unique_ptr<uint8_t[]> FGather;
    /// The client that holds this connection, if one does: its handlers of
    /// the connection's events capture nothing and find it here, through
    /// the event's Sender.
    friend class TICQClient;
    TICQClient* FClient = nullptr;
    TBlock* FFirstBlock = nullptr;
    TBlock* FLastBlock = nullptr;
    uint64_t FLastReceiveMs = 0;
    uint64_t FPacketStartMs = 0;
    // The narrow fields after the wide ones, so that they pack without holes.
    uint8_t FHeadBytes[FLAPHeadSize];
    uint16_t FRecvCount = 0;
    TFLAPHead FHead{};
    bool FHeadDone = false;
    /// A fault happened on this connection: nothing more is framed until Connect.
    bool FFaulted = false;
    /// The connection a dump came from: OnPktDump's Sender is the
    /// connection for a received packet and its socket for a sent block.
    static TICQNet& OfDump(TObject* Sender, bool Incoming) {
        return Incoming ? *static_cast<TICQNet*>(Sender) : static_cast<TICQNet&>(Of(Sender));
    }
};

} // namespace zorvel
