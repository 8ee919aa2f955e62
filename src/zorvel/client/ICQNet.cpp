// SPDX-License-Identifier: MIT
#include "zorvel/client/ICQNet.h"

#include "zorvel/client/ICQClient.h"

#include <algorithm>
#include <cstring>

namespace zorvel {

TICQNet::TICQNet(TEventLoop& loop) : TMySock(loop) {}

TICQNet::~TICQNet() {
    for (TBlock* b = FFirstBlock; b; b = b->Next) b->State = TBlockState::Gone;
}

void TICQNet::TimerFired(TTimerId Id) {
    if (FClient) FClient->HandleTimer(Id);
}

void TICQNet::Connect() {
    FRecvCount = 0;
    FGather.reset();
    FHeadDone = false;
    FHead = TFLAPHead{};
    FFaulted = false;
    FLastReceiveMs = Loop().Clock().NowMs();
    // Bytes of the old connection still waiting in an outer call must not
    // reach the new one.
    DropPending();
    TMySock::Connect();
}

void TICQNet::DataReceived(const uint8_t* Buffer, int Len) {
    FLastReceiveMs = Loop().Clock().NowMs();
    TBlock block{Buffer, 0, Len > 0 ? static_cast<size_t>(Len) : 0, nullptr, TBlockState::Framing};
    (FFirstBlock ? FLastBlock->Next : FFirstBlock) = &block;
    FLastBlock = &block;
    // What the handlers answer to the packets of this block leaves in one
    // go after the last of them: a login answers some packets with several.
    TClSock& sock = Sock();
    sock.HoldFlush();
    // The inherited operation only raises OnReceive; skip the call without one.
    if (OnReceive) {
        TMySock::DataReceived(Buffer, Len);
        if (block.State == TBlockState::Gone) return;
    }
    if (FFaulted) block.Pos = block.End;
    FrameBlocks();
    if (block.State == TBlockState::Gone) return;
    Unlink(block);
    sock.ReleaseFlush(); // may destroy this object
}

void TICQNet::Unlink(TBlock& Block) {
    // Calls nested in this one have unlinked their blocks: this is the last.
    // FLastBlock counts only while the list is not empty.
    if (FFirstBlock == &Block) {
        FFirstBlock = nullptr;
        return;
    }
    TBlock* prev = FFirstBlock;
    while (prev->Next != &Block) prev = prev->Next;
    prev->Next = nullptr;
    FLastBlock = prev;
}

void TICQNet::DropPending() {
    for (TBlock* b = FFirstBlock; b; b = b->Next) {
        b->Pos = b->End;
        b->State = TBlockState::Dropped;
    }
}

namespace {

uint16_t ReadWord(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

TFLAPHead ReadHead(const uint8_t* p) {
    return TFLAPHead{p[0], p[1], ReadWord(p + 2), ReadWord(p + 4)};
}

} // namespace

inline bool TICQNet::StillOpen(const TClSock& Sock, bool WasConnected) {
    if (!WasConnected || Sock.Connected()) [[likely]]
        return true;
    DropPending();
    return false;
}

inline bool TICQNet::Deliver(const TBlock& Block, const TClSock& Sock, const uint8_t* Packet,
                             uint16_t DataLen) {
    // Stored field by field, each as the handler reads it: a load that takes
    // part of a wider store, or spans two, waits for the store to retire.
    TFLAPHead head;
    head.Start = Packet[0];
    head.Channel = Packet[1];
    head.Seq = ReadWord(Packet + 2);
    head.DataLen = DataLen;

    // A handler that destroyed this object, reconnected it or closed it ends
    // the framing: what follows belonged to a connection that is gone.
    // Destruction, Connect and a fault have marked the block (and after
    // destruction nothing of this object may be called); a close shows only
    // in the socket.
    const bool wasConnected = Sock.Connected();
    // Called in place, not through copies: this runs for every packet.
    if (OnPktDump) {
        OnPktDump(this, Packet, FLAPHeadSize + head.DataLen, true);
        if (Block.State != TBlockState::Framing || !StillOpen(Sock, wasConnected)) [[unlikely]]
            return false;
    }
    // The client that holds this connection takes the packets itself
    // unless a handler was given: no handler block per client for that.
    if (OnFLAPPacket)
        OnFLAPPacket(head, Packet + FLAPHeadSize);
    else if (FClient)
        FClient->DispatchFLAP(head, Packet + FLAPHeadSize);
    else
        return true;
    if (Block.State != TBlockState::Framing || !StillOpen(Sock, wasConnected)) [[unlikely]]
        return false;
    return true;
}

inline void TICQNet::StoreHead(TBlock& Block, size_t Len) {
    std::memcpy(FHeadBytes + FRecvCount, Block.Data + Block.Pos, Len);
    FRecvCount = static_cast<uint16_t>(FRecvCount + Len);
    Block.Pos += Len;
}

inline void TICQNet::Store(TBlock& Block, size_t Len) {
    std::memcpy(FGather.get() + FRecvCount, Block.Data + Block.Pos, Len);
    FRecvCount = static_cast<uint16_t>(FRecvCount + Len);
    Block.Pos += Len;
}

void TICQNet::StartGather(const uint8_t* Head) {
    FGather = std::make_unique_for_overwrite<uint8_t[]>(FLAPHeadSize + size_t{FHead.DataLen});
    std::memcpy(FGather.get(), Head, FLAPHeadSize);
}

// Hands on, where they lie, the packets that lie whole in Block from its
// position on, and stops before the first that does not. The cursor stays in
// a register: the next header's address must not wait on a reload from
// memory after every handler. The handlers learn the position through
// Block.Pos all the same, and a handler that moved it (a nested call framed
// on) sends the caller back to re-read the state.
inline bool TICQNet::FrameWhole(const TClSock& Sock, TBlock& Block) {
    const uint8_t* p = Block.Data + Block.Pos;
    const uint8_t* const end = Block.Data + Block.End;
    while (end - p >= FLAPHeadSize) {
        const uint16_t dataLen = ReadWord(p + 4);
        const size_t total = FLAPHeadSize + size_t{dataLen};
        if (dataLen > FLAPMaxDataLen || total > static_cast<size_t>(end - p)) break;
        const size_t next = static_cast<size_t>(p - Block.Data) + total;
        Block.Pos = next;
        if (p[0] != 0x2A) [[unlikely]] {
            Fault(Block, TFault::Malformed, 0);
            return false;
        }
        if (!Deliver(Block, Sock, p, dataLen)) [[unlikely]]
            return false;
        if (Block.Pos != next) [[unlikely]]
            return true;
        p += total;
    }
    return true;
}

// Equivalent to storing one byte at a time and checking after each, but
// works on whole runs. A packet that lies complete in the block is handed on
// where it lies; one that spans blocks is gathered in FRecvBuf. Either way
// the start marker is examined only once the whole declared length is in,
// as the byte-wise rule does.
void TICQNet::FrameBlocks() {
    // The socket object lives as long as this one: no reload after each handler.
    const TClSock& sock = Sock();
    for (TBlock* b = FFirstBlock; b; b = b->Next) {
        while (b->Pos < b->End) {
            if (FRecvCount == 0) {
                if (!FrameWhole(sock, *b)) return;
                const size_t avail = b->End - b->Pos;
                if (avail == 0 || FRecvCount != 0) continue;
                if (avail >= FLAPHeadSize) {
                    // The header is here, the rest of the packet follows in
                    // later blocks (or it is too long): one copy of what there is.
                    FHead = ReadHead(b->Data + b->Pos);
                    FHeadDone = true;
                    if (FHead.DataLen > FLAPMaxDataLen) {
                        Fault(*b, TFault::TooLong, FHead.DataLen);
                        return;
                    }
                    StartGather(b->Data + b->Pos);
                    FPacketStartMs = FLastReceiveMs;
                    FRecvCount = FLAPHeadSize;
                    b->Pos += FLAPHeadSize;
                    Store(*b, avail - FLAPHeadSize);
                    break;
                }
            }
            if (!FHeadDone) {
                if (FRecvCount == 0) FPacketStartMs = FLastReceiveMs;
                StoreHead(*b, std::min<size_t>(FLAPHeadSize - FRecvCount, b->End - b->Pos));
                if (FRecvCount < FLAPHeadSize) break;
                FHead = ReadHead(FHeadBytes);
                FHeadDone = true;
                if (FHead.DataLen > FLAPMaxDataLen) {
                    Fault(*b, TFault::TooLong, FHead.DataLen);
                    return;
                }
                StartGather(FHeadBytes);
            }
            const size_t total = FLAPHeadSize + size_t{FHead.DataLen};
            Store(*b, std::min<size_t>(total - FRecvCount, b->End - b->Pos));
            if (FRecvCount < total) break;
            if (FHead.Start != 0x2A) {
                Fault(*b, TFault::Malformed, 0);
                return;
            }
            const uint16_t dataLen = FHead.DataLen;
            FHead.DataLen = 0;
            FRecvCount = 0;
            FHeadDone = false;
            // The packet's area leaves the object before the handlers run:
            // it lives until they return, whatever they do to this connection.
            const std::unique_ptr<uint8_t[]> packet = std::move(FGather);
            if (!Deliver(*b, sock, packet.get(), dataLen)) return;
        }
    }
}

void TICQNet::Fault(const TBlock& Block, TFault Kind, uint16_t DataLen) {
    FFaulted = true;
    FGather.reset();
    DropPending();
    if (OnError) {
        const std::string msg =
            Kind == TFault::Malformed
                ? std::string("Received malformed packet")
                : "Length of received packet exceeds maximum supported by protocol. Len = " +
                      std::to_string(DataLen);
        TOnError handler = OnError;
        handler(this, ERR_PROTOCOL, msg);
        if (Block.State == TBlockState::Gone) return;
    }
    Disconnect();
}

} // namespace zorvel
