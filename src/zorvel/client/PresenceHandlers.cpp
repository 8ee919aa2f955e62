// SPDX-License-Identifier: MIT
// Contacts coming online (SNAC 3,0x0B) and the message packets that arrive
// over direct connections.
#include <algorithm>
#include <memory>
#include <string>

#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/client/MessageText.h"
#include "zorvel/client/detail/ClientRaise.h"
#include "zorvel/client/detail/ClientRare.h"
#include "zorvel/client/detail/HandlerReads.h"
#include "zorvel/direct/DirectControl.h"
#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/PeerPackets.h"
#include "zorvel/protocol/WireText.h"

namespace zorvel {

using detail::SkipBytes;

namespace {

constexpr uint16_t TLVDirectInfo = 0x000C;
constexpr uint16_t TLVExternalIP = 0x000A;
constexpr uint16_t TLVStatus = 0x0006;

constexpr uint16_t MsgPlain = 0x0001;
constexpr uint16_t MsgPlugin = 0x001A;
constexpr uint16_t AwayRequestBits = 0x03E0;

} // namespace

void TICQClient::ParseUserOnline(TPacketBuf& Packet, const TFLAPHead& Head, const TSNACHead&) {
    uint8_t connType = 0;
    uint32_t internalIP = 0;
    uint32_t externalIP = 0;
    uint16_t port = 0;
    uint16_t protoVer = 0;
    uint32_t cookie = 0;
    bool sawDirectInfo = false;

    const std::string uin = ReadByteText(Packet);
    SkipBytes(Packet, 2); // warning level
    const uint32_t count = ReadBE(Packet, 2);
    for (uint32_t i = 0; i < count; ++i) {
        // Past the received bytes every TLV would read as an empty one of
        // type 0, which changes nothing: a count of 65535 need not be walked.
        if (Packet.Len >= Head.DataLen) break;
        const uint16_t type = static_cast<uint16_t>(ReadBE(Packet, 2));
        switch (type) {
        case TLVDirectInfo: {
            const uint32_t len = ReadBE(Packet, 2);
            const uint32_t start = Packet.Len;
            sawDirectInfo = true;
            // Addresses stand in memory order, as the events and the peer
            // table take them.
            internalIP = ReadLE(Packet, 4);
            port = static_cast<uint16_t>(ReadBE(Packet, 4));
            connType = static_cast<uint8_t>(ReadBE(Packet, 1));
            protoVer = static_cast<uint16_t>(ReadBE(Packet, 2));
            cookie = ReadLE(Packet, 4);
            // Whatever the fields took, the next TLV starts where this one
            // says it ends; a TLV running past the packet ends the packet.
            Packet.Len = static_cast<uint16_t>(std::min<uint32_t>(start + len, Head.DataLen));
            break;
        }
        case TLVExternalIP:
            SkipBytes(Packet, 2);
            externalIP = ReadLE(Packet, 4);
            // Without direct connections there is nothing to record and
            // nothing to warn about.
            if (!Direct()) break;
            if (connType == 2 || connType == 4) {
                // The record may verify a peer that connected before this
                // notice, and a dump handler of that handshake may end us.
                const TLiveFlag alive = Alive();
                Direct()->AddPeerInfo(static_cast<uint32_t>(StrToNum(uin)), cookie, externalIP,
                                     internalIP, port);
                if (!*alive) return;
            } else if (sawDirectInfo && connType == 0) {
                // "No direct connections": what many clients announce, and
                // no fault of anyone's.
            } else if (!DoError(ERR_WARNING, "Cannot estabilish direct connection because remote "
                                             "client uses unknown proxy type")) {
                return;
            }
            break;
        case TLVStatus: {
            SkipBytes(Packet, 2);
            const uint32_t status = ReadBE(Packet, 4);
            // Only to our own contacts: the server names the addresses, and
            // must not turn us against anyone it likes.
            if (!DisableDirectConnections && Direct()) {
                const auto peer = static_cast<uint32_t>(StrToNum(uin));
                if (FRare && FRare->Contacts.Get().count(peer)) Direct()->ConnectPeer(peer);
            }
            if (!Raise(OnStatusChange, uin, status)) return;
            Raise(OnOnlineInfo, uin, port, IPToStr(internalIP), IPToStr(externalIP),
                  static_cast<uint8_t>(protoVer));
            return;
        }
        default: SkipBytes(Packet, ReadBE(Packet, 2)); break;
        }
    }
}

void TICQClient::ParsePeerPacket(TObject*, uint32_t PeerUIN, TPacketBuf& Packet, uint32_t) {
    if (Packet.Len < 2 || !UnscramblePeer(Packet.Data + 2, Packet.Len - 2u, PeerVersion)) return;
    Packet.Len = 2;
    if (ReadBE(Packet, 1) != PeerCmdMsg) return;
    SkipBytes(Packet, 4); // check word
    const uint16_t subCommand = static_cast<uint16_t>(ReadLE(Packet, 2));
    SkipBytes(Packet, 2);
    const uint16_t seq = static_cast<uint16_t>(ReadLE(Packet, 2));
    SkipBytes(Packet, 12);
    const uint16_t msgType = static_cast<uint16_t>(ReadLE(Packet, 2));
    const std::string sender = NumToStr(PeerUIN);

    // Everything is read before an event is raised: a handler may end the
    // connection that owns Packet.
    bool acknowledge = true;
    if (subCommand == PeerSubAck) {
        Raise(OnDirectPacketAck, seq);
        return;
    }
    if (subCommand == PeerSubCancel) return;
    if (subCommand == PeerSubMsg) {
        if (msgType == MsgPlain) {
            SkipBytes(Packet, 4); // status, priority
            const std::string bytes = ReadZText(Packet);
            SkipBytes(Packet, 8); // text and background colours
            const bool isUtf8 = ReadDWordText(Packet) == Utf8Capability;
            if (!Raise(OnMessageRecv, ReceivedText(bytes, CodePage, isUtf8), sender)) return;
        } else if ((msgType & AwayRequestBits) == AwayRequestBits) {
            // The reply is the acknowledgement.
            TPacketBuf Reply;
            const std::string& away = AutoAwayMessage;
            BuildPeerAutoReply(Reply, EncodeUnlabelled(away, CodePage), msgType, seq);
            if (Direct() && !Reply.Overflow) Direct()->SendToPeer(PeerUIN, Reply);
            return;
        } else if (msgType == MsgPlugin) {
            SkipBytes(Packet, 27);
            const std::string plugin = ReadDWordText(Packet);
            SkipBytes(Packet, 19);
            if (plugin == "Contacts") {
                auto List = std::make_unique<TStringList>();
                ParseContactsText(ReadDWordText(Packet), *List, CodePage);
                if (!Raise(OnContactListRecv, sender, std::move(List))) return;
            } else if (plugin == "Send Web Page Address (URL)") {
                std::string description, url;
                SplitURL(ReadDWordText(Packet), description, url);
                if (!Raise(OnURLRecv, DecodeUnlabelled(description, CodePage),
                           DecodeUnlabelled(url, CodePage), sender))
                    return;
            } else if (plugin == "Request For Contacts") {
                const std::string reason = ReceivedText(ReadDWordText(Packet), CodePage);
                if (!Raise(OnContactListRequest, sender, reason)) return;
            } else if (plugin == "File") {
                // The sender waits for a transfer, not for an acknowledgement.
                TFTRequestRec Rec;
                Rec.ViaServer = false;
                Rec.UIN = PeerUIN;
                Rec.Sequence = seq;
                Rec.Description = DecodeUnlabelled(ReadDWordText(Packet), CodePage);
                Rec.Port = static_cast<uint16_t>(ReadBE(Packet, 2));
                SkipBytes(Packet, 2);
                const uint32_t nameLen = ReadLE(Packet, 2);
                if (nameLen != 0) {
                    Rec.FileName = DecodeUnlabelled(
                        ReadText(Packet, static_cast<uint16_t>(nameLen - 1)), CodePage);
                    SkipBytes(Packet, 1);
                }
                Rec.FileSize = ReadLE(Packet, 4);
                Raise(OnFTRequest, Rec);
                acknowledge = false;
            }
        }
    }
    if (!acknowledge || !Direct()) return;
    TPacketBuf Ack;
    BuildPeerMsgAck(Ack, seq);
    Direct()->SendToPeer(PeerUIN, Ack);
}

} // namespace zorvel
