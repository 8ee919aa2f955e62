// SPDX-License-Identifier: MIT
// The buffer a received server packet is parsed from, for the packet
// dispatch: its bytes past the packet read as zeros, wherever a reader lands.
#pragma once

#include <cstdint>

#include "zorvel/protocol/PacketBuf.h"

namespace zorvel::detail {

// A reader may land anywhere in the data area, not only up to ReadLimit:
// handlers skip by lengths taken from the packet, a text read that begins
// past ReadLimit still takes one byte, and a wide number TLV reads up to the
// end of the area. So every byte past the packet must be zero, yet clearing
// 8 KB for each packet would cost more than most packets do.
//
// The buffers are therefore kept, one per thread for each level of nesting
// (a handler may run a nested event loop, whose packets need buffers of
// their own), and each knows how far its previous packet reached: loading a
// packet clears only what that one left beyond the new one's end. Handlers
// only read from the buffer; one that wrote past the packet would leave
// bytes behind for the next.
class TReceivedPacket {
public:
    // Data holds DataLen bytes, at most PacketDataSize.
    TReceivedPacket(const uint8_t* Data, uint16_t DataLen);
    ~TReceivedPacket();
    TReceivedPacket(const TReceivedPacket&) = delete;
    TReceivedPacket& operator=(const TReceivedPacket&) = delete;

    // Positioned at the start of the packet (Len 0, Overflow clear).
    TPacketBuf& Buf() { return *FBuf; }

private:
    TPacketBuf* FBuf;
};

} // namespace zorvel::detail
