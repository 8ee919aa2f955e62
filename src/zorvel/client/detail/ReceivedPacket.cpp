// SPDX-License-Identifier: MIT
#include "zorvel/client/detail/ReceivedPacket.h"

#include <cstring>
#include <memory>
#include <vector>

namespace zorvel::detail {

namespace {

struct TArea {
    TPacketBuf Buf;
    // Bytes from here on are zero.
    uint16_t Reach;
};

// The buffers of this thread's dispatch, by nesting level. Created zeroed
// on first use at each level and kept: a program nests only a few deep.
struct TAreas {
    std::vector<std::unique_ptr<TArea>> Levels;
    size_t Depth = 0;
};

thread_local TAreas GAreas;

} // namespace

TReceivedPacket::TReceivedPacket(const uint8_t* Data, uint16_t DataLen) {
    TAreas& areas = GAreas;
    if (areas.Depth == areas.Levels.size()) areas.Levels.push_back(std::make_unique<TArea>());
    TArea& area = *areas.Levels[areas.Depth++];
    if (DataLen > PacketDataSize) DataLen = PacketDataSize;
    if (DataLen != 0) std::memcpy(area.Buf.Data, Data, DataLen);
    if (area.Reach > DataLen) std::memset(area.Buf.Data + DataLen, 0, area.Reach - DataLen);
    area.Reach = DataLen;
    area.Buf.Len = 0;
    area.Buf.Overflow = false;
    FBuf = &area.Buf;
}

TReceivedPacket::~TReceivedPacket() {
    --GAreas.Depth;
}

} // namespace zorvel::detail
