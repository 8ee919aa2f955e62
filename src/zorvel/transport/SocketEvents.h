// SPDX-License-Identifier: MIT
// The kinds of failure every component from the sockets up reports, and the
// two events that travel from a socket to the component that owns it.
#pragma once

#include <cstdint>
#include <string>

#include "zorvel/platform/Classes.h"

namespace zorvel {

enum TErrorType : uint8_t {
    ERR_SOCKET,
    ERR_INTERNAL,
    ERR_WARNING,
    ERR_PROXY,
    ERR_PROTOCOL,
    ERR_CONNTIMEOUT,
    ERR_LOGIN,
};

using TOnError = TEvent<void(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg)>;
// A packet sent or received: Buffer/BufLen cover the whole packet, header included.
using TOnAdvPktParse =
    TEvent<void(TObject* Sender, const void* Buffer, uint32_t BufLen, bool Incoming)>;

} // namespace zorvel
