// The connection to the network's servers: a proxy-capable socket that cuts
// the incoming byte stream into FLAP packets and hands each one to its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/EventLoop.h"
#include "protocol/PacketBuf.h"
#include "transport/ProxySocket.h"

namespace zorvel {

// The header of a received FLAP packet, numbers in host order.
struct TFLAPHead {
    uint8_t Start;    // 0x2A in a valid packet
    uint8_t Channel;  // 1 set-up, 2 SNAC data, 4 sign-off, 5 keep-alive
    uint16_t Seq;     // the sender's number; not checked
    uint16_t DataLen; // bytes after the header, at most FLAPMaxDataLen
};

// The largest data length accepted: what fits the data area of a TPacketBuf.
constexpr uint16_t FLAPMaxDataLen = 8192;

// A complete packet; Data points at its DataLen bytes and is valid only
// until the handler returns or runs a nested event loop: take a copy first.
using TOnFLAPPacket = std::function<void(TFLAPHead& Head, const uint8_t* Data)>;

// Framing takes any split of the stream: a packet across many blocks, many
// packets in one block, header-only packets. A declared length above
// FLAPMaxDataLen or a complete packet without the start marker is a framing
// fault: OnError (ERR_PROTOCOL), Disconnect, and everything received after it
// is dropped until the next Connect. Each packet is reported through
// OnPktDump (Incoming true) and then OnFLAPPacket, whose handler may send,
// disconnect, reconnect or destroy this object; once it did one of the last
// three, what is left of the received bytes is dropped. These two handlers
// are called in place: one that replaces or destroys the event it was called
// through must not touch its own captures afterwards.
//
// A handler may also run a nested event loop (a modal notice) in which more
// bytes arrive: they are framed after the bytes still waiting in the blocks
// already being framed, so the stream keeps its order.
class TICQNet : public TMySock {
public:
    explicit TICQNet(TEventLoop& loop = TEventLoop::Main());
    ~TICQNet() override;

    // Restarts the framing, then connects as the socket does.
    void Connect() override;
    // Bytes from the destination: raises the socket's own receive event,
    // then frames them.
    void DataReceived(const uint8_t* Buffer, int Len) override;

    TOnFLAPPacket OnFLAPPacket;

private:
    // A received block still being framed; it lives on the stack of the
    // DataReceived call that brought it. The destructor clears Alive in every
    // block still linked, which is how a call learns that a handler
    // destroyed this object (no shared counter to touch per packet).
    struct TBlock {
        const uint8_t* Data;
        size_t Pos;
        size_t End;
        TBlock* Next;
        bool Alive;
    };

    // Frames every waiting block in order; returns at once after a fault, a
    // reset or the destruction of this object (then Token.Alive is false).
    void FrameBlocks(const TBlock& Token);
    // Marks every waiting byte as dropped.
    void DropPending();
    // Reports a framing fault.
    void Fault(const TBlock& Token, const std::string& Msg);
    // Hands the complete packet at Packet (header included) on; false when
    // framing must stop.
    bool Deliver(const TBlock& Token, const uint8_t* Packet);
    void Unlink(TBlock& Block);

    uint8_t FRecvBuf[FLAPHeadSize + FLAPMaxDataLen];
    uint16_t FRecvCount = 0;
    TFLAPHead FHead{};
    bool FHeadDone = false;
    // A fault happened on this connection: nothing more is framed until Connect.
    bool FFaulted = false;
    // Counts Connect calls, so framing notices a handler that reconnected.
    uint32_t FConnection = 0;
    TBlock* FFirstBlock = nullptr;
    TBlock* FLastBlock = nullptr;
};

} // namespace zorvel
