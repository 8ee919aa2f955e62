// SPDX-License-Identifier: MIT
/// @file
/// The kinds of failure every component from the sockets up reports, and the
/// two events that travel from a socket to the component that owns it.
#pragma once

#include <cstdint>
#include <string>

#include "zorvel/platform/Classes.h"

namespace zorvel {

/// The kind of a failure that an OnError reports; its text says what.
enum TErrorType : uint8_t {
    ERR_SOCKET,      ///< a socket could not connect, send, listen or accept
    ERR_INTERNAL,    ///< a request was refused before sending: too long, or the server reads nothing
    ERR_WARNING,     ///< something went wrong that leaves the session as it is
    ERR_PROXY,       ///< the proxy refused, or answered what it should not
    ERR_PROTOCOL,    ///< the server sent what the protocol does not allow
    ERR_CONNTIMEOUT, ///< a login or a session ran out of time
    ERR_LOGIN,       ///< the login was refused, or could not be tried
};

/// A failure: ErrorType its kind, ErrorMsg a text for a person (never
/// anything of a password). Raised with the failing component as Sender.
using TOnError = TEvent<void(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg)>;
/// A packet sent or received: Buffer/BufLen cover the whole packet, header
/// included, and live for the call only. Incoming tells its direction.
using TOnAdvPktParse =
    TEvent<void(TObject* Sender, const void* Buffer, uint32_t BufLen, bool Incoming)>;

} // namespace zorvel
