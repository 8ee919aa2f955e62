// SPDX-License-Identifier: MIT
// The file-transfer records and events, which a peer connection raises and
// the network client raises too for offers that come through the server.
#pragma once

#include <cstdint>
#include <string>

#include "zorvel/platform/Classes.h"

namespace zorvel {

// A file offered by another user, through the server or a direct connection.
// Cleared before it is filled: what a path does not set reads 0 or empty.
struct TFTRequestRec {
    bool ViaServer = false; // false: it came over a direct connection
    uint32_t Cookie1 = 0;   // the server message cookie; 0 for direct requests
    uint32_t Cookie2 = 0;
    uint32_t UIN = 0;
    std::string Description;
    std::string FileName;
    uint32_t FileSize = 0;
    uint16_t Sequence = 0;
    uint16_t Port = 0; // the sender's transfer port; direct requests only
};

using TOnFTRequest = TEvent<void(TObject* Sender, const TFTRequestRec& RequestRec)>;
using TOnFTInit =
    TEvent<void(TObject* Sender, uint32_t UIN, uint32_t FileCount, uint32_t TotalBytes,
                       uint32_t Speed, const std::string& NickName)>;

} // namespace zorvel
