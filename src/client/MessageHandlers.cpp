// Incoming messages, SNAC(4,7), and what other clients send back for ours,
// SNAC(4,0x0B).
//
// The layouts are walked with fixed skips and short searches, the way other
// clients have always written them; everything is read through the packet
// buffer's bounded readers, and every search gives up after a few attempts.
#include <cstring>
#include <memory>
#include <string>

#include "client/ICQClient.h"
#include "client/MessageText.h"
#include "protocol/Conversions.h"

namespace zorvel {

namespace {

// The part of the extension block that an acknowledgement sends back: both
// headers up to and including the message type and flags.
constexpr size_t EchoSize = 47;
static_assert(ReadLimit + EchoSize <= PacketDataSize);

constexpr int OuterSearchAttempts = 6; // TLVs of the message, looking for 5
constexpr int InnerSearchAttempts = 6; // TLVs inside TLV 5, looking for 0x2711
constexpr int ServiceSearchAttempts = 5;

// Message types of the extension block.
constexpr uint8_t MsgPlain = 1;
constexpr uint8_t MsgFile = 3;
constexpr uint8_t MsgURL = 4;
constexpr uint8_t MsgPlugin = 0x1A;
// Types whose top three bits are all set ask for our away message.
constexpr uint8_t AutoMsgMask = 0xE0;

// Lengths come from the network, so a skip may aim far beyond the packet;
// the position then stays at the top, where every read yields nothing.
void Skip(TPacketBuf& Buf, uint32_t Count) {
    uint32_t Next = uint32_t{Buf.Len} + Count;
    Buf.Len = static_cast<uint16_t>(Next > 0xFFFF ? 0xFFFF : Next);
}

// Steps over the length and value of a TLV whose type has been read.
void SkipTLVValue(TPacketBuf& Buf) {
    Skip(Buf, ReadBE(Buf, 2));
}

bool AsksForAwayMessage(uint8_t MsgType) {
    return (MsgType & AutoMsgMask) == AutoMsgMask;
}

// --- Channel 1 ---

// The text of a plain message, empty when its TLV 2 is not where expected.
std::string ReadPlainMsg(TPacketBuf& Buf) {
    Skip(Buf, 2); // warning level
    uint32_t Count = ReadBE(Buf, 2);
    for (uint32_t i = 0; i < Count && Buf.Len <= ReadLimit; ++i) {
        Skip(Buf, 2);
        SkipTLVValue(Buf);
    }
    if (ReadBE(Buf, 2) != 2) return {};
    Skip(Buf, 4);      // TLV length; identifier and version of the capabilities fragment
    SkipTLVValue(Buf); // the capabilities
    Skip(Buf, 2);      // identifier and version of the text fragment
    uint32_t FragmentLen = ReadBE(Buf, 2);
    Skip(Buf, 4); // character set and subset, counted in the fragment length
    if (FragmentLen <= 4) return {};
    return ReadText(Buf, static_cast<uint16_t>(FragmentLen - 4));
}

// --- Channel 2 ---

struct TAdvancedMsg {
    uint8_t Echo[EchoSize];
    uint16_t Sequence = 0;
    uint8_t MsgType = 0;
    std::string Text; // every type but file requests and plugin messages
    // File requests.
    std::string Description;
    std::string FileName;
    uint32_t FileSize = 0;
    // Plugin messages: the name, and the contacts text or the reason.
    std::string Plugin;
    std::string PluginText;
};

// Moves Buf to the extension block: TLV 5 of the message, holding a request
// of kind 0 (not a cancel or an accept) and, in it, TLV 0x2711. The search
// starts at the warning level and steps over it and the TLV count as if they
// were one more TLV.
bool FindExtensionBlock(TPacketBuf& Buf) {
    for (int Outer = 0; Outer < OuterSearchAttempts;) {
        if (ReadBE(Buf, 2) != 5) {
            SkipTLVValue(Buf);
            ++Outer;
            continue;
        }
        Skip(Buf, 2);
        if (ReadBE(Buf, 2) != 0) return false;
        Skip(Buf, 24); // message cookie and capability
        bool Found = false;
        for (int Inner = 0; Inner < InnerSearchAttempts && !Found; ++Inner) {
            Found = ReadBE(Buf, 2) == 0x2711;
            if (!Found) SkipTLVValue(Buf);
        }
        if (Found) {
            Skip(Buf, 2);
            return true;
        }
        ++Outer;
    }
    return false;
}

bool ReadAdvancedMsg(TPacketBuf& Buf, TAdvancedMsg& Msg) {
    if (!FindExtensionBlock(Buf)) return false;
    // Beyond the readable range the marker below reads as 0 anyway; stopping
    // here keeps the copy inside the data area.
    if (Buf.Len > ReadLimit) return false;
    std::memcpy(Msg.Echo, Buf.Data + Buf.Len, EchoSize);
    if (ReadBE(Buf, 1) != 0x1B) return false;
    Skip(Buf, 26);
    Msg.Sequence = static_cast<uint16_t>(ReadBE(Buf, 2));
    Skip(Buf, 16);
    Msg.MsgType = static_cast<uint8_t>(ReadBE(Buf, 1));
    Skip(Buf, 5); // flags, status, priority
    switch (Msg.MsgType) {
    case MsgFile:
        Msg.Description = ReadZText(Buf);
        Skip(Buf, 4);
        Msg.FileName = ReadZText(Buf);
        Msg.FileSize = ReadLE(Buf, 4);
        break;
    case MsgPlugin:
        ReadZText(Buf);
        Skip(Buf, 20);
        Msg.Plugin = ReadDWordText(Buf);
        if (Msg.Plugin == "Contacts" || Msg.Plugin == "Request For Contacts") {
            Skip(Buf, 19);
            Msg.PluginText = ReadDWordText(Buf);
        }
        break;
    default: Msg.Text = ReadZText(Buf);
    }
    return true;
}

// --- Channel 4 ---

// Moves Buf to the message block of a service message.
bool FindServiceBlock(TPacketBuf& Buf) {
    for (int Attempt = 0; Attempt < ServiceSearchAttempts; ++Attempt) {
        uint32_t First = ReadBE(Buf, 1);
        if (First == 5) {
            Skip(Buf, 40);
            return true;
        }
        uint32_t Second = ReadBE(Buf, 1);
        if (First == 0 && Second == 5) {
            Skip(Buf, 2);
            return true;
        }
        SkipTLVValue(Buf);
    }
    return false;
}

} // namespace

void TICQClient::ParseIncomingMsg(TPacketBuf& Packet, const TFLAPHead&, const TSNACHead&) {
    const uint32_t Cookie1 = ReadBE(Packet, 4);
    const uint32_t Cookie2 = ReadBE(Packet, 2);
    Skip(Packet, 2);
    const uint32_t Channel = ReadBE(Packet, 2);
    const std::string Sender = ReadByteText(Packet);

    // Plain texts and URLs of channels 2 and 4; Kind is the whole kind word
    // on channel 4, so flags in its high byte make it match nothing.
    auto Deliver = [&](uint32_t Kind, std::string Text) {
        if (Text.empty()) return;
        if (Kind == MsgPlain) {
            if (ConvertToPlaintext) Text = RTFToText(Text);
            Raise(OnMessageRecv, Text, Sender);
        } else if (Kind == MsgURL) {
            std::string Description, URL;
            SplitURL(Text, Description, URL);
            Raise(OnURLRecv, Description, URL, Sender);
        }
    };

    switch (Channel) {
    case 1: {
        std::string Text = ReadPlainMsg(Packet);
        if (!Text.empty()) Raise(OnMessageRecv, Text, Sender);
        return;
    }
    case 2: {
        TAdvancedMsg Msg;
        if (!ReadAdvancedMsg(Packet, Msg)) return;
        if (Msg.MsgType == MsgFile) {
            // The sender waits for a transfer, not for an acknowledgement.
            TFTRequestRec Rec;
            Rec.ViaServer = true;
            Rec.Cookie1 = Cookie1;
            Rec.Cookie2 = Cookie2;
            Rec.UIN = static_cast<uint32_t>(StrToNum(Sender));
            Rec.Description = Msg.Description;
            Rec.FileName = Msg.FileName;
            Rec.FileSize = Msg.FileSize;
            Rec.Sequence = Msg.Sequence;
            Raise(OnFTRequest, Rec);
            return;
        }
        if (Msg.Plugin == "Contacts") {
            auto List = std::make_unique<TStringList>();
            ParseContactsText(Msg.PluginText, *List);
            if (!Raise(OnContactListRecv, Sender, std::move(List))) return;
        } else if (Msg.Plugin == "Request For Contacts") {
            if (!Raise(OnContactListRequest, Sender, Msg.PluginText)) return;
        }
        bool Sent = SendBuilt("Message acknowledgement", [&](TPacketBuf& Buf, uint16_t& Seq) {
            BeginFLAP(Buf, 2, Seq);
            AppendSNACHeader(Buf, 0x0004, 0x000B, 0, 0);
            AppendBytes(Buf, Packet.Data + SNACHeadSize, 10); // cookie and channel
            AppendByteText(Buf, Sender);
            AppendBE(Buf, 3, 2);
            AppendBytes(Buf, Msg.Echo, EchoSize);
            AppendBE(Buf, 0, 4); // status and priority
            if (AsksForAwayMessage(Msg.MsgType)) {
                AppendZText(Buf, AutoAwayMessage);
            } else {
                AppendBE(Buf, 1, 1);
                AppendBE(Buf, 0, 4);
                AppendBE(Buf, 0, 2);
                AppendBE(Buf, 0xFFFFFF00, 4);
            }
            EndFLAP(Buf);
        });
        if (Sent) Deliver(Msg.MsgType, std::move(Msg.Text));
        return;
    }
    case 4: {
        if (!FindServiceBlock(Packet)) return;
        ReadLE(Packet, 4); // a UIN; the events name the sender of the head
        const uint32_t Kind = ReadLE(Packet, 2);
        std::string Text = ReadZText(Packet);
        if (Kind != MsgPlugin) {
            Deliver(Kind, std::move(Text));
            return;
        }
        Skip(Packet, 20);
        if (ReadDWordText(Packet) != "ICQSMS") return;
        Skip(Packet, 7);
        const std::string XML = ReadDWordText(Packet);
        Raise(OnSMSReply, XMLTagValue("source", XML), XMLTagValue("sender", XML),
              XMLTagValue("time", XML), UTF8ToAnsi(XMLTagValue("text", XML)));
        return;
    }
    default: return;
    }
}

void TICQClient::ParseMsgAck(TPacketBuf& Packet, const TFLAPHead&, const TSNACHead&) {
    Skip(Packet, 4);
    const uint16_t ID = static_cast<uint16_t>(ReadBE(Packet, 2));
    Skip(Packet, 4); // rest of the cookie, channel
    const std::string Sender = ReadByteText(Packet);
    Skip(Packet, 47); // reason and extension header
    const uint8_t MsgType = static_cast<uint8_t>(ReadBE(Packet, 1));
    Skip(Packet, 1);
    const uint8_t Status = static_cast<uint8_t>(ReadBE(Packet, 1));
    Skip(Packet, 3);

    switch (Status) {
    case 0:
    case 4:
    case 9:
    case 10:
    case 12:
    case 14: break;
    default: return;
    }
    if (AsksForAwayMessage(MsgType)) {
        Raise(OnAutoMsgResponse, Sender, ID, MsgType, ReadZText(Packet));
        return;
    }
    // An accepted message carries no text worth reading.
    std::string Text = Status != 0 ? ReadZText(Packet) : std::string();
    Raise(OnAdvancedMsgAck, Sender, ID, Status, Text);
}

} // namespace zorvel
