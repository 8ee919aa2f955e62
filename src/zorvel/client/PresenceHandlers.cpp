// Contacts coming online (SNAC 3,0x0B) and the message packets that arrive
// over direct connections.
#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"

namespace zorvel {

void TICQClient::ParseUserOnline(TPacketBuf& /*Packet*/, const TFLAPHead& /*Head*/,
                                 const TSNACHead& /*SNAC*/) {}

void TICQClient::ParsePeerPacket(TObject* /*Sender*/, uint32_t /*PeerUIN*/, TPacketBuf& /*Packet*/,
                                 uint32_t /*Len*/) {}

} // namespace zorvel
