#include "client/ICQNet.h"

#include <algorithm>
#include <cstring>

namespace zorvel {

TICQNet::TICQNet(TEventLoop& loop) : TMySock(loop) {}

TICQNet::~TICQNet() {
    for (TBlock* b = FFirstBlock; b; b = b->Next) b->Alive = false;
}

void TICQNet::Connect() {
    FRecvCount = 0;
    FHeadDone = false;
    FHead = TFLAPHead{};
    FFaulted = false;
    ++FConnection;
    // Bytes of the old connection still waiting in an outer call must not
    // reach the new one.
    DropPending();
    TMySock::Connect();
}

void TICQNet::DataReceived(const uint8_t* Buffer, int Len) {
    TBlock block{Buffer, 0, Len > 0 ? static_cast<size_t>(Len) : 0, nullptr, true};
    (FLastBlock ? FLastBlock->Next : FFirstBlock) = &block;
    FLastBlock = &block;
    const uint32_t connection = FConnection;
    // The inherited operation only raises OnReceive; skip the call without one.
    if (OnReceive) {
        TMySock::DataReceived(Buffer, Len);
        if (!block.Alive) return;
    }
    if (connection != FConnection || FFaulted) block.Pos = block.End;
    FrameBlocks(block);
    if (block.Alive) Unlink(block);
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
    for (TBlock* b = FFirstBlock; b; b = b->Next) b->Pos = b->End;
}

inline bool TICQNet::Deliver(const TBlock& Token, const uint8_t* Packet) {
    TFLAPHead head;
    head.Start = Packet[0];
    head.Channel = Packet[1];
    head.Seq = static_cast<uint16_t>(Packet[2] << 8 | Packet[3]);
    head.DataLen = static_cast<uint16_t>(Packet[4] << 8 | Packet[5]);

    // A handler that destroyed this object, reconnected it or closed it ends
    // the framing: what follows belonged to a connection that is gone.
    const uint32_t connection = FConnection;
    const bool wasConnected = Connected();
    auto goOn = [&] {
        if (!Token.Alive) return false;
        if (connection == FConnection && (Connected() || !wasConnected)) return true;
        DropPending();
        return false;
    };
    // Called in place, not through copies: this runs for every packet.
    if (OnPktDump) {
        OnPktDump(this, Packet, FLAPHeadSize + head.DataLen, true);
        if (!goOn()) return false;
    }
    if (OnFLAPPacket) {
        OnFLAPPacket(head, Packet + FLAPHeadSize);
        if (!goOn()) return false;
    }
    return true;
}

// Equivalent to storing one byte at a time and checking after each, but
// works on whole runs. A packet that lies complete in the block is handed on
// where it lies; one that spans blocks is gathered in FRecvBuf, copying first
// what the header still lacks, then what the data still lacks. Either way
// the start marker is examined only once the whole declared length is in,
// as the byte-wise rule does.
void TICQNet::FrameBlocks(const TBlock& Token) {
    for (TBlock* b = FFirstBlock; b; b = b->Next) {
        while (b->Pos < b->End) {
            const uint8_t* p = b->Data + b->Pos;
            const size_t avail = b->End - b->Pos;
            if (FRecvCount == 0 && avail >= FLAPHeadSize) {
                const uint16_t dataLen = static_cast<uint16_t>(p[4] << 8 | p[5]);
                const size_t total = FLAPHeadSize + size_t{dataLen};
                if (dataLen <= FLAPMaxDataLen && total <= avail) {
                    b->Pos += total;
                    if (p[0] != 0x2A) {
                        Fault(Token, "Received malformed packet");
                        return;
                    }
                    if (!Deliver(Token, p)) return;
                    continue;
                }
            }
            if (!FHeadDone) {
                // Read from the block when the whole header is there: reading
                // back what memcpy just stored would stall on the store.
                const uint8_t* h = FRecvCount == 0 ? p : FRecvBuf;
                size_t take = std::min<size_t>(FLAPHeadSize - FRecvCount, avail);
                std::memcpy(FRecvBuf + FRecvCount, p, take);
                FRecvCount = static_cast<uint16_t>(FRecvCount + take);
                b->Pos += take;
                if (FRecvCount < FLAPHeadSize) break;
                FHeadDone = true;
                FHead.Start = h[0];
                FHead.Channel = h[1];
                FHead.Seq = static_cast<uint16_t>(h[2] << 8 | h[3]);
                FHead.DataLen = static_cast<uint16_t>(h[4] << 8 | h[5]);
                if (FHead.DataLen > FLAPMaxDataLen) {
                    Fault(Token, "Length of received packet exceeds maximum supported by "
                                 "protocol. Len = " +
                                     std::to_string(FHead.DataLen));
                    return;
                }
            }
            const uint16_t total = static_cast<uint16_t>(FLAPHeadSize + FHead.DataLen);
            size_t take = std::min<size_t>(total - FRecvCount, b->End - b->Pos);
            std::memcpy(FRecvBuf + FRecvCount, b->Data + b->Pos, take);
            FRecvCount = static_cast<uint16_t>(FRecvCount + take);
            b->Pos += take;
            if (FRecvCount < total) break;
            if (FHead.Start != 0x2A) {
                Fault(Token, "Received malformed packet");
                return;
            }
            FHead.DataLen = 0;
            FRecvCount = 0;
            FHeadDone = false;
            if (!Deliver(Token, FRecvBuf)) return;
        }
    }
}

void TICQNet::Fault(const TBlock& Token, const std::string& Msg) {
    FFaulted = true;
    DropPending();
    if (OnError) {
        TOnError handler = OnError;
        handler(this, ERR_PROTOCOL, Msg);
        if (!Token.Alive) return;
    }
    Disconnect();
}

} // namespace zorvel
