// SPDX-License-Identifier: MIT
// Small reading steps that the server-packet handlers share, beside the field
// readers of the packet buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "zorvel/platform/Charset.h"
#include "zorvel/protocol/PacketBuf.h"

namespace zorvel::detail {

// Steps over Count bytes. The position stops at 65535 instead of wrapping,
// so a hostile length can never move the reader back into the packet.
inline void SkipBytes(TPacketBuf& Buf, uint32_t Count) {
    Buf.Len = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{Buf.Len} + Count, 0xFFFF));
}

// Names and nicknames travel in records of at most 255 bytes, cut where a
// UTF-8 character ends.
inline std::string CutText(std::string S, size_t Max = 255) {
    if (S.size() > Max) S.resize(Utf8Prefix(S, Max));
    return S;
}

} // namespace zorvel::detail
