// The server-stored contact list (SNAC family 0x13): the list itself, list
// changes, and the authorization requests and replies that travel through it.
#include "client/ICQClient.h"
#include "client/ICQNet.h"

namespace zorvel {

void TICQClient::FreeServerList(std::unique_ptr<TServerList>& List) {
    List.reset();
}

void TICQClient::ParseServerList(TPacketBuf& /*Packet*/, const TFLAPHead& /*Head*/,
                                 const TSNACHead& /*SNAC*/) {}

void TICQClient::ParseListChangeAck(TPacketBuf& /*Packet*/, const TFLAPHead& /*Head*/,
                                    const TSNACHead& /*SNAC*/) {}

void TICQClient::ParseAuthRequest(TPacketBuf& /*Packet*/, const TFLAPHead& /*Head*/,
                                  const TSNACHead& /*SNAC*/) {}

void TICQClient::ParseAuthReply(TPacketBuf& /*Packet*/, const TFLAPHead& /*Head*/,
                                const TSNACHead& /*SNAC*/) {}

void TICQClient::ParseAddedYou(TPacketBuf& /*Packet*/, const TFLAPHead& /*Head*/,
                               const TSNACHead& /*SNAC*/) {}

} // namespace zorvel
