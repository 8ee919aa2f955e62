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

void ClearBuf(TPacketBuf& Buf);
void AppendBE(TPacketBuf& Buf, uint32_t Value, int Width);
void AppendLE(TPacketBuf& Buf, uint32_t Value, int Width);
void AppendBytes(TPacketBuf& Buf, const void* Src, size_t Count);
void AppendText(TPacketBuf& Buf, const std::string& S);
// One length byte (the length modulo 256), then the bytes.
void AppendByteText(TPacketBuf& Buf, const std::string& S);
// The UIN in decimal, as by AppendByteText.
void AppendUINText(TPacketBuf& Buf, uint32_t UIN);
// Length + 1 (LE 16), the bytes, a zero; an empty S is just 00 00.
void AppendZText(TPacketBuf& Buf, const std::string& S);
void AppendTLVNum(TPacketBuf& Buf, uint16_t Type, uint16_t Width, uint32_t Value);
void AppendTLVText(TPacketBuf& Buf, uint16_t Type, const std::string& S);
void AppendTLVBytes(TPacketBuf& Buf, uint16_t Type, uint16_t Count, const void* Src);
// Starts a packet: Len := 0, Overflow cleared, the FLAP header with a zero
// length; Seq is increased (65535 wraps to 0).
void BeginFLAP(TPacketBuf& Buf, uint8_t Channel, uint16_t& Seq);
void AppendSNACHeader(TPacketBuf& Buf, uint16_t Family, uint16_t SubType, uint16_t Flags,
                      uint32_t RequestID);
// Stores Len - FLAPHeadSize as the FLAP data length; must come last.
void EndFLAP(TPacketBuf& Buf);

// --- Parsing ----------------------------------------------------------------
//
// A number read at a position above ReadLimit gives 0 and leaves Len alone; a
// text read stops after the byte that takes Len past ReadLimit, and one that
// begins at or beyond the end of the data area takes nothing. Callers may set
// Len anywhere (skipping); reads never touch memory outside Data, and a read
// that steps past 65535 leaves Len at 65535 rather than wrapping.

uint32_t ReadBE(TPacketBuf& Buf, int Width);
uint32_t ReadLE(TPacketBuf& Buf, int Width);
std::string ReadText(TPacketBuf& Buf, uint16_t Count);
std::string ReadByteText(TPacketBuf& Buf);
std::string ReadWordText(TPacketBuf& Buf);
std::string ReadDWordText(TPacketBuf& Buf);
std::string ReadZText(TPacketBuf& Buf);
std::string ReadTLVText(TPacketBuf& Buf, uint16_t& Type);
// The value of a TLV of L (modulo 256) bytes, stepping over all of them; a
// value wider than 4 bytes keeps its last four.
uint32_t ReadTLVNum(TPacketBuf& Buf, uint16_t& Type);
// Fills Family, SubType, Flags and ReqID and advances by SNACHeadSize.
void ReadSNACHeader(TPacketBuf& Buf, TSNACHead& Head);

} // namespace zorvel
