// SPDX-License-Identifier: MIT
// Incoming messages, SNAC(4,7), and what other clients send back for ours,
// SNAC(4,0x0B).
//
// The layouts are walked with fixed skips and short searches, the way other
// clients have always written them; everything is read through the packet
// buffer's bounded readers, and every search gives up after a few attempts.
// Those searches only land on the message when the sender's user information
// has the usual shape, so where the packet's own TLV layout says otherwise,
// the layout wins (LocateExtensionBlock, LocateServiceBlock).
#include <cstring>
#include <memory>
#include <string>

#include "zorvel/client/ICQClient.h"
#include "zorvel/client/ICQNet.h"
#include "zorvel/client/MessageText.h"
#include "zorvel/client/detail/ClientRaise.h"
#include "zorvel/client/detail/HandlerReads.h"
#include "zorvel/platform/Charset.h"
#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/WireText.h"

namespace zorvel {

using detail::SkipBytes;

namespace {

// The part of the extension block that an acknowledgement sends back: both
// headers up to and including the message type and flags.
constexpr size_t EchoSize = 47;
static_assert(ReadLimit + EchoSize <= PacketDataSize);

constexpr int OuterSearchAttempts = 6; // TLVs of the message, looking for 5
constexpr int InnerSearchAttempts = 6; // TLVs inside TLV 5, looking for 0x2711
constexpr int ServiceSearchAttempts = 5;

constexpr uint32_t TLVOfflineTime = 0x0016;

// Message types of the extension block.
constexpr uint8_t MsgPlain = 1;
constexpr uint8_t MsgFile = 3;
constexpr uint8_t MsgURL = 4;
constexpr uint8_t MsgPlugin = 0x1A;
// Types whose top three bits are all set ask for our away message.
constexpr uint8_t AutoMsgMask = 0xE0;

// Steps over the length and value of a TLV whose type has been read.
void SkipTLVValue(TPacketBuf& Buf) {
    SkipBytes(Buf, ReadBE(Buf, 2));
}

bool AsksForAwayMessage(uint8_t MsgType) {
    return (MsgType & AutoMsgMask) == AutoMsgMask;
}

// --- Channel 1 ---

// The text of a plain message, its character-set word and where its TLV 2
// starts; empty when that TLV is not where expected.
std::string ReadPlainMsg(TPacketBuf& Buf, uint16_t& Charset, uint32_t& TLV2At) {
    SkipBytes(Buf, 2); // warning level
    uint32_t Count = ReadBE(Buf, 2);
    for (uint32_t i = 0; i < Count && Buf.Len <= ReadLimit; ++i) {
        SkipBytes(Buf, 2);
        SkipTLVValue(Buf);
    }
    TLV2At = Buf.Len;
    if (ReadBE(Buf, 2) != 2) return {};
    SkipBytes(Buf, 4); // TLV length; identifier and version of the capabilities fragment
    SkipTLVValue(Buf); // the capabilities
    SkipBytes(Buf, 2); // identifier and version of the text fragment
    uint32_t FragmentLen = ReadBE(Buf, 2);
    // Character set and subset, counted in the fragment length.
    Charset = static_cast<uint16_t>(ReadBE(Buf, 2));
    SkipBytes(Buf, 2);
    if (FragmentLen <= 4) return {};
    return ReadText(Buf, static_cast<uint16_t>(FragmentLen - 4));
}

// --- Where the message lies by the packet's layout ---
//
// Positions in the packet, 0 for none: no TLV of a message ever starts at 0.
// Only TLVs that lie wholly within the received data count, so a packet
// whose layout does not hold together has no say.

uint32_t WordAt(const TPacketBuf& Buf, uint32_t Pos) {
    return uint32_t{Buf.Data[Pos]} << 8 | Buf.Data[Pos + 1];
}

// The position after the TLV at Pos, or 0 when it does not end by End.
uint32_t NextTLV(const TPacketBuf& Buf, uint32_t Pos, uint32_t End) {
    if (Pos + 4 > End) return 0;
    const uint32_t Next = Pos + 4 + WordAt(Buf, Pos + 2);
    return Next <= End ? Next : 0;
}

// The first TLV of Type from Pos on.
uint32_t FindTLV(const TPacketBuf& Buf, uint32_t Pos, uint32_t End, uint32_t Type) {
    for (uint32_t Next; (Next = NextTLV(Buf, Pos, End)) != 0; Pos = Next)
        if (WordAt(Buf, Pos) == Type) return Pos;
    return 0;
}

// The first TLV 5 of the message proper, From being just after the sender:
// the warning level and the counted TLVs of the sender's user information
// (which may hold a TLV 5 of its own) come first.
uint32_t FindMessageTLV5(const TPacketBuf& Buf, uint32_t From, uint32_t End) {
    if (From + 4 > End) return 0;
    const uint32_t Count = WordAt(Buf, From + 2);
    uint32_t Pos = From + 4;
    for (uint32_t i = 0; i < Count && Pos != 0; ++i) Pos = NextTLV(Buf, Pos, End);
    return Pos != 0 ? FindTLV(Buf, Pos, End, 5) : 0;
}

// --- Channel 2 ---

struct TAdvancedMsg {
    uint8_t Echo[EchoSize];
    uint16_t Sequence = 0;
    uint8_t MsgType = 0;
    std::string Text; // every type but file requests and plugin messages
    bool TextIsUtf8 = false; // a plain text followed by the UTF-8 capability
    // File requests.
    std::string Description;
    std::string FileName;
    uint32_t FileSize = 0;
    // Plugin messages: the name, and the contacts text or the reason.
    std::string Plugin;
    std::string PluginText;
};

// Where an extension block was found: the TLV 5 of the message, and the
// block inside its TLV 0x2711 (0 when the request is a cancel or an accept,
// or holds no block).
struct TExtensionAt {
    uint32_t TLV5 = 0;
    uint32_t Block = 0;
};

// The search other clients use. It starts at the warning level and steps
// over it and the TLV count as if they were one more TLV, so it reaches the
// message's TLV 5 only behind user information of the usual four TLVs.
TExtensionAt FindExtensionBlock(TPacketBuf& Buf) {
    for (int Outer = 0; Outer < OuterSearchAttempts;) {
        const uint32_t At = Buf.Len;
        if (ReadBE(Buf, 2) != 5) {
            SkipTLVValue(Buf);
            ++Outer;
            continue;
        }
        SkipBytes(Buf, 2);
        if (ReadBE(Buf, 2) != 0) return {At, 0};
        SkipBytes(Buf, 24); // message cookie and capability
        bool Found = false;
        for (int Inner = 0; Inner < InnerSearchAttempts && !Found; ++Inner) {
            Found = ReadBE(Buf, 2) == 0x2711;
            if (!Found) SkipTLVValue(Buf);
        }
        if (Found) {
            SkipBytes(Buf, 2);
            return {At, Buf.Len};
        }
        ++Outer;
    }
    return {};
}

// The extension block by the packet's layout; TLV5 stays 0 when the layout
// does not lead to one.
TExtensionAt LocateExtensionBlock(const TPacketBuf& Buf, uint32_t From, uint32_t End) {
    TExtensionAt At;
    At.TLV5 = FindMessageTLV5(Buf, From, End);
    if (At.TLV5 == 0) return At;
    const uint32_t ValueEnd = NextTLV(Buf, At.TLV5, End);
    const uint32_t Inner = At.TLV5 + 4 + 26; // kind, message cookie, capability
    if (WordAt(Buf, At.TLV5 + 4) != 0 || Inner > ValueEnd) return At;
    const uint32_t Extension = FindTLV(Buf, Inner, ValueEnd, 0x2711);
    if (Extension != 0) At.Block = Extension + 4;
    return At;
}

// Reads the message whose sender ends at Buf.Len, End being where the
// received data ends.
bool ReadAdvancedMsg(TPacketBuf& Buf, uint32_t End, TAdvancedMsg& Msg) {
    const uint32_t From = Buf.Len;
    TExtensionAt At = FindExtensionBlock(Buf);
    // Where the layout leads to a block, or to a TLV 5 other than the one the
    // search settled on (say one of the user information), the layout is
    // right; elsewhere the search's answer stands.
    const TExtensionAt Real = LocateExtensionBlock(Buf, From, End);
    if (Real.TLV5 != 0 && (Real.Block != 0 || Real.TLV5 != At.TLV5)) At = Real;
    if (At.Block == 0) return false;
    Buf.Len = static_cast<uint16_t>(At.Block);
    // Beyond the readable range the marker below reads as 0 anyway; stopping
    // here keeps the copy inside the data area.
    if (Buf.Len > ReadLimit) return false;
    std::memcpy(Msg.Echo, Buf.Data + Buf.Len, EchoSize);
    if (ReadBE(Buf, 1) != 0x1B) return false;
    SkipBytes(Buf, 26);
    Msg.Sequence = static_cast<uint16_t>(ReadBE(Buf, 2));
    SkipBytes(Buf, 16);
    Msg.MsgType = static_cast<uint8_t>(ReadBE(Buf, 1));
    SkipBytes(Buf, 5); // flags, status, priority
    switch (Msg.MsgType) {
    case MsgFile:
        Msg.Description = ReadZText(Buf);
        SkipBytes(Buf, 4);
        Msg.FileName = ReadZText(Buf);
        Msg.FileSize = ReadLE(Buf, 4);
        break;
    case MsgPlugin:
        ReadZText(Buf);
        SkipBytes(Buf, 20);
        Msg.Plugin = ReadDWordText(Buf);
        if (Msg.Plugin == "Contacts" || Msg.Plugin == "Request For Contacts") {
            SkipBytes(Buf, 19);
            Msg.PluginText = ReadDWordText(Buf);
        }
        break;
    default:
        Msg.Text = ReadZText(Buf);
        if (Msg.MsgType == MsgPlain) {
            SkipBytes(Buf, 8); // text and background colours
            Msg.TextIsUtf8 = ReadDWordText(Buf) == Utf8Capability;
        }
    }
    return true;
}

// --- Channel 4 ---

// The search other clients use for the message block of a service message;
// like the one of channel 2 it reaches the block behind user information of
// the usual shape only. Returns where the block starts, or 0.
uint32_t FindServiceBlock(TPacketBuf& Buf) {
    for (int Attempt = 0; Attempt < ServiceSearchAttempts; ++Attempt) {
        uint32_t First = ReadBE(Buf, 1);
        if (First == 5) {
            SkipBytes(Buf, 40);
            return Buf.Len;
        }
        uint32_t Second = ReadBE(Buf, 1);
        if (First == 0 && Second == 5) {
            SkipBytes(Buf, 2);
            return Buf.Len;
        }
        SkipTLVValue(Buf);
    }
    return 0;
}

// The message block by the packet's layout: the value of the message's TLV 5,
// when it holds at least the UIN, the kind and the text's length.
uint32_t LocateServiceBlock(const TPacketBuf& Buf, uint32_t From, uint32_t End) {
    const uint32_t TLV5 = FindMessageTLV5(Buf, From, End);
    if (TLV5 == 0 || WordAt(Buf, TLV5 + 2) < 8) return 0;
    return TLV5 + 4;
}

} // namespace

void TICQClient::ParseIncomingMsg(TPacketBuf& Packet, const TFLAPHead& Head, const TSNACHead&) {
    // Structure is looked for only where the readers reach.
    const uint32_t End = Head.DataLen < ReadLimit ? Head.DataLen : ReadLimit;
    const uint32_t Cookie1 = ReadBE(Packet, 4);
    const uint32_t Cookie2 = ReadBE(Packet, 2);
    SkipBytes(Packet, 2);
    const uint32_t Channel = ReadBE(Packet, 2);
    const std::string Sender = ReadByteText(Packet);

    // Plain texts and URLs of channels 2 and 4, still in their wire form;
    // Kind is the whole kind word on channel 4, so flags in its high byte
    // make it match nothing.
    auto Deliver = [&](uint32_t Kind, const std::string& Text, bool IsUtf8) {
        if (Text.empty()) return;
        if (Kind == MsgPlain) {
            std::string Msg = ReceivedText(Text, CodePage, IsUtf8);
            if (ConvertToPlaintext) Msg = SanitizeUtf8(RTFToText(Msg));
            Raise(OnMessageRecv, Msg, Sender);
        } else if (Kind == MsgURL) {
            // Split first: the separator 0xFE is a letter of some code pages.
            std::string Description, URL;
            SplitURL(Text, Description, URL);
            Raise(OnURLRecv, DecodeUnlabelled(Description, CodePage),
                  DecodeUnlabelled(URL, CodePage), Sender);
        }
    };

    switch (Channel) {
    case 1: {
        uint16_t Charset = CharsetAscii;
        uint32_t TLV2At = 0;
        const std::string Text = ReadPlainMsg(Packet, Charset, TLV2At);
        if (Text.empty()) return;
        std::string Msg = DecodeLabelled(Text, Charset, CodePage);
        if (IsHTMLText(Msg)) Msg = HTMLToText(Msg); // most texts are not: no copy
        // A TLV 0x16 (when it was sent) after the message: a message kept for
        // us while we were away, which servers hand over this way when the
        // information service's reply, which carries no label, cannot hold it.
        const uint32_t After = NextTLV(Packet, TLV2At, End);
        if (After != 0 && FindTLV(Packet, After, End, TLVOfflineTime) != 0) {
            if (ConvertToPlaintext) Msg = SanitizeUtf8(RTFToText(Msg));
            Raise(OnOfflineMsgRecv, Msg, Sender);
            return;
        }
        Raise(OnMessageRecv, Msg, Sender);
        return;
    }
    case 2: {
        TAdvancedMsg Msg;
        if (!ReadAdvancedMsg(Packet, End, Msg)) return;
        if (Msg.MsgType == MsgFile) {
            // The sender waits for a transfer, not for an acknowledgement.
            TFTRequestRec Rec;
            Rec.ViaServer = true;
            Rec.Cookie1 = Cookie1;
            Rec.Cookie2 = Cookie2;
            Rec.UIN = static_cast<uint32_t>(StrToNum(Sender));
            Rec.Description = DecodeUnlabelled(Msg.Description, CodePage);
            Rec.FileName = DecodeUnlabelled(Msg.FileName, CodePage);
            Rec.FileSize = Msg.FileSize;
            Rec.Sequence = Msg.Sequence;
            Raise(OnFTRequest, Rec);
            return;
        }
        if (Msg.Plugin == "Contacts") {
            auto List = std::make_unique<TStringList>();
            ParseContactsText(Msg.PluginText, *List, CodePage);
            if (!Raise(OnContactListRecv, Sender, std::move(List))) return;
        } else if (Msg.Plugin == "Request For Contacts") {
            if (!Raise(OnContactListRequest, Sender, ReceivedText(Msg.PluginText, CodePage)))
                return;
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
                AppendZText(Buf, EncodeUnlabelled(static_cast<const std::string&>(AutoAwayMessage), CodePage));
            } else {
                AppendBE(Buf, 1, 1);
                AppendBE(Buf, 0, 4);
                AppendBE(Buf, 0, 2);
                AppendBE(Buf, 0xFFFFFF00, 4);
            }
            EndFLAP(Buf);
        });
        if (Sent) Deliver(Msg.MsgType, Msg.Text, Msg.TextIsUtf8);
        return;
    }
    case 4: {
        const uint32_t From = Packet.Len;
        uint32_t Block = FindServiceBlock(Packet);
        // As on channel 2: where the layout leads to a block, it is right.
        const uint32_t Real = LocateServiceBlock(Packet, From, End);
        if (Real != 0) Block = Real;
        if (Block == 0) return;
        Packet.Len = static_cast<uint16_t>(Block);
        ReadLE(Packet, 4); // a UIN; the events name the sender of the head
        const uint32_t Kind = ReadLE(Packet, 2);
        const std::string Text = ReadZText(Packet);
        if (Kind != MsgPlugin) {
            Deliver(Kind, Text, false);
            return;
        }
        SkipBytes(Packet, 20);
        if (ReadDWordText(Packet) != "ICQSMS") return;
        SkipBytes(Packet, 7);
        const std::string XML = ReadDWordText(Packet);
        Raise(OnSMSReply, XMLTagValue("source", XML), XMLTagValue("sender", XML),
              XMLTagValue("time", XML), UTF8ToAnsi(XMLTagValue("text", XML)));
        return;
    }
    default: return;
    }
}

void TICQClient::ParseMsgAck(TPacketBuf& Packet, const TFLAPHead&, const TSNACHead&) {
    SkipBytes(Packet, 4);
    const uint16_t ID = static_cast<uint16_t>(ReadBE(Packet, 2));
    SkipBytes(Packet, 4); // rest of the cookie, channel
    const std::string Sender = ReadByteText(Packet);
    SkipBytes(Packet, 47); // reason and extension header
    const uint8_t MsgType = static_cast<uint8_t>(ReadBE(Packet, 1));
    SkipBytes(Packet, 1);
    const uint8_t Status = static_cast<uint8_t>(ReadBE(Packet, 1));
    SkipBytes(Packet, 3);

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
        Raise(OnAutoMsgResponse, Sender, ID, MsgType, ReceivedText(ReadZText(Packet), CodePage));
        return;
    }
    // An accepted message carries no text worth reading.
    std::string Text = Status != 0 ? ReceivedText(ReadZText(Packet), CodePage) : std::string();
    Raise(OnAdvancedMsgAck, Sender, ID, Status, Text);
}

} // namespace zorvel
