// Types that every layer of the network library shares: error kinds, proxy
// kinds, and the two notifications that travel from sockets to the client.
#pragma once

#include <cstdint>
#include <string>

#include "zorvel/platform/Classes.h"
#include "zorvel/platform/Event.h"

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

enum TProxyType : uint8_t { P_NONE, P_SOCKS4, P_SOCKS5 };

enum TInfoType : uint8_t { INFO_GENERAL, INFO_MORE, INFO_ABOUT, INFO_PASSWORD };

using TNotifyEvent = TEvent<void(TObject* Sender)>;
using TOnError = TEvent<void(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg)>;
// A packet sent or received: Buffer/BufLen cover the whole packet, header included.
using TOnAdvPktParse =
    TEvent<void(TObject* Sender, const void* Buffer, uint32_t BufLen, bool Incoming)>;

} // namespace zorvel
