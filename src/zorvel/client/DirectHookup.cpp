// SPDX-License-Identifier: MIT
// The client's side of direct connections: one control per login, wired to
// the client's events, what the status announces about it, and the sending
// of messages over it.
#include "zorvel/client/ICQClient.h"

#include "zorvel/client/detail/ClientRare.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/client/detail/ClientRaise.h"
#include "zorvel/direct/DirectClient.h"
#include "zorvel/direct/DirectControl.h"
#include "zorvel/protocol/PeerPackets.h"
#include "zorvel/protocol/WireText.h"
#include "zorvel/transport/NetUtils.h"

namespace zorvel {

void TICQClient::FreeDirectControl() {
    if (!Direct()) return;
    // The control closes its listener and every peer connection silently;
    // detached first all the same, so nothing of it can reach this client.
    Direct()->OnError = nullptr;
    Direct()->OnPeerPacket = nullptr;
    Direct()->OnPktDump = nullptr;
    Direct()->OnFTInit = nullptr;
    FRare->Direct.reset();
}

void TICQClient::PrepareDirectControl() {
    FreeDirectControl();
    if (DisableDirectConnections) return;
    // A listener that fails reports it while the control is being made,
    // before anything of ours is attached: the user sees the listener's box.
    // Behind a proxy nobody can reach a listener of ours: none is opened.
    Rare().Direct = std::make_unique<TDirectControl>(UIN, FLoop, DirectFirstPort, ProxyType == P_NONE);
    TDirectControl& d = *FRare->Direct;
    d.OnPktDump = [this](TObject*, const void* Buffer, uint32_t BufLen, bool Incoming) {
        Raise(OnPktDirectParse, Buffer, BufLen, Incoming);
    };
    d.OnPeerPacket = [this](TDirectClient* Sender, uint32_t PeerUIN, TPacketBuf& Packet,
                            uint32_t Len) { ParsePeerPacket(Sender, PeerUIN, Packet, Len); };
    d.OnError = [this](TObject*, TErrorType ErrorType, const std::string& ErrorMsg) {
        DoError(ErrorType, ErrorMsg);
    };
    d.OnFTInit = [this](TObject*, uint32_t PeerUIN, uint32_t FileCount, uint32_t TotalBytes,
                        uint32_t Speed, const std::string& NickName) {
        Raise(OnFTInit, PeerUIN, FileCount, TotalBytes, Speed, NickName);
    };
    CopyProxySettings(*this, d);
}

bool TICQClient::DirectAnnouncement(uint32_t& IP, uint16_t& Port) {
    IP = 0;
    Port = 0;
    if (!Direct()) return false;
    // The address this machine reaches the server from: no name to look up,
    // and the one a contact on the same network can reach.
    IP = GetLocalIP(FNet.Sock().Socket());
    Direct()->LocalIP = IP;
    // Behind a proxy nobody can reach a listener (and the control opens none).
    Port = ProxyType == P_NONE ? Direct()->Port() : 0;
    return true;
}

uint16_t TICQClient::SendDirectMessage(uint32_t UIN, const std::string& Msg) {
    if (!Direct()) return 0;
    bool verified = false;
    for (const auto& c : Direct()->Clients())
        if (c->UIN == UIN && c->Verified()) verified = true;
    if (!verified) return 0;

    uint16_t seq = static_cast<uint16_t>(FDirectSeq + 1);
    if (seq == 0) seq = 1;
    TPacketBuf Buf;
    BuildPeerMsgHead(Buf, PeerSubMsg, 1, seq);
    AppendLE(Buf, 0, 2); // priority
    const TPeerText Text = EncodePeerText(Msg, CodePage);
    AppendZText(Buf, Text.Bytes);
    if (Text.Utf8) {
        // Colours (black on white), then the capability that says UTF-8.
        AppendLE(Buf, 0x00000000, 4);
        AppendLE(Buf, 0x00FFFFFF, 4);
        AppendLE(Buf, static_cast<uint32_t>(Utf8Capability.size()), 4);
        AppendText(Buf, std::string(Utf8Capability));
    }
    if (Buf.Overflow || Buf.Len > PeerMaxBody) {
        RefuseRequest("Message");
        return 0;
    }
    FDirectSeq = seq;
    ScramblePeer(Buf.Data, Buf.Len, PeerVersion);
    Direct()->SendToPeer(UIN, Buf, true);
    return seq;
}

} // namespace zorvel
