// SPDX-License-Identifier: MIT
// The packet buffer: every packet is built field by field in one of these,
// and every received packet is parsed out of one.
//
// Len is the write length while building and the read position while
// parsing. Appends never write past the data area: one that does not fit
// writes nothing and sets Overflow, which stays set until ClearBuf or
// BeginFLAP, so a builder can refuse a packet instead of sending it cut.
// Reads never fail: past ReadLimit they yield 0 or a short string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zorvel/platform/Export.h"

namespace zorvel {

constexpr uint16_t FLAPHeadSize = 6;
constexpr uint16_t SNACHeadSize = 10;
constexpr uint16_t ReadLimit = 8100;
constexpr size_t PacketDataSize = 8192;

struct TPacketBuf {
    uint8_t Data[PacketDataSize];
    uint16_t Len;
    // An append did not fit since the buffer was last cleared.
    bool Overflow;
};

struct TSNACHead {
    uint16_t Family;
    uint16_t SubType;
    uint16_t Flags;
    uint32_t ReqID;
};

// --- Building ---------------------------------------------------------------

ZORVEL_API void ClearBuf(TPacketBuf& Buf);
ZORVEL_API void AppendBE(TPacketBuf& Buf, uint32_t Value, int Width);
ZORVEL_API void AppendLE(TPacketBuf& Buf, uint32_t Value, int Width);
ZORVEL_API void AppendBytes(TPacketBuf& Buf, const void* Src, size_t Count);
ZORVEL_API void AppendText(TPacketBuf& Buf, const std::string& S);
// One length byte (the length modulo 256), then the bytes.
ZORVEL_API void AppendByteText(TPacketBuf& Buf, const std::string& S);
// The UIN in decimal, as by AppendByteText.
ZORVEL_API void AppendUINText(TPacketBuf& Buf, uint32_t UIN);
// Length + 1 (LE 16), the bytes, a zero; an empty S is just 00 00.
ZORVEL_API void AppendZText(TPacketBuf& Buf, const std::string& S);
ZORVEL_API void AppendTLVNum(TPacketBuf& Buf, uint16_t Type, uint16_t Width, uint32_t Value);
ZORVEL_API void AppendTLVText(TPacketBuf& Buf, uint16_t Type, const std::string& S);
ZORVEL_API void AppendTLVBytes(TPacketBuf& Buf, uint16_t Type, uint16_t Count, const void* Src);
// Starts a packet: Len := 0, Overflow cleared, the FLAP header with a zero
// length; Seq is increased (65535 wraps to 0).
ZORVEL_API void BeginFLAP(TPacketBuf& Buf, uint8_t Channel, uint16_t& Seq);
ZORVEL_API void AppendSNACHeader(TPacketBuf& Buf, uint16_t Family, uint16_t SubType, uint16_t Flags,
                      uint32_t RequestID);
// Stores Len - FLAPHeadSize as the FLAP data length; must come last.
ZORVEL_API void EndFLAP(TPacketBuf& Buf);

// --- Parsing ----------------------------------------------------------------
//
// A number read at a position above ReadLimit gives 0 and leaves Len alone; a
// text read stops after the byte that takes Len past ReadLimit, and one that
// begins at or beyond the end of the data area takes nothing. Callers may set
// Len anywhere (skipping); reads never touch memory outside Data, and a read
// that steps past 65535 leaves Len at 65535 rather than wrapping.

ZORVEL_API uint32_t ReadBE(TPacketBuf& Buf, int Width);
ZORVEL_API uint32_t ReadLE(TPacketBuf& Buf, int Width);
ZORVEL_API std::string ReadText(TPacketBuf& Buf, uint16_t Count);
ZORVEL_API std::string ReadByteText(TPacketBuf& Buf);
ZORVEL_API std::string ReadWordText(TPacketBuf& Buf);
ZORVEL_API std::string ReadDWordText(TPacketBuf& Buf);
ZORVEL_API std::string ReadZText(TPacketBuf& Buf);
ZORVEL_API std::string ReadTLVText(TPacketBuf& Buf, uint16_t& Type);
// The value of a TLV of L (modulo 256) bytes, stepping over all of them; a
// value wider than 4 bytes keeps its last four.
ZORVEL_API uint32_t ReadTLVNum(TPacketBuf& Buf, uint16_t& Type);
// Fills Family, SubType, Flags and ReqID and advances by SNACHeadSize.
ZORVEL_API void ReadSNACHeader(TPacketBuf& Buf, TSNACHead& Head);

} // namespace zorvel
