#include "client/ICQNet.h"

#include <algorithm>
#include <cstring>

namespace zorvel {

TICQNet::TICQNet(TEventLoop& loop) : TMySock(loop) {}

TICQNet::~TICQNet() {
    for (TBlock* b = FFirstBlock; b; b = b->Next) b->State = TBlockState::Gone;
}

void TICQNet::Connect() {
    FRecvCount = 0;
    FHeadDone = false;
    FHead = TFLAPHead{};
    FFaulted = false;
    // Bytes of the old connection still waiting in an outer call must not
    // reach the new one.
    DropPending();
    TMySock::Connect();
}

void TICQNet::DataReceived(const uint8_t* Buffer, int Len) {
    TBlock block{Buffer, 0, Len > 0 ? static_cast<size_t>(Len) : 0, nullptr, TBlockState::Framing};
    (FLastBlock ? FLastBlock->Next : FFirstBlock) = &block;
    FLastBlock = &block;
    // The inherited operation only raises OnReceive; skip the call without one.
    if (OnReceive) {
        TMySock::DataReceived(Buffer, Len);
        if (block.State == TBlockState::Gone) return;
    }
    if (FFaulted) block.Pos = block.End;
    FrameBlocks();
    if (block.State != TBlockState::Gone) Unlink(block);
}

void TICQNet::Unlink(TBlock& Block) {
    // Calls nested in this one have unlinked their blocks: this is the last.
    if (FFirstBlock == &Block) {
        FFirstBlock = FLastBlock = nullptr;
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
                             uint16_t DataLen, bool& Open) {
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
    // in the socket, and counts only if it was open when the packet began.
    const bool wasConnected = Open;
    // Called in place, not through copies: this runs for every packet.
    if (OnPktDump) {
        OnPktDump(this, Packet, FLAPHeadSize + head.DataLen, true);
        if (Block.State != TBlockState::Framing || !StillOpen(Sock, wasConnected)) [[unlikely]]
            return false;
    }
    if (OnFLAPPacket) {
        OnFLAPPacket(head, Packet + FLAPHeadSize);
        if (Block.State != TBlockState::Framing || !StillOpen(Sock, wasConnected)) [[unlikely]]
            return false;
    }
    // A socket open before the handlers is open after them, or framing has
    // stopped; one that was not may have been opened.
    if (!wasConnected) Open = Sock.Connected();
    return true;
}

// Equivalent to storing one byte at a time and checking after each, but
// works on whole runs. A packet that lies complete in a block is handed on
// where it lies; one that spans blocks is gathered in FRecvBuf. Either way
// the start marker is examined only once the whole declared length is in,
// as the byte-wise rule does.
void TICQNet::FrameBlocks() {
    // The socket object lives as long as this one: no reload after each handler.
    const TClSock& sock = Sock();
    for (TBlock* b = FFirstBlock; b; b = b->Next)
        while (b->Pos < b->End)
            if (!FrameBlock(sock, *b)) return;
}

// One pass over Block from its position: the end of the packet being
// gathered, the packets lying whole in the block, the start of the next.
// The cursor stays in a register, as the next header's address must not
// wait on a reload from memory after every handler; the handlers see the
// position in Block.Pos all the same. A handler that moved it (a call nested
// in it framed on) ends the pass early, and the caller starts another.
inline bool TICQNet::FrameBlock(const TClSock& Sock, TBlock& Block) {
    const uint8_t* p = Block.Data + Block.Pos;
    const uint8_t* const end = Block.Data + Block.End;
    // Whether the socket is open as the next packet begins.
    bool open = Sock.Connected();
    if (FRecvCount != 0) {
        if (!FHeadDone) {
            const size_t take = std::min<size_t>(FLAPHeadSize - FRecvCount, end - p);
            std::memcpy(FRecvBuf + FRecvCount, p, take);
            FRecvCount = static_cast<uint16_t>(FRecvCount + take);
            p += take;
            Block.Pos = static_cast<size_t>(p - Block.Data);
            if (FRecvCount < FLAPHeadSize) return true;
            FHead = ReadHead(FRecvBuf);
            FHeadDone = true;
            if (FHead.DataLen > FLAPMaxDataLen) {
                Fault(Block, TFault::TooLong, FHead.DataLen);
                return false;
            }
        }
        const uint16_t dataLen = FHead.DataLen;
        const size_t total = FLAPHeadSize + size_t{dataLen};
        const size_t take = std::min<size_t>(total - FRecvCount, end - p);
        std::memcpy(FRecvBuf + FRecvCount, p, take);
        p += take;
        const size_t next = static_cast<size_t>(p - Block.Data);
        Block.Pos = next;
        if (FRecvCount + take < total) {
            FRecvCount = static_cast<uint16_t>(FRecvCount + take);
            return true;
        }
        if (FHead.Start != 0x2A) {
            Fault(Block, TFault::Malformed, 0);
            return false;
        }
        FHead.DataLen = 0;
        FRecvCount = 0;
        FHeadDone = false;
        if (!Deliver(Block, Sock, FRecvBuf, dataLen, open)) return false;
        if (Block.Pos != next) return true;
    }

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
        if (!Deliver(Block, Sock, p, dataLen, open)) [[unlikely]]
            return false;
        if (Block.Pos != next) [[unlikely]]
            return true;
        p += total;
    }

    const size_t avail = static_cast<size_t>(end - p);
    if (avail == 0) return true;
    if (avail >= FLAPHeadSize) {
        FHead = ReadHead(p);
        FHeadDone = true;
        if (FHead.DataLen > FLAPMaxDataLen) {
            std::memcpy(FRecvBuf, p, FLAPHeadSize);
            FRecvCount = FLAPHeadSize;
            Block.Pos += FLAPHeadSize;
            Fault(Block, TFault::TooLong, FHead.DataLen);
            return false;
        }
    }
    // Less than the whole packet is here, so it fits the buffer.
    std::memcpy(FRecvBuf, p, avail);
    FRecvCount = static_cast<uint16_t>(avail);
    Block.Pos = Block.End;
    return true;
}

void TICQNet::Fault(const TBlock& Block, TFault Kind, uint16_t DataLen) {
    FFaulted = true;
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
