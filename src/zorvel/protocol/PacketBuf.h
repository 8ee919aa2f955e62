// SPDX-License-Identifier: MIT
/// @file
/// The packet buffer: every packet is built field by field in one of these,
/// and every received packet is parsed out of one.
///
/// Len is the write length while building and the read position while
/// parsing. Appends never write past the data area: one that does not fit
/// writes nothing and sets Overflow, which stays set until ClearBuf or
/// BeginFLAP, so a builder can refuse a packet instead of sending it cut.
/// Reads never fail: past ReadLimit they yield 0 or a short string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zorvel/platform/Export.h"

namespace zorvel {

constexpr uint16_t FLAPHeadSize = 6;   ///< '*', channel, sequence, data length
constexpr uint16_t SNACHeadSize = 10;  ///< family, subtype, flags, request id
constexpr uint16_t ReadLimit = 8100;   ///< the last position a number is read from
constexpr size_t PacketDataSize = 8192; ///< the size of TPacketBuf::Data

/// One packet being built or parsed; see the file's description for Len.
struct TPacketBuf {
    uint8_t Data[PacketDataSize]; ///< the packet's bytes, from its first header byte
    uint16_t Len; ///< bytes written while building; the read position while parsing
    /// An append did not fit since the buffer was last cleared.
    bool Overflow;
};

/// The head of a SNAC, as ReadSNACHeader gives it.
struct TSNACHead {
    uint16_t Family;  ///< the service family (1 generic, 4 messages, 0x13 stored list, ...)
    uint16_t SubType; ///< the command within the family
    uint16_t Flags;   ///< the SNAC's flags
    uint32_t ReqID;   ///< the request id, echoed by the server in its answer
};

// --- Building ---------------------------------------------------------------

/// Len := 0 and Overflow cleared; the bytes stay.
ZORVEL_API void ClearBuf(TPacketBuf& Buf);
/// The low Width bytes of Value, big- or little-endian (a Width above 4 pads
/// with zeros; 0 or less writes nothing).
///@{
inline void AppendBE(TPacketBuf& Buf, uint32_t Value, int Width);
inline void AppendLE(TPacketBuf& Buf, uint32_t Value, int Width);
///@}
/// Count bytes from Src as they are.
ZORVEL_API void AppendBytes(TPacketBuf& Buf, const void* Src, size_t Count);
/// The bytes of S, with no length and no terminator.
ZORVEL_API void AppendText(TPacketBuf& Buf, const std::string& S);
/// One length byte (the length modulo 256), then the bytes.
ZORVEL_API void AppendByteText(TPacketBuf& Buf, const std::string& S);
/// The UIN in decimal, as by AppendByteText.
ZORVEL_API void AppendUINText(TPacketBuf& Buf, uint32_t UIN);
/// Length + 1 (LE 16), the bytes, a zero; an empty S is just 00 00.
ZORVEL_API void AppendZText(TPacketBuf& Buf, const std::string& S);
/// A TLV: Type and length (big-endian 16 bits each), then the value: Value
/// in Width bytes big-endian, the bytes of S (one longer than 65535 bytes
/// sets Overflow), or Count bytes from Src. A TLV that does not fit is not
/// written at all.
///@{
ZORVEL_API void AppendTLVNum(TPacketBuf& Buf, uint16_t Type, uint16_t Width, uint32_t Value);
ZORVEL_API void AppendTLVText(TPacketBuf& Buf, uint16_t Type, const std::string& S);
ZORVEL_API void AppendTLVBytes(TPacketBuf& Buf, uint16_t Type, uint16_t Count, const void* Src);
///@}
/// Starts a packet: Len := 0, Overflow cleared, the FLAP header with a zero
/// length; Seq is increased (65535 wraps to 0).
ZORVEL_API void BeginFLAP(TPacketBuf& Buf, uint8_t Channel, uint16_t& Seq);
/// The 10-byte SNAC head, every field big-endian.
ZORVEL_API void AppendSNACHeader(TPacketBuf& Buf, uint16_t Family, uint16_t SubType, uint16_t Flags,
                      uint32_t RequestID);
/// Stores Len - FLAPHeadSize as the FLAP data length; must come last.
ZORVEL_API void EndFLAP(TPacketBuf& Buf);

// --- Parsing ----------------------------------------------------------------
//
// A number read at a position above ReadLimit gives 0 and leaves Len alone; a
// text read stops after the byte that takes Len past ReadLimit, and one that
// begins at or beyond the end of the data area takes nothing. Callers may set
// Len anywhere (skipping); reads never touch memory outside Data, and a read
// that steps past 65535 leaves Len at 65535 rather than wrapping.

/// A number of Width bytes (0 to 4; wider ones keep the arithmetic modulo
/// 2^32), big- or little-endian, and Len moves past it.
///@{
inline uint32_t ReadBE(TPacketBuf& Buf, int Width);
inline uint32_t ReadLE(TPacketBuf& Buf, int Width);
///@}
/// Up to Count bytes as they are.
ZORVEL_API std::string ReadText(TPacketBuf& Buf, uint16_t Count);
/// A text after its length: one byte, a big-endian 16-bit word or a
/// little-endian 32-bit word (of which the low 16 bits count).
///@{
ZORVEL_API std::string ReadByteText(TPacketBuf& Buf);
ZORVEL_API std::string ReadWordText(TPacketBuf& Buf);
ZORVEL_API std::string ReadDWordText(TPacketBuf& Buf);
///@}
/// The counterpart of AppendZText: a little-endian length that counts the
/// terminating zero, which is skipped; a length of 0 gives the empty text.
ZORVEL_API std::string ReadZText(TPacketBuf& Buf);
/// A TLV's type, into Type, and its value as bytes.
ZORVEL_API std::string ReadTLVText(TPacketBuf& Buf, uint16_t& Type);
/// A TLV's type, into Type, and the value of its L (modulo 256) bytes, stepping over all of them; a
/// value wider than 4 bytes keeps its last four.
ZORVEL_API uint32_t ReadTLVNum(TPacketBuf& Buf, uint16_t& Type);
/// Fills Family, SubType, Flags and ReqID and advances by SNACHeadSize.
ZORVEL_API void ReadSNACHeader(TPacketBuf& Buf, TSNACHead& Head);

namespace detail {
/// The numbers' reads and appends outside the common case (a width of 1 to
/// 4 well inside the data area), which the inline ones below handle in
/// place: a packet's fields are read and written a few bytes at a time.
///@{
ZORVEL_API void AppendBEAny(TPacketBuf& Buf, uint32_t Value, int Width);
ZORVEL_API void AppendLEAny(TPacketBuf& Buf, uint32_t Value, int Width);
ZORVEL_API uint32_t ReadBEAny(TPacketBuf& Buf, int Width);
ZORVEL_API uint32_t ReadLEAny(TPacketBuf& Buf, int Width);
///@}
} // namespace detail

inline void AppendBE(TPacketBuf& Buf, uint32_t Value, int Width) {
    if (Width < 1 || Width > 4 || Buf.Len > PacketDataSize - 4) {
        detail::AppendBEAny(Buf, Value, Width);
        return;
    }
    uint8_t* p = Buf.Data + Buf.Len;
    for (int k = 0; k < Width; ++k) p[k] = static_cast<uint8_t>(Value >> (8 * (Width - 1 - k)));
    Buf.Len = static_cast<uint16_t>(Buf.Len + Width);
}

inline void AppendLE(TPacketBuf& Buf, uint32_t Value, int Width) {
    if (Width < 1 || Width > 4 || Buf.Len > PacketDataSize - 4) {
        detail::AppendLEAny(Buf, Value, Width);
        return;
    }
    uint8_t* p = Buf.Data + Buf.Len;
    for (int k = 0; k < Width; ++k) p[k] = static_cast<uint8_t>(Value >> (8 * k));
    Buf.Len = static_cast<uint16_t>(Buf.Len + Width);
}

inline uint32_t ReadBE(TPacketBuf& Buf, int Width) {
    if (Width < 1 || Width > 4 || Buf.Len > ReadLimit) return detail::ReadBEAny(Buf, Width);
    const uint8_t* p = Buf.Data + Buf.Len;
    uint32_t v = 0;
    for (int k = 0; k < Width; ++k) v = v << 8 | p[k];
    Buf.Len = static_cast<uint16_t>(Buf.Len + Width);
    return v;
}

inline uint32_t ReadLE(TPacketBuf& Buf, int Width) {
    if (Width < 1 || Width > 4 || Buf.Len > ReadLimit) return detail::ReadLEAny(Buf, Width);
    const uint8_t* p = Buf.Data + Buf.Len;
    uint32_t v = 0;
    for (int k = 0; k < Width; ++k) v |= uint32_t{p[k]} << (8 * k);
    Buf.Len = static_cast<uint16_t>(Buf.Len + Width);
    return v;
}

} // namespace zorvel
