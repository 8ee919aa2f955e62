// SPDX-License-Identifier: MIT
// What the fuzz targets of the client's packet handlers share: a quiet event
// loop, and a SNAC body handed to a client's dispatch as one server packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/platform/EventLoop.h"

namespace zorvel::fuzz {

// One loop for the whole run, on a manual clock: nothing ever fires by itself.
inline TEventLoop& Loop() {
    static TManualClock clock;
    static TEventLoop loop(&clock);
    return loop;
}

// The first input byte as settings for the target; false for an empty input.
inline bool TakeSettings(const uint8_t*& Data, size_t& Size, uint8_t& Settings) {
    if (Size < 1) return false;
    Settings = Data[0];
    ++Data;
    --Size;
    return true;
}

// Feeds SNAC(Family, SubType) with Flags and Body (cut to what one packet
// holds) to Client as the server would.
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
