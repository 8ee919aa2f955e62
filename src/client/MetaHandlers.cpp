// Replies of the information service (SNAC 0x15,3: offline messages and
// directory answers) and of the registration service (SNAC 0x17,5).
#include "client/ICQClient.h"
#include "client/ICQNet.h"

namespace zorvel {

void TICQClient::ParseMetaReply(TPacketBuf& /*Packet*/, const TFLAPHead& /*Head*/,
                                const TSNACHead& /*SNAC*/) {}

void TICQClient::ParseNewUINReply(TPacketBuf& /*Packet*/, const TFLAPHead& /*Head*/,
                                  const TSNACHead& /*SNAC*/) {}

} // namespace zorvel
