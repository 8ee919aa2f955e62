// SPDX-License-Identifier: MIT
#include "zorvel/protocol/RequestBuilders.h"

#include <algorithm>
#include <cstring>

#include "zorvel/protocol/Conversions.h"

namespace zorvel {

// Builds the packets the client sends to its server, from login and session set-up to status,
// messages and edits of the stored list. A builder opens a frame in the caller's buffer with
// BeginFLAP, mostly by way of BeginSNAC, appends its fields in wire order and closes with EndFLAP.
// The caller's sequence counter is passed by reference through all of them, so one connection has
// to keep using the same counter. A value whose length must stand before it is first put together
// in a buffer of its own. Input that does not fit sets Overflow while the frame is still closed,
// so the flag has to be read before sending.
static_assert(ClientIdText.size() == 51);

namespace {

// FLAP channels of the client/server connection.
constexpr uint8_t ChannelHello = 1;
constexpr uint8_t ChannelSNAC = 2;
constexpr uint8_t ChannelSignOff = 4;
constexpr uint8_t ChannelKeepAlive = 5;

// The longest text a 1-byte length can describe.
constexpr size_t ByteTextMax = 255;

// The constant texts, without a std::string copy each time.
void AppendViewTLV(TPacketBuf& Buf, uint16_t Type, std::string_view S) {
    // The length field of a TLV has 16 bits. Without this check the cast below would wrap, and a
    // text of 65537 bytes would be announced as 1 byte long.
    if (S.size() > 0xFFFF) {
        Buf.Overflow = true;
        return;
    }
    AppendTLVBytes(Buf, Type, static_cast<uint16_t>(S.size()), S.data());
}

// The client's identification, the same in both forms of the login request.
void AppendClientIdentity(TPacketBuf& Buf) {
    // Appends to a frame the caller has already opened and does not close it: the MD5 form still
    // adds a TLV after these.
    AppendViewTLV(Buf, 0x0003, ClientIdText);
    AppendTLVNum(Buf, 0x0016, 2, ClientIdNumber);
    AppendTLVNum(Buf, 0x0017, 2, ClientMajor);
    AppendTLVNum(Buf, 0x0018, 2, ClientMinor);
    AppendTLVNum(Buf, 0x0019, 2, ClientLesser);
    AppendTLVNum(Buf, 0x001A, 2, ClientBuild);
    AppendTLVNum(Buf, 0x0014, 4, ClientDistribution);
    AppendViewTLV(Buf, 0x000F, ClientLanguage);
    AppendViewTLV(Buf, 0x000E, ClientCountry);
}

// A nested block as the value of a TLV. A block that overflowed its own
// buffer is incomplete, so the packet around it is too.
void AppendBlockTLV(TPacketBuf& Buf, uint16_t Type, const TPacketBuf& Block) {
    // The TLV is left out altogether, and the callers go on to EndFLAP, so the flag on Buf is the
    // only sign that something is missing.
    if (Block.Overflow) {
        Buf.Overflow = true;
        return;
    }
    AppendTLVBytes(Buf, Type, Block.Len, Block.Data);
}

// The SNAC flags are 0 in every packet opened here. RequestID stays 0 unless a caller needs a
// number to tell the reply by.
void BeginSNAC(TPacketBuf& Buf, uint16_t Family, uint16_t SubType, uint16_t& Seq,
               uint32_t RequestID = 0) {
    BeginFLAP(Buf, ChannelSNAC, Seq);
    AppendSNACHeader(Buf, Family, SubType, 0, RequestID);
}

void BuildEmpty(TPacketBuf& Buf, uint8_t Channel, uint16_t& Seq) {
    BeginFLAP(Buf, Channel, Seq);
    EndFLAP(Buf);
}

// For requests that family and subtype state completely; the request ID is 0.
void BuildHeaderOnly(TPacketBuf& Buf, uint16_t Family, uint16_t SubType, uint16_t& Seq) {
    BeginSNAC(Buf, Family, SubType, Seq);
    EndFLAP(Buf);
}

// The families the client speaks, in SNAC(1,SubType): with the tool
// versions in the client-ready packet, without them in the version request.
void BuildFamilyList(TPacketBuf& Buf, uint16_t SubType, bool WithTools, uint16_t& Seq) {
    BeginSNAC(Buf, 0x0001, SubType, Seq);
    for (const TFamilyEntry& e : FamilyTable) {
        AppendBE(Buf, e.Family, 2);
        AppendBE(Buf, e.Version, 2);
        // An entry takes 4 bytes in the version request and 8 in client-ready. Both walk the same
        // table, so a family added there appears in both packets.
        if (!WithTools) continue;
        AppendBE(Buf, e.ToolId, 2);
        AppendBE(Buf, e.ToolVersion, 2);
    }
    EndFLAP(Buf);
}

int BuildPrivacyList(TPacketBuf& Buf, uint16_t SubType, const TStrings& List, uint16_t& Seq,
                     int First) {
    BeginSNAC(Buf, 0x0009, SubType, Seq);
    // A First below 0 counts as 0 and one past the end as the end, so List is not indexed out of
    // range; at the end the packet simply carries no lines.
    int i = std::clamp(First, 0, List.Count());
    // A line too long for its length byte is given up only when it comes first; further on it just
    // ends the packet, so the lines before it still go out. Returning i + 1 steps over it: the
    // loop below would break at once and return the same index again, and a caller that repeats
    // would never finish.
    if (i < List.Count() && List[i].size() > ByteTextMax) {
        Buf.Overflow = true;
        EndFLAP(Buf);
        return i + 1;
    }
    for (; i < List.Count(); ++i) {
        const std::string& line = List[i];
        // Checked before appending: a line that waits for the next packet
        // is no overflow of this one.
        if (line.size() > ByteTextMax || 1 + line.size() > PacketDataSize - Buf.Len) break;
        AppendByteText(Buf, line);
    }
    EndFLAP(Buf);
    return i;
}

} // namespace

// --- Connection set-up --------------------------------------------------------

void BuildHello(TPacketBuf& Buf, uint16_t& Seq) {
    BeginFLAP(Buf, ChannelHello, Seq);
    AppendBE(Buf, 1, 4);
    EndFLAP(Buf);
}

// The login without a challenge: it travels on the hello channel with no SNAC header, and the TLVs
// follow the 4-byte 1 directly.
void BuildLoginRequest(TPacketBuf& Buf, uint32_t UIN, const std::string& Password, uint16_t& Seq) {
    BeginFLAP(Buf, ChannelHello, Seq);
    AppendBE(Buf, 1, 4);
    AppendTLVText(Buf, 0x0001, NumToStr(UIN));
    // A password longer than the table cannot be hidden in full, so its TLV is left out and the
    // packet is marked as overflowed.
    if (Password.size() > sizeof PasswordTable) {
        Buf.Overflow = true;
    } else {
        // HidePassword works in place, so it is given a copy and the caller's password stays as it
        // was.
        std::string hidden = Password;
        HidePassword(hidden);
        AppendTLVText(Buf, 0x0002, hidden);
        std::fill(hidden.begin(), hidden.end(), '\0');
    }
    AppendClientIdentity(Buf);
    EndFLAP(Buf);
}

// First step of the MD5 login. The hash that BuildMD5LoginRequest sends depends on the server's
// answer to this, so the two cannot be sent back to back.
void BuildChallengeRequest(TPacketBuf& Buf, uint32_t UIN, uint16_t& Seq) {
    BeginFLAP(Buf, ChannelSNAC, Seq);
    AppendSNACHeader(Buf, 0x0017, 0x0006, 0, 0);
    AppendTLVText(Buf, 0x0001, NumToStr(UIN));
    AppendTLVBytes(Buf, 0x004B, 0, nullptr);
    AppendTLVBytes(Buf, 0x005A, 0, nullptr);
    EndFLAP(Buf);
}

// Taking the hash as a reference to an array fixes its size at compile time. With a plain pointer,
// sizeof Hash below would give the size of the pointer, not 16.
void BuildMD5LoginRequest(TPacketBuf& Buf, uint32_t UIN, const uint8_t (&Hash)[16],
                          uint16_t& Seq) {
    BeginFLAP(Buf, ChannelSNAC, Seq);
    AppendSNACHeader(Buf, 0x0017, 0x0002, 0, 0);
    AppendTLVText(Buf, 0x0001, NumToStr(UIN));
    AppendTLVBytes(Buf, 0x0025, sizeof Hash, Hash);
    AppendTLVBytes(Buf, 0x004C, 0, nullptr);
    AppendClientIdentity(Buf);
    const uint8_t one = 1;
    AppendTLVBytes(Buf, 0x004A, 1, &one);
    EndFLAP(Buf);
}

// Here Cookie alone identifies the user: neither the UIN nor the client's identification is sent
// along.
void BuildCookieHello(TPacketBuf& Buf, const std::string& Cookie, uint16_t& Seq) {
    BeginFLAP(Buf, ChannelHello, Seq);
    AppendBE(Buf, 1, 4);
    AppendTLVText(Buf, 0x0006, Cookie);
    EndFLAP(Buf);
}

// Unlike BuildHello, this leaves out even the 4-byte 1: the frame has no content.
void BuildEmptyHello(TPacketBuf& Buf, uint16_t& Seq) {
    BuildEmpty(Buf, ChannelHello, Seq);
}

void BuildSignOff(TPacketBuf& Buf, uint16_t& Seq) {
    BuildEmpty(Buf, ChannelSignOff, Seq);
}

void BuildKeepAlive(TPacketBuf& Buf, uint16_t& Seq) {
    BuildEmpty(Buf, ChannelKeepAlive, Seq);
}

// --- Main server set-up -------------------------------------------------------

void BuildFamilyVersions(TPacketBuf& Buf, uint16_t& Seq) {
    BuildFamilyList(Buf, 0x0017, false, Seq);
}

void BuildRateInfoRequest(TPacketBuf& Buf, uint16_t& Seq) {
    BuildHeaderOnly(Buf, 0x0001, 0x0006, Seq);
}

void BuildRateAck(TPacketBuf& Buf, uint16_t& Seq) {
    BeginSNAC(Buf, 0x0001, 0x0008, Seq);
    // The classes are fixed at 1 to 5, ten bytes in all, and are not taken from any reply of the
    // server.
    for (uint32_t rateClass = 1; rateClass <= 5; ++rateClass) AppendBE(Buf, rateClass, 2);
    EndFLAP(Buf);
}

// The fields carry no tags and are told apart by position alone, so their order and widths, 16
// bytes together, must stay as they are.
void BuildSetICBMParams(TPacketBuf& Buf, uint16_t& Seq) {
    BeginSNAC(Buf, 0x0004, 0x0002, Seq);
    AppendBE(Buf, 0, 4);    // message channel
    AppendBE(Buf, 3, 2);    // message flags
    AppendBE(Buf, 8000, 2); // largest message
    AppendBE(Buf, 999, 2);  // largest sender warning level
    AppendBE(Buf, 999, 2);  // largest receiver warning level
    AppendBE(Buf, 0, 4);    // smallest interval between messages
    EndFLAP(Buf);
}

void BuildSelfInfoRequest(TPacketBuf& Buf, uint16_t& Seq) {
    BuildHeaderOnly(Buf, 0x0001, 0x000E, Seq);
}

void BuildLocationRightsRequest(TPacketBuf& Buf, uint16_t& Seq) {
    BuildHeaderOnly(Buf, 0x0002, 0x0002, Seq);
}

void BuildBuddyRightsRequest(TPacketBuf& Buf, uint16_t& Seq) {
    BuildHeaderOnly(Buf, 0x0003, 0x0002, Seq);
}

void BuildICBMParamsRequest(TPacketBuf& Buf, uint16_t& Seq) {
    BuildHeaderOnly(Buf, 0x0004, 0x0004, Seq);
}

void BuildPrivacyRightsRequest(TPacketBuf& Buf, uint16_t& Seq) {
    BuildHeaderOnly(Buf, 0x0009, 0x0002, Seq);
}

void BuildSetCapabilities(TPacketBuf& Buf, uint16_t& Seq) {
    BeginSNAC(Buf, 0x0002, 0x0004, Seq);
    // All capabilities go as the value of a single TLV. Its length comes from the array itself, so
    // a longer block needs no change here.
    AppendTLVBytes(Buf, 0x0005, sizeof CapabilityBlock, CapabilityBlock);
    EndFLAP(Buf);
}

void BuildClientReady(TPacketBuf& Buf, uint16_t& Seq) {
    BuildFamilyList(Buf, 0x0002, true, Seq);
}

void BuildAddContact(TPacketBuf& Buf, const std::string& UINText, uint16_t& Seq) {
    BeginSNAC(Buf, 0x0003, 0x0004, Seq);
    // The length of the text is sent in one byte, so 256 characters or more cannot be described
    // and nothing is appended for them.
    if (UINText.size() > ByteTextMax) {
        Buf.Overflow = true;
    } else {
        AppendByteText(Buf, UINText);
    }
    EndFLAP(Buf);
}

// The result is the First of the next call, as explained at BuildPrivacyList; a caller that
// ignores it loses the rest of a long list.
int BuildVisibleList(TPacketBuf& Buf, const TStrings& List, uint16_t& Seq, int First) {
    return BuildPrivacyList(Buf, 0x0005, List, Seq, First);
}

int BuildInvisibleList(TPacketBuf& Buf, const TStrings& List, uint16_t& Seq, int First) {
    return BuildPrivacyList(Buf, 0x0007, List, Seq, First);
}

void BuildSetStatus(TPacketBuf& Buf, uint32_t Status, uint32_t IP, uint16_t Port,
                    TProxyType ProxyType, uint32_t DCCookie, uint16_t& Seq) {
    // The direct-connection block has fixed fields of 37 bytes in all: 4 + 4 + 1 + 2 + 4 + 4 + 4,
    // then three empty 4-byte stamps and 2 zero bytes.
    TPacketBuf dc;
    ClearBuf(dc);
    // Copied as it lies in memory. AppendBE would turn the address round on a little-endian
    // machine.
    AppendBytes(dc, &IP, 4); // already in network order
    AppendBE(dc, Port, 4);
    AppendBE(dc, ProxyType == P_NONE ? 4 : 2, 1); // connection type
    // The same number as PeerVersion, which BuildPeerInit announces to the peer itself; the two
    // have to change together.
    AppendBE(dc, 8, 2);                           // peer protocol version
    AppendBE(dc, DCCookie, 4);
    AppendBE(dc, 0x00000050, 4); // web front port
    AppendBE(dc, 0x00000003, 4); // client features
    for (int stamp = 0; stamp < 3; ++stamp) AppendBE(dc, 0, 4);
    AppendBE(dc, 0, 2);

    BeginSNAC(Buf, 0x0001, 0x001E, Seq);
    AppendTLVNum(Buf, 0x0006, 4, Status);
    AppendTLVNum(Buf, 0x0008, 2, 0);
    AppendBlockTLV(Buf, 0x000C, dc);
    EndFLAP(Buf);
}

// Wraps a little-endian request in a big-endian SNAC, which is why the block uses AppendLE and the
// frame around it does not.
void BuildMetaRequest(TPacketBuf& Buf, uint32_t UIN, uint16_t Command, uint16_t& MetaSeq,
                      const void* Data, size_t DataLen, uint16_t& Seq) {
    TPacketBuf block;
    ClearBuf(block);
    block.Len = 2; // the length of the rest, once known
    AppendLE(block, UIN, 4);
    AppendLE(block, Command, 2);
    AppendLE(block, MetaSeq, 2);
    AppendBytes(block, Data, DataLen);
    // The length does not count its own two bytes. A user info request has 2 + 4 + 2 + 2 + 6 = 16
    // bytes, so 14 is written; with no data it is 10 and 8.
    const uint16_t total = block.Len;
    // AppendLE writes at Len, so Len goes back to 0 to fill the gap left at the front and is then
    // restored. Without restoring it the block would end after two bytes.
    block.Len = 0;
    AppendLE(block, static_cast<uint32_t>(total - 2), 2);
    block.Len = total;

    // MetaSeq still has the value written into the block, so the request numbered 2 is the one
    // with the special ID; counting up earlier would shift that.
    BeginSNAC(Buf, 0x0015, 0x0002, Seq, MetaSeq == 2 ? 0x00010002 : 0);
    AppendBlockTLV(Buf, 0x0001, block);
    EndFLAP(Buf);
    // Counts up even when the packet overflowed, and goes from 65535 back to 0.
    MetaSeq = static_cast<uint16_t>(MetaSeq + 1);
}

void BuildDeleteOfflineMsgs(TPacketBuf& Buf, uint32_t UIN, uint16_t& MetaSeq, uint16_t& Seq) {
    BuildMetaRequest(Buf, UIN, MetaDeleteOfflineMsgs, MetaSeq, nullptr, 0, Seq);
}

void BuildUserInfoRequest(TPacketBuf& Buf, uint32_t UIN, uint16_t Subcommand, uint32_t Target,
                          uint16_t& MetaSeq, uint16_t& Seq) {
    uint8_t data[6];
    // Shifting gives little-endian bytes on any machine: a Subcommand of 0x1234 becomes 34 12, and
    // Target follows in the same way from data[2].
    for (int i = 0; i < 2; ++i) data[i] = static_cast<uint8_t>(Subcommand >> (8 * i));
    for (int i = 0; i < 4; ++i) data[2 + i] = static_cast<uint8_t>(Target >> (8 * i));
    BuildMetaRequest(Buf, UIN, MetaDirectoryRequest, MetaSeq, data, sizeof data, Seq);
}

void BuildServerListRequest(TPacketBuf& Buf, uint16_t& Seq) {
    // BuildHeaderOnly would not do here, as it sends request ID 0.
    BeginSNAC(Buf, 0x0013, 0x0004, Seq, 0x00010004);
    EndFLAP(Buf);
}

void BuildSendMessage(TPacketBuf& Buf, uint32_t Cookie1, uint32_t Cookie2, uint32_t UIN,
                      const std::string& Msg, uint16_t& Seq, uint32_t RequestID, bool AskAck) {
    // Passing a TWireText selects the overload below, which does the work; the bytes of Msg are
    // sent unchanged, marked as ASCII.
    BuildSendMessage(Buf, Cookie1, Cookie2, UIN, TWireText{Msg, CharsetAscii}, Seq, RequestID, AskAck);
}

void BuildSendMessage(TPacketBuf& Buf, uint32_t Cookie1, uint32_t Cookie2, uint32_t UIN,
                      const TWireText& Text, uint16_t& Seq, uint32_t RequestID, bool AskAck) {
    const std::string& Msg = Text.Bytes;
    TPacketBuf block;
    ClearBuf(block);
    AppendTLVNum(block, 0x0501, 1, 0x01);
    // The length written below also counts the 4 bytes of character set and subset, so 65531 bytes
    // is the most that 16 bits can describe. The flag is set on the block, and AppendBlockTLV
    // carries it over to Buf.
    if (Msg.size() > 0xFFFF - 4) {
        block.Overflow = true;
    } else {
        AppendBE(block, 0x0101, 2);
        // For the text "hi" this is 6: two bytes each for character set and subset, then two of
        // text.
        AppendBE(block, static_cast<uint32_t>(4 + Msg.size()), 2);
        AppendBE(block, Text.Charset, 2);
        AppendBE(block, 0, 2); // character subset
        AppendText(block, Msg);
    }

    BeginSNAC(Buf, 0x0004, 0x0006, Seq, RequestID);
    // The two halves form the 8-byte cookie that identifies this message.
    AppendBE(Buf, Cookie1, 4);
    AppendBE(Buf, Cookie2, 4);
    AppendBE(Buf, 1, 2); // message channel
    AppendUINText(Buf, UIN);
    AppendBlockTLV(Buf, 0x0002, block);
    // An empty TLV works as a switch: being there at all is the request for an acknowledgement.
    if (AskAck) AppendTLVBytes(Buf, 0x0003, 0, nullptr);
    AppendTLVBytes(Buf, 0x0006, 0, nullptr);
    EndFLAP(Buf);
}

void BuildAuthResponse(TPacketBuf& Buf, uint32_t UIN, uint8_t Granted, const std::string& Reason,
                       uint16_t& Seq) {
    // Only the value 1 drops the reason, and its length is then still sent, as 0. Any other value
    // of Granted sends Reason along.
    const std::string_view reason = Granted == 1 ? std::string_view{} : std::string_view{Reason};
    BeginSNAC(Buf, 0x0013, 0x001A, Seq);
    AppendUINText(Buf, UIN);
    AppendBE(Buf, Granted, 1);
    if (reason.size() > 0xFFFF) {
        Buf.Overflow = true;
    } else {
        AppendBE(Buf, static_cast<uint32_t>(reason.size()), 2);
        AppendBytes(Buf, reason.data(), reason.size());
    }
    AppendBE(Buf, 0, 2);
    EndFLAP(Buf);
}

// --- Editing the stored list ---------------------------------------------------

namespace {

// The size is checked before anything is written, so a text that is too long leaves no half field
// behind. An empty one is sent as two zero bytes.
void AppendWordBytes(TPacketBuf& Buf, std::string_view Bytes) {
    if (Bytes.size() > 0xFFFF) {
        Buf.Overflow = true;
        return;
    }
    AppendBE(Buf, static_cast<uint32_t>(Bytes.size()), 2);
    AppendBytes(Buf, Bytes.data(), Bytes.size());
}

// Writes into a string, which has no Overflow flag, so a value above 65535 bytes is cut. Head and
// copy both use len and so agree. Type 0x1234 with the value "ab" gives 12 34 00 02 61 62.
void PutTLV(std::string& Out, uint16_t Type, std::string_view Value) {
    const auto len = static_cast<uint16_t>(std::min<size_t>(Value.size(), 0xFFFF));
    const char head[4] = {static_cast<char>(Type >> 8), static_cast<char>(Type & 0xFF),
                          static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
    Out.append(head, 4);
    Out.append(Value.substr(0, len));
}

// Adding, updating and deleting differ only in SubType, so a delete carries the whole item too,
// name and TLVs included.
void BuildListItem(TPacketBuf& Buf, uint16_t SubType, const TListItem& Item, uint16_t& Seq,
                   uint32_t RequestID) {
    BeginSNAC(Buf, 0x0013, SubType, Seq, RequestID);
    AppendWordBytes(Buf, Item.Name);
    AppendBE(Buf, Item.GroupID, 2);
    AppendBE(Buf, Item.ItemID, 2);
    AppendBE(Buf, Item.ItemType, 2);
    AppendWordBytes(Buf, Item.TLVs);
    EndFLAP(Buf);
}

} // namespace

// Other is appended as it is, without a look inside. If it still holds a nick or an awaiting mark,
// the item ends up with two, so WithoutTLV has to take them out first.
std::string ContactItemTLVs(const std::string& Nick, bool AwaitingAuth, const std::string& Other) {
    std::string out;
    if (!Nick.empty()) PutTLV(out, ListTLVNick, Nick);
    // The mark has no value: its presence means that authorization is awaited, and leaving it out
    // means that it is not.
    if (AwaitingAuth) PutTLV(out, ListTLVAwaitingAuth, {});
    return out + Other;
}

std::string GroupItemTLVs(const std::vector<uint16_t>& Members, const std::string& Other) {
    std::string ids;
    for (uint16_t id : Members) {
        // High byte first, whatever the machine: the members 1 and 258 become 00 01 01 02.
        ids.push_back(static_cast<char>(id >> 8));
        ids.push_back(static_cast<char>(id & 0xFF));
    }
    std::string out;
    // Written even for a group without members, with length 0, whereas an empty nick gets no TLV
    // at all.
    PutTLV(out, ListTLVMembers, ids);
    return out + Other;
}

// Copies every TLV except those of the given type, all of them and not just the first. Without
// type 1, the block 00 01 00 01 41 00 02 00 00 becomes 00 02 00 00: the first five bytes are
// stepped over, the last four copied.
std::string WithoutTLV(const std::string& Block, uint16_t Type) {
    std::string out;
    size_t at = 0;
    // The step at the end of the loop never takes at past the end of Block, so this subtraction
    // cannot wrap below zero.
    while (Block.size() - at >= 4) {
        // char may be signed; without the cast a byte from 0x80 up would turn negative and spoil
        // type and length.
        const auto byte = [&](size_t i) { return static_cast<uint8_t>(Block[at + i]); };
        const uint16_t type = static_cast<uint16_t>(byte(0) << 8 | byte(1));
        const size_t len = static_cast<size_t>(byte(2) << 8 | byte(3));
        // A TLV that claims more bytes than are left ends the walk, and it is dropped along with
        // anything after it.
        if (Block.size() - at - 4 < len) break;
        if (type != Type) out.append(Block, at, 4 + len);
        at += 4 + len;
    }
    return out;
}

// Opens a group of edits: the add, update and delete packets follow, then BuildListEditEnd closes
// it.
void BuildListEditBegin(TPacketBuf& Buf, uint16_t& Seq) {
    BuildHeaderOnly(Buf, 0x0013, 0x0011, Seq);
}

void BuildListEditEnd(TPacketBuf& Buf, uint16_t& Seq) {
    BuildHeaderOnly(Buf, 0x0013, 0x0012, Seq);
}

void BuildAddListItem(TPacketBuf& Buf, const TListItem& Item, uint16_t& Seq, uint32_t RequestID) {
    BuildListItem(Buf, 0x0008, Item, Seq, RequestID);
}

void BuildUpdateListItem(TPacketBuf& Buf, const TListItem& Item, uint16_t& Seq,
                         uint32_t RequestID) {
    BuildListItem(Buf, 0x0009, Item, Seq, RequestID);
}

void BuildDeleteListItem(TPacketBuf& Buf, const TListItem& Item, uint16_t& Seq,
                         uint32_t RequestID) {
    BuildListItem(Buf, 0x000A, Item, Seq, RequestID);
}

void BuildAuthRequest(TPacketBuf& Buf, uint32_t UIN, const std::string& Reason, uint16_t& Seq) {
    BeginSNAC(Buf, 0x0013, 0x0018, Seq);
    AppendUINText(Buf, UIN);
    AppendWordBytes(Buf, Reason);
    // Two zero bytes end the packet here as in BuildAuthResponse, but a request has no Granted
    // byte before the reason.
    AppendBE(Buf, 0, 2);
    EndFLAP(Buf);
}

void BuildNewUINRequest(TPacketBuf& Buf, const std::string& Password, uint16_t& Seq) {
    static constexpr uint8_t Head[24] = {0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x03, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x9E, 0x27, 0x00, 0x00, 0x9E, 0x27, 0x00, 0x00};
    static constexpr uint8_t Zeros[16] = {};
    static constexpr uint8_t Tail[8] = {0x9E, 0x27, 0x00, 0x00, 0x00, 0x00, 0x03, 0x02};
    // The password stands between 40 fixed bytes and 8 more and varies in length, so the whole is
    // put together here before its TLV can state a size.
    TPacketBuf block;
    ClearBuf(block);
    AppendBytes(block, Head, sizeof Head);
    AppendBytes(block, Zeros, sizeof Zeros);
    AppendZText(block, Password);
    AppendBytes(block, Tail, sizeof Tail);

    BeginSNAC(Buf, 0x0017, 0x0004, Seq);
    AppendBlockTLV(Buf, 0x0001, block);
    EndFLAP(Buf);
}

} // namespace zorvel
