// SPDX-License-Identifier: MIT
/// @file
/// The file-transfer records and events. The client raises OnFTRequest for
/// offers that come through the server or over a direct connection; a peer
/// connection raises OnFTInit, which the client passes on.
#pragma once

#include <cstdint>
#include <string>

#include "zorvel/platform/Classes.h"

namespace zorvel {

/// A file offered by another user, through the server or a direct connection.
/// Cleared before it is filled: what a path does not set reads 0 or empty.
struct TFTRequestRec {
    bool ViaServer = false; ///< false: it came over a direct connection
    uint32_t Cookie1 = 0;   ///< the server message cookie; 0 for direct requests
    uint32_t Cookie2 = 0;   ///< its second half; 0 for direct requests
    uint32_t UIN = 0;       ///< who offers the file
    std::string Description; ///< the sender's words about it, UTF-8
    std::string FileName;   ///< the file's name, UTF-8
    uint32_t FileSize = 0;  ///< its size in bytes, as the sender states it
    uint16_t Sequence = 0;  ///< the request's sequence number, for an answer
    uint16_t Port = 0; ///< the sender's transfer port; direct requests only
};

/// Someone offers a file; Sender is the client. RequestRec lives for the
/// call only: copy what the program keeps. No answer is sent for the
/// program: the offer waits for one (this release sends none).
using TOnFTRequest = TEvent<void(TObject* Sender, const TFTRequestRec& RequestRec)>;
/// A peer opened a file transfer on a direct connection: FileCount files of
/// TotalBytes in all, at Speed, from NickName (as the peer wrote it, not
/// converted). Sender is the peer connection at the control, the client at
/// the client. After the handler the connection answers with its own init,
/// unless the handler ended it; the file data itself is not received.
using TOnFTInit =
    TEvent<void(TObject* Sender, uint32_t UIN, uint32_t FileCount, uint32_t TotalBytes,
                       uint32_t Speed, const std::string& NickName)>;

} // namespace zorvel
