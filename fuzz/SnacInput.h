// What the client-handler fuzz targets share: one quiet event loop, and the
// step that puts an arbitrary SNAC body behind a header and dispatches it.
#pragma once

#include <cstdint>
#include <cstring>

#include "client/ICQClient.h"
#include "client/ICQNet.h"
#include "platform/EventLoop.h"

namespace zorvel::fuzz {

// Nothing ever runs it: clients only need one to exist.
inline TEventLoop& Loop() {
    static TManualClock clock;
    static TEventLoop loop(&clock);
    return loop;
}

// Hands the client a channel-2 packet of the SNAC header and as much of Body
// as one packet holds, as the connection's framing would.
inline void DispatchSNAC(TICQClient& Client, uint16_t Family, uint16_t SubType, uint16_t Flags,
                         const uint8_t* Body, size_t Size) {
    if (Size > PacketDataSize - SNACHeadSize) Size = PacketDataSize - SNACHeadSize;
    uint8_t packet[PacketDataSize];
    const uint8_t head[SNACHeadSize] = {static_cast<uint8_t>(Family >> 8),
                                        static_cast<uint8_t>(Family),
                                        static_cast<uint8_t>(SubType >> 8),
                                        static_cast<uint8_t>(SubType),
                                        static_cast<uint8_t>(Flags >> 8),
                                        static_cast<uint8_t>(Flags),
                                        0,
                                        0,
                                        0,
                                        0};
    std::memcpy(packet, head, SNACHeadSize);
    if (Size) std::memcpy(packet + SNACHeadSize, Body, Size);
    TFLAPHead flap{0x2A, 2, 0, static_cast<uint16_t>(SNACHeadSize + Size)};
    Client.DispatchFLAP(flap, packet);
}

} // namespace zorvel::fuzz
