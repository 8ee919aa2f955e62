// SPDX-License-Identifier: MIT
/// @file
/// The packets of the peer-to-peer protocol (version 8) that this client
/// builds, and the scrambling that protects message packets on the wire.
///
/// Builders fill the body of one peer packet from Data[0], with Len its
/// length: the command byte first, no length prefix (the peer connection adds
/// that when it sends). Every builder clears Buf first. Numbers are
/// little-endian unless a field says otherwise; IPv4 addresses are given in
/// network order, as they are held in memory, and travel that way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zorvel/platform/Export.h"
#include "zorvel/protocol/PacketBuf.h"
#include "zorvel/protocol/Types.h"

namespace zorvel {

// --- Values the network's peer protocol fixes -----------------------------------

/// The text the check word is drawn from (T below). Only the first 256
/// characters are ever indexed: T[k] for 0 <= k <= 255.
inline constexpr std::string_view PeerCheckText =
    "As part of this software beta version Mirabilis is granting a limited access to the ICQ "
    "network, servers, directories, listings, information and databases (\"ICQ Services and "
    "Information\"). The ICQ Service and Information may databases (\"ICQ Services and "
    "Information\"). The ICQ Service and Information may";
static_assert(PeerCheckText.size() == 304);
static_assert(PeerCheckText[0] == 'A' && PeerCheckText[155] == '(' && PeerCheckText[219] == 'n' &&
              PeerCheckText[255] == 'n');

inline constexpr uint32_t PeerKeyMultiplier = 0x67657268; ///< key = part length * this + check word
inline constexpr uint8_t CheckOffsetMin = 10;    ///< the lowest offset the check byte is taken from
inline constexpr uint16_t CheckOffsetLimit = 255; ///< check offsets lie below this
inline constexpr uint8_t CheckTableBound = 220;  ///< indexes of T that the check verifies lie below this
inline constexpr uint8_t CheckByteMask = 0xFF;   ///< both check bytes travel XORed with this

/// The protocol version this client speaks, and the largest body a peer
/// packet may have: its 2-byte prefix and the body fill one packet buffer.
///@{
inline constexpr uint8_t PeerVersion = 8;
inline constexpr uint16_t PeerMaxBody = 8190;
///@}

/// Commands: the first byte of every body.
inline constexpr uint8_t PeerCmdInit = 0xFF;    ///< the handshake init (BuildPeerInit)
inline constexpr uint8_t PeerCmdAck = 0x01;     ///< the handshake acknowledgement
inline constexpr uint8_t PeerCmdMsg = 0x02;     ///< a message packet, scrambled
inline constexpr uint8_t PeerCmdConfirm = 0x03; ///< the handshake completion
inline constexpr uint8_t PeerCmdFTInit = 0x00;  ///< a file-transfer announcement
inline constexpr uint8_t PeerCmdFTData = 0x06;  ///< file data

/// Sub-commands of a message packet.
inline constexpr uint16_t PeerSubAck = 2010;    ///< an acknowledgement or an answer
inline constexpr uint16_t PeerSubMsg = 2030;    ///< a message or a request
inline constexpr uint16_t PeerSubCancel = 2000; ///< a cancel: neither handled nor acknowledged

/// The bytes of a message packet's head, command byte and check word included.
inline constexpr uint16_t PeerMsgHeadSize = 27;

// --- Scrambling -----------------------------------------------------------------
//
// With Version above 6 the command byte travels in clear and the part P after
// it is scrambled; otherwise the whole body. P[0..3] carry the check word.
// Only the first quarter or so of P is masked, the rest travels in clear:
// that is how every peer of the network does it, and relies on it.

/// Scrambles the body in place. A part of CheckOffsetMin bytes or fewer has no
/// room for the check offset and is left as it is; no packet of ours is so short.
ZORVEL_API void ScramblePeer(uint8_t* Data, size_t Len, uint8_t Version);
/// Unscrambles the body in place and tells whether its check word is valid.
/// A part too short to hold a valid check offset is left alone: it never
/// passes the check.
ZORVEL_API bool UnscramblePeer(uint8_t* Data, size_t Len, uint8_t Version);

// --- Builders -------------------------------------------------------------------

/// The handshake init, 48 bytes. Cookie is the only big-endian number in it.
ZORVEL_API void BuildPeerInit(TPacketBuf& Buf, uint32_t Cookie, uint32_t DestUIN, uint32_t OwnUIN,
                   uint16_t Port, uint32_t ExternalIP, uint32_t InternalIP, TProxyType ProxyType);
/// The handshake acknowledgement: 01 00 00 00.
ZORVEL_API void BuildPeerAck(TPacketBuf& Buf);
/// The handshake completion, 33 bytes; Incoming: the sending side accepted
/// the connection.
ZORVEL_API void BuildPeerConfirm(TPacketBuf& Buf, bool Incoming);
/// Clears Buf and writes the 27-byte head of a message packet, with room for
/// the check word.
ZORVEL_API void BuildPeerMsgHead(TPacketBuf& Buf, uint16_t SubCommand, uint16_t MsgType, uint16_t Seq);
/// The scrambled acknowledgement of message Seq, 40 bytes.
ZORVEL_API void BuildPeerMsgAck(TPacketBuf& Buf, uint16_t Seq);
/// The scrambled answer to an away-message request MsgType/Seq, carrying Text.
/// A Text too long for the buffer leaves Overflow set, and nothing is scrambled.
ZORVEL_API void BuildPeerAutoReply(TPacketBuf& Buf, const std::string& Text, uint16_t MsgType, uint16_t Seq);
/// The answer to a file-transfer announcement; not scrambled.
ZORVEL_API void BuildFTInitReply(TPacketBuf& Buf, uint32_t Speed, const std::string& Nick);

} // namespace zorvel
