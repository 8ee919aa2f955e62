// SPDX-License-Identifier: MIT
/// @file
/// The builders of every packet the client sends to the login, main and
/// registration servers: each fills a TPacketBuf with one complete FLAP packet.
///
/// Every builder starts with BeginFLAP, so it clears the buffer and takes one
/// number from Seq (the connection's FLAP counter, always the last of the
/// arguments that the protocol defines; 65535 wraps to 0) even when the packet
/// is then refused. A builder never writes past the data area and never sends.
/// When anything of the packet did not fit, Buf.Overflow is left set and the
/// packet must not be sent: its bytes are incomplete. The client turns that
/// into an error (a message text that is too long is refused, not cut).
///
/// The list builders are the exception for long input: a privacy list that does
/// not fit one packet is carried in several, one SNAC each (see below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/platform/Classes.h"
#include "zorvel/platform/Export.h"
#include "zorvel/protocol/PacketBuf.h"
#include "zorvel/protocol/Types.h"
#include "zorvel/protocol/WireText.h"

namespace zorvel {

// --- What the client says about itself ----------------------------------------

/// The identification the login request carries; servers of the time checked
/// these against the real client of that release.
inline constexpr std::string_view ClientIdText =
    "ICQ Inc. - Product of ICQ (TM).2001b.5.15.1.3634.85";
inline constexpr uint16_t ClientIdNumber = 0x010A;         ///< TLV 0x16
inline constexpr uint16_t ClientMajor = 5;                 ///< TLV 0x17
inline constexpr uint16_t ClientMinor = 15;                ///< TLV 0x18
inline constexpr uint16_t ClientLesser = 1;                ///< TLV 0x19
inline constexpr uint16_t ClientBuild = 0x0E32;            ///< TLV 0x1A
inline constexpr uint32_t ClientDistribution = 0x00000055; ///< TLV 0x14
inline constexpr std::string_view ClientLanguage = "en";   ///< TLV 0x0F
inline constexpr std::string_view ClientCountry = "us";    ///< TLV 0x0E

/// The four capabilities announced after login, 16 bytes each.
inline constexpr uint8_t CapabilityBlock[64] = {
    0x09, 0x46, 0x13, 0x49, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00,
    0x97, 0xB1, 0x27, 0x51, 0x24, 0x3C, 0x43, 0x34, 0xAD, 0x22, 0xD6, 0xAB, 0xF7, 0x3F, 0x14, 0x92,
    0x2E, 0x7A, 0x64, 0x75, 0xFA, 0xDF, 0x4D, 0xC8, 0x88, 0x6F, 0xEA, 0x35, 0x95, 0xFD, 0xB6, 0xDF,
    0x09, 0x46, 0x13, 0x44, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};

/// One SNAC family the client uses, with the versions it speaks. The family
/// versions request sends the first two fields, the client-ready packet all four.
struct TFamilyEntry {
    uint16_t Family;      ///< the SNAC family
    uint16_t Version;     ///< the version of it the client speaks
    uint16_t ToolId;      ///< the tool id of the client-ready packet
    uint16_t ToolVersion; ///< the tool version of the client-ready packet
};

/// The families of the family versions request and the client-ready packet, in their order.
inline constexpr TFamilyEntry FamilyTable[10] = {
    {0x0001, 3, 0x0110, 0x047B}, {0x0013, 2, 0x0110, 0x047B}, {0x0002, 1, 0x0101, 0x047B},
    {0x0003, 1, 0x0110, 0x047B}, {0x0015, 1, 0x0110, 0x047B}, {0x0004, 1, 0x0110, 0x047B},
    {0x0006, 1, 0x0110, 0x047B}, {0x0009, 1, 0x0110, 0x047B}, {0x000A, 1, 0x0110, 0x047B},
    {0x000B, 1, 0x0110, 0x047B}};

/// Information-service commands (BuildMetaRequest).
inline constexpr uint16_t MetaOfflineMsgsRequest = 0x003C; ///< asks for the offline messages
inline constexpr uint16_t MetaDeleteOfflineMsgs = 0x003E;  ///< deletes them once read
/// A directory request; its data starts with one of the subcommands below.
inline constexpr uint16_t MetaDirectoryRequest = 0x07D0;
/// Everything the directory holds on a UIN: replies 200 to 250, all with the
/// request's sequence.
inline constexpr uint16_t DirRequestFullInfo = 0x04B2;
/// Nickname, names, e-mail and the authorization flag: reply 260.
inline constexpr uint16_t DirRequestShortInfo = 0x04BA;

// --- Connection set-up (channels 1, 4 and 5) -----------------------------------

/// 00 00 00 01: the answer to the registration server's hello.
ZORVEL_API void BuildHello(TPacketBuf& Buf, uint16_t& Seq);
/// The answer to the login server's hello. The password is hidden on a copy;
/// one longer than the 16 bytes the protocol can hide is refused (Overflow),
/// so no byte of it ever goes out in the clear.
ZORVEL_API void BuildLoginRequest(TPacketBuf& Buf, uint32_t UIN, const std::string& Password, uint16_t& Seq);
/// The challenge login, after BuildHello: SNAC(0x17,6) asks the login server
/// for a key (TLV 1 the UIN as text, then the empty TLVs 0x4B and 0x5A).
ZORVEL_API void BuildChallengeRequest(TPacketBuf& Buf, uint32_t UIN, uint16_t& Seq);
/// SNAC(0x17,2), the answer to the key: TLV 1 the UIN, TLV 0x25 Hash (see
/// ChallengeHash), an empty TLV 0x4C saying that the password's MD5 went into
/// it, the identification of BuildLoginRequest and TLV 0x4A with byte 1.
/// Nothing of the password itself is in it.
ZORVEL_API void BuildMD5LoginRequest(TPacketBuf& Buf, uint32_t UIN, const uint8_t (&Hash)[16],
                          uint16_t& Seq);
/// Presents the login server's cookie, bytes as received, to the main server.
ZORVEL_API void BuildCookieHello(TPacketBuf& Buf, const std::string& Cookie, uint16_t& Seq);
/// A channel-1 packet with no data.
ZORVEL_API void BuildEmptyHello(TPacketBuf& Buf, uint16_t& Seq);
/// A channel-4 packet with no data: the goodbye to the login server before
/// moving on to the main server.
ZORVEL_API void BuildSignOff(TPacketBuf& Buf, uint16_t& Seq);
/// A channel-5 packet with no data.
ZORVEL_API void BuildKeepAlive(TPacketBuf& Buf, uint16_t& Seq);

// --- Main server set-up (channel 2) ----------------------------------------------

/// SNAC(1,0x17): the family and version of every FamilyTable entry.
ZORVEL_API void BuildFamilyVersions(TPacketBuf& Buf, uint16_t& Seq);
/// SNAC(1,6): asks for the rate classes.
ZORVEL_API void BuildRateInfoRequest(TPacketBuf& Buf, uint16_t& Seq);
/// SNAC(1,8): accepts rate classes 1 to 5.
ZORVEL_API void BuildRateAck(TPacketBuf& Buf, uint16_t& Seq);
/// SNAC(4,2): the message parameters (channel 0, flags 3, messages up to
/// 8000 bytes, warning levels up to 999, no interval).
ZORVEL_API void BuildSetICBMParams(TPacketBuf& Buf, uint16_t& Seq);
/// SNAC(1,0x0E): asks for the account's own online information.
ZORVEL_API void BuildSelfInfoRequest(TPacketBuf& Buf, uint16_t& Seq);
/// The limits requests of the location (SNAC(2,2)), contact (SNAC(3,2)),
/// message (SNAC(4,4)) and privacy (SNAC(9,2)) services: a SNAC head alone.
///@{
ZORVEL_API void BuildLocationRightsRequest(TPacketBuf& Buf, uint16_t& Seq);
ZORVEL_API void BuildBuddyRightsRequest(TPacketBuf& Buf, uint16_t& Seq);
ZORVEL_API void BuildICBMParamsRequest(TPacketBuf& Buf, uint16_t& Seq);
ZORVEL_API void BuildPrivacyRightsRequest(TPacketBuf& Buf, uint16_t& Seq);
///@}
/// SNAC(2,4): CapabilityBlock in TLV 5.
ZORVEL_API void BuildSetCapabilities(TPacketBuf& Buf, uint16_t& Seq);
/// SNAC(1,2): every FamilyTable entry whole; the set-up is complete.
ZORVEL_API void BuildClientReady(TPacketBuf& Buf, uint16_t& Seq);

/// One contact line, sent as it stands (not converted to a number). A line
/// longer than a 1-byte length can say (255 bytes) is refused (Overflow).
ZORVEL_API void BuildAddContact(TPacketBuf& Buf, const std::string& UINText, uint16_t& Seq);

/// The privacy lists: SNAC(9,5) and SNAC(9,7), then lines First, First + 1, ...
/// of List with a 1-byte length each, as many as fit. The result is the index
/// after the last line written: List.Count() when all fit, otherwise the First
/// of the next packet. Send every packet until the result reaches the count:
///
///     int Next = 0;
///     do { Next = BuildVisibleList(Buf, List, Seq, Next); /* send Buf */ }
///     while (Next < List.Count());
///
/// An empty list (or First at the end) gives the SNAC header alone. A line
/// longer than 255 bytes can travel in no packet: the builder stops before it,
/// and when it is the line at First, refuses that packet (Overflow) and
/// returns First + 1, so the loop above reports it and still moves on.
///@{
ZORVEL_API int BuildVisibleList(TPacketBuf& Buf, const TStrings& List, uint16_t& Seq, int First = 0);
ZORVEL_API int BuildInvisibleList(TPacketBuf& Buf, const TStrings& List, uint16_t& Seq, int First = 0);
///@}

/// Announces the status and where this client takes direct connections. IP is
/// in network order (as GetLocalIP gives it), so its bytes go out as they lie
/// in memory; IP, Port and DCCookie are 0 when there is no direct connection.
ZORVEL_API void BuildSetStatus(TPacketBuf& Buf, uint32_t Status, uint32_t IP, uint16_t Port,
                    TProxyType ProxyType, uint32_t DCCookie, uint16_t& Seq);

/// A request to the information service: command and DataLen bytes of Data in
/// a little-endian block. The request id is 0x00010002 when MetaSeq is 2 (the
/// first request after login), 0 otherwise; MetaSeq is increased afterwards.
ZORVEL_API void BuildMetaRequest(TPacketBuf& Buf, uint32_t UIN, uint16_t Command, uint16_t& MetaSeq,
                      const void* Data, size_t DataLen, uint16_t& Seq);
/// BuildMetaRequest with MetaDeleteOfflineMsgs and no data.
ZORVEL_API void BuildDeleteOfflineMsgs(TPacketBuf& Buf, uint32_t UIN, uint16_t& MetaSeq, uint16_t& Seq);
/// BuildMetaRequest with MetaDirectoryRequest asking for Subcommand's details
/// of Target (the subcommand and Target, little-endian, as the data).
ZORVEL_API void BuildUserInfoRequest(TPacketBuf& Buf, uint32_t UIN, uint16_t Subcommand, uint32_t Target,
                                     uint16_t& MetaSeq, uint16_t& Seq);

/// Asks for the server-stored contact list.
ZORVEL_API void BuildServerListRequest(TPacketBuf& Buf, uint16_t& Seq);

/// A plain-text message on message channel 1. A text too long for one packet
/// (a little over 8,100 bytes) is refused (Overflow), never cut. The server
/// names RequestID again in a refusal, SNAC(4,1). With AskAck the message
/// carries the empty TLV 3 before TLV 6: the server then confirms it took the
/// message with SNAC(4,0x0C), naming RequestID too.
ZORVEL_API void BuildSendMessage(TPacketBuf& Buf, uint32_t Cookie1, uint32_t Cookie2, uint32_t UIN,
                      const std::string& Msg, uint16_t& Seq, uint32_t RequestID = 0,
                      bool AskAck = false);
/// The same with the text in its wire form and character-set word
/// (EncodeMessage gives both); the bytes go as they are.
ZORVEL_API void BuildSendMessage(TPacketBuf& Buf, uint32_t Cookie1, uint32_t Cookie2, uint32_t UIN,
                      const TWireText& Text, uint16_t& Seq, uint32_t RequestID = 0,
                      bool AskAck = false);

/// Grants (Granted 1, which always carries an empty reason) or denies an
/// authorization request.
ZORVEL_API void BuildAuthResponse(TPacketBuf& Buf, uint32_t UIN, uint8_t Granted, const std::string& Reason,
                       uint16_t& Seq);

// --- Editing the stored list (family 0x13) ---------------------------------------

// Item types of the stored list.
inline constexpr uint16_t ListItemContact = 0x0000; ///< a contact: its name is the UIN
inline constexpr uint16_t ListItemGroup = 0x0001;   ///< a group (group id 0: the master group)
inline constexpr uint16_t ListItemPermit = 0x0002;  ///< on the visible list
inline constexpr uint16_t ListItemDeny = 0x0003;    ///< on the invisible list
inline constexpr uint16_t ListItemIgnore = 0x000E;  ///< ignored

// TLV types inside an item's block.
inline constexpr uint16_t ListTLVAwaitingAuth = 0x0066; ///< a contact added before it authorized us
inline constexpr uint16_t ListTLVMembers = 0x00C8;      ///< a group's member ids; the master group's group ids
inline constexpr uint16_t ListTLVNick = 0x0131;         ///< a contact's display name, UTF-8

// Result codes of SNAC(0x13,0x0E), one per item changed.
inline constexpr uint16_t ListResultOk = 0x0000;           ///< done
inline constexpr uint16_t ListResultNotFound = 0x0002;     ///< no such item
inline constexpr uint16_t ListResultExists = 0x0003;       ///< the item is there already
inline constexpr uint16_t ListResultInvalid = 0x000A;      ///< an item the list cannot hold
inline constexpr uint16_t ListResultAuthRequired = 0x000E; ///< the contact wants to be asked first

/// One item of the stored list as the edit commands carry it: the name (a
/// contact's UIN in decimal, a group's name, UTF-8), its group and item ids,
/// its type and its TLV block, bytes as they travel.
struct TListItem {
    std::string Name;      ///< UIN, group name or nothing (the master group)
    uint16_t GroupID = 0;  ///< the group it belongs to; a group's own id
    uint16_t ItemID = 0;   ///< 0 for groups
    uint16_t ItemType = 0; ///< ListItemContact, ListItemGroup, ...
    std::string TLVs;      ///< the TLV block
    bool operator==(const TListItem&) const = default; ///< every field equal
};

/// The TLV block of a contact: TLV 0x0131 with Nick (left out when Nick is
/// empty), then the empty TLV 0x0066 when AwaitingAuth, then Other as it
/// stands (the item's other TLVs, kept over an edit).
ZORVEL_API std::string ContactItemTLVs(const std::string& Nick, bool AwaitingAuth,
                                       const std::string& Other = {});
/// The TLV block of a group: TLV 0x00C8 with the ids, 16 bits each, then Other.
ZORVEL_API std::string GroupItemTLVs(const std::vector<uint16_t>& Members,
                                     const std::string& Other = {});
/// Block with every TLV of type Type taken out (the others kept in order);
/// a TLV that runs past the block's end is dropped with what follows it.
ZORVEL_API std::string WithoutTLV(const std::string& Block, uint16_t Type);

/// SNAC(0x13,0x11) and SNAC(0x13,0x12): the edits between them are one
/// change of the list, which the server announces to the account's other
/// sessions once.
///@{
ZORVEL_API void BuildListEditBegin(TPacketBuf& Buf, uint16_t& Seq);
ZORVEL_API void BuildListEditEnd(TPacketBuf& Buf, uint16_t& Seq);
///@}
/// SNAC(0x13,8), SNAC(0x13,9) and SNAC(0x13,0x0A): add, update or delete one
/// item (name with a 16-bit length, group id, item id, type, TLV block with
/// a 16-bit length). The server answers each with SNAC(0x13,0x0E) carrying
/// RequestID again and one result code. A name or block longer than 65535
/// bytes is refused (Overflow).
///@{
ZORVEL_API void BuildAddListItem(TPacketBuf& Buf, const TListItem& Item, uint16_t& Seq,
                                 uint32_t RequestID = 0);
ZORVEL_API void BuildUpdateListItem(TPacketBuf& Buf, const TListItem& Item, uint16_t& Seq,
                                    uint32_t RequestID = 0);
ZORVEL_API void BuildDeleteListItem(TPacketBuf& Buf, const TListItem& Item, uint16_t& Seq,
                                    uint32_t RequestID = 0);
///@}
/// SNAC(0x13,0x18): asks UIN for the right to list it. The UIN as decimal text
/// with a 1-byte length, Reason (UTF-8) with a 16-bit length, then 16-bit 0.
ZORVEL_API void BuildAuthRequest(TPacketBuf& Buf, uint32_t UIN, const std::string& Reason,
                                 uint16_t& Seq);

/// Asks the registration server for a new UIN with this password.
ZORVEL_API void BuildNewUINRequest(TPacketBuf& Buf, const std::string& Password, uint16_t& Seq);

} // namespace zorvel
