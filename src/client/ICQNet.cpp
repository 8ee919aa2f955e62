#include "client/ICQNet.h"

#include <algorithm>
#include <cstring>

namespace zorvel {

TICQNet::TICQNet(TEventLoop& loop) : TMySock(loop) {}

TICQNet::~TICQNet() {
    *FAlive = false;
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
    std::shared_ptr<bool> alive = FAlive;
    const uint32_t connection = FConnection;
    TMySock::DataReceived(Buffer, Len);
    if (!*alive || connection != FConnection || FFaulted || Len <= 0) return;

    TBlock block{Buffer, 0, static_cast<size_t>(Len), nullptr};
    (FLastBlock ? FLastBlock->Next : FFirstBlock) = &block;
    FLastBlock = &block;
    FrameBlocks();
    if (!*alive) return;
    // Calls nested in this one have unlinked their blocks: ours is the last.
    if (FFirstBlock == &block) {
        FFirstBlock = FLastBlock = nullptr;
    } else {
        TBlock* prev = FFirstBlock;
        while (prev->Next != &block) prev = prev->Next;
        prev->Next = nullptr;
        FLastBlock = prev;
    }
}

void TICQNet::DropPending() {
    for (TBlock* b = FFirstBlock; b; b = b->Next) b->Pos = b->End;
}

// Equivalent to storing one byte at a time and checking after each, but
// copies whole runs: first what the header still lacks, then what the data
// still lacks. The start marker is examined only once the whole declared
// length is in, as the byte-wise rule does.
void TICQNet::FrameBlocks() {
    for (TBlock* b = FFirstBlock; b; b = b->Next) {
        while (b->Pos < b->End) {
            if (!FHeadDone) {
                size_t take = std::min<size_t>(FLAPHeadSize - FRecvCount, b->End - b->Pos);
                std::memcpy(FRecvBuf + FRecvCount, b->Data + b->Pos, take);
                FRecvCount = static_cast<uint16_t>(FRecvCount + take);
                b->Pos += take;
                if (FRecvCount < FLAPHeadSize) break;
                FHeadDone = true;
                FHead.Start = FRecvBuf[0];
                FHead.Channel = FRecvBuf[1];
                FHead.Seq = static_cast<uint16_t>(FRecvBuf[2] << 8 | FRecvBuf[3]);
                FHead.DataLen = static_cast<uint16_t>(FRecvBuf[4] << 8 | FRecvBuf[5]);
                if (FHead.DataLen > FLAPMaxDataLen) {
                    Fault("Length of received packet exceeds maximum supported by protocol. "
                          "Len = " +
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
                Fault("Received malformed packet");
                return;
            }
            if (!Deliver(total)) return;
        }
    }
}

void TICQNet::Fault(const std::string& Msg) {
    FFaulted = true;
    DropPending();
    std::shared_ptr<bool> alive = FAlive;
    if (OnError) {
        TOnError handler = OnError;
        handler(this, ERR_PROTOCOL, Msg);
        if (!*alive) return;
    }
    Disconnect();
}

bool TICQNet::Deliver(uint16_t Total) {
    TFLAPHead head = FHead;
    FHead.DataLen = 0;
    FRecvCount = 0;
    FHeadDone = false;

    // A handler that destroyed this object, reconnected it or closed it ends
    // the framing: what follows belonged to a connection that is gone.
    std::shared_ptr<bool> alive = FAlive;
    const uint32_t connection = FConnection;
    const bool wasConnected = Connected();
    auto goOn = [&] {
        if (!*alive) return false;
        if (connection == FConnection && (Connected() || !wasConnected)) return true;
        DropPending();
        return false;
    };
    if (OnPktDump) {
        TOnAdvPktParse dump = OnPktDump;
        dump(this, FRecvBuf, Total, true);
        if (!goOn()) return false;
    }
    if (OnFLAPPacket) {
        TOnFLAPPacket handler = OnFLAPPacket;
        handler(head, FRecvBuf + FLAPHeadSize);
        if (!goOn()) return false;
    }
    return true;
}

} // namespace zorvel
