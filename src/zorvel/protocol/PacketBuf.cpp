// SPDX-License-Identifier: MIT
#include "zorvel/protocol/PacketBuf.h"

#include <charconv>
#include <cstring>

namespace zorvel {

namespace {

// Reserves Count bytes at Data[Len]. A field that does not fit is not
// written at all, so a packet is never sent with a field cut in half.
uint8_t* Reserve(TPacketBuf& Buf, size_t Count) {
    if (Buf.Len > PacketDataSize || Count > PacketDataSize - Buf.Len) {
        Buf.Overflow = true;
        return nullptr;
    }
    uint8_t* p = Buf.Data + Buf.Len;
    Buf.Len = static_cast<uint16_t>(Buf.Len + Count);
    return p;
}

// Callers skip by adding to Len, so a read may begin anywhere up to 65535;
// advancing saturates instead of wrapping back into the packet.
void Advance(TPacketBuf& Buf, size_t Count) {
    size_t next = Buf.Len + Count;
    Buf.Len = static_cast<uint16_t>(next > 0xFFFF ? 0xFFFF : next);
}

void PutBE(uint8_t* p, uint32_t Value, int Width) {
    for (int k = 0; k < Width; ++k) {
        int shift = 8 * (Width - 1 - k);
        p[k] = shift < 32 ? static_cast<uint8_t>(Value >> shift) : 0;
    }
}

// The fixed-width fields of the headers, written in place.
void Put16(uint8_t* p, uint32_t Value) {
    p[0] = static_cast<uint8_t>(Value >> 8);
    p[1] = static_cast<uint8_t>(Value);
}

void Put32(uint8_t* p, uint32_t Value) {
    Put16(p, Value >> 16);
    Put16(p + 2, Value);
}

void PutLE(uint8_t* p, uint32_t Value, int Width) {
    for (int k = 0; k < Width; ++k) p[k] = k < 4 ? static_cast<uint8_t>(Value >> (8 * k)) : 0;
}

// Bytes beyond the data area read as zero; only a TLV whose length byte
// claims a number wider than 4 bytes can get that far.
uint8_t ByteAt(const TPacketBuf& Buf, size_t Pos) {
    return Pos < PacketDataSize ? Buf.Data[Pos] : 0;
}

} // namespace

// --- Building ---------------------------------------------------------------

void ClearBuf(TPacketBuf& Buf) {
    Buf.Len = 0;
    Buf.Overflow = false;
}

void detail::AppendBEAny(TPacketBuf& Buf, uint32_t Value, int Width) {
    if (Width <= 0) return;
    if (uint8_t* p = Reserve(Buf, static_cast<size_t>(Width))) PutBE(p, Value, Width);
}

void detail::AppendLEAny(TPacketBuf& Buf, uint32_t Value, int Width) {
    if (Width <= 0) return;
    if (uint8_t* p = Reserve(Buf, static_cast<size_t>(Width))) PutLE(p, Value, Width);
}

void AppendBytes(TPacketBuf& Buf, const void* Src, size_t Count) {
    if (Count == 0) return;
    if (uint8_t* p = Reserve(Buf, Count)) std::memcpy(p, Src, Count);
}

void AppendText(TPacketBuf& Buf, const std::string& S) {
    AppendBytes(Buf, S.data(), S.size());
}

void AppendByteText(TPacketBuf& Buf, const std::string& S) {
    if (uint8_t* p = Reserve(Buf, 1 + S.size())) {
        p[0] = static_cast<uint8_t>(S.size());
        if (!S.empty()) std::memcpy(p + 1, S.data(), S.size());
    }
}

void AppendUINText(TPacketBuf& Buf, uint32_t UIN) {
    char digits[10]; // the most a 32-bit number takes
    const auto end = std::to_chars(digits, digits + sizeof digits, UIN).ptr;
    const auto n = static_cast<size_t>(end - digits);
    if (uint8_t* p = Reserve(Buf, 1 + n)) {
        p[0] = static_cast<uint8_t>(n);
        std::memcpy(p + 1, digits, n);
    }
}

void AppendZText(TPacketBuf& Buf, const std::string& S) {
    if (S.empty()) {
        AppendBE(Buf, 0, 2);
        return;
    }
    if (uint8_t* p = Reserve(Buf, 2 + S.size() + 1)) {
        PutLE(p, static_cast<uint32_t>(S.size() + 1), 2);
        std::memcpy(p + 2, S.data(), S.size());
        p[2 + S.size()] = 0;
    }
}

void AppendTLVNum(TPacketBuf& Buf, uint16_t Type, uint16_t Width, uint32_t Value) {
    if (uint8_t* p = Reserve(Buf, 4 + size_t{Width})) {
        PutBE(p, Type, 2);
        PutBE(p + 2, Width, 2);
        PutBE(p + 4, Value, Width);
    }
}

void AppendTLVBytes(TPacketBuf& Buf, uint16_t Type, uint16_t Count, const void* Src) {
    if (uint8_t* p = Reserve(Buf, 4 + size_t{Count})) {
        Put16(p, Type);
        Put16(p + 2, Count);
        if (Count) std::memcpy(p + 4, Src, Count);
    }
}

void AppendTLVText(TPacketBuf& Buf, uint16_t Type, const std::string& S) {
    // A text longer than a TLV can say would not fit the buffer anyway;
    // refuse it here rather than let the length field wrap.
    if (S.size() > 0xFFFF) {
        Buf.Overflow = true;
        return;
    }
    AppendTLVBytes(Buf, Type, static_cast<uint16_t>(S.size()), S.data());
}

void BeginFLAP(TPacketBuf& Buf, uint8_t Channel, uint16_t& Seq) {
    ClearBuf(Buf);
    uint8_t* p = Reserve(Buf, FLAPHeadSize);
    p[0] = 0x2A;
    p[1] = Channel;
    Put16(p + 2, Seq);
    Put16(p + 4, 0);
    Seq = static_cast<uint16_t>(Seq + 1);
}

void AppendSNACHeader(TPacketBuf& Buf, uint16_t Family, uint16_t SubType, uint16_t Flags,
                      uint32_t RequestID) {
    if (uint8_t* p = Reserve(Buf, SNACHeadSize)) {
        Put16(p, Family);
        Put16(p + 2, SubType);
        Put16(p + 4, Flags);
        Put32(p + 6, RequestID);
    }
}

void EndFLAP(TPacketBuf& Buf) {
    Put16(Buf.Data + 4, static_cast<uint16_t>(Buf.Len - FLAPHeadSize));
}

// --- Parsing ----------------------------------------------------------------

// Width is 0 to 4 for every number field, and those reads stay inside the
// data area from any position up to ReadLimit. ReadTLVNum alone may ask for
// up to 255 bytes; beyond 4 the value keeps the arithmetic modulo 2^32 (the
// last four bytes for big-endian, the first four for little-endian).
static_assert(ReadLimit + 4 <= PacketDataSize);

uint32_t detail::ReadBEAny(TPacketBuf& Buf, int Width) {
    if (Width <= 0 || Buf.Len > ReadLimit) return 0;
    const uint8_t* p = Buf.Data + Buf.Len;
    uint32_t v = 0;
    if (Width <= 4) {
        for (int k = 0; k < Width; ++k) v = v << 8 | p[k];
        Buf.Len = static_cast<uint16_t>(Buf.Len + Width);
        return v;
    }
    for (int k = 0; k < Width; ++k) v = v << 8 | ByteAt(Buf, size_t{Buf.Len} + k);
    Advance(Buf, static_cast<size_t>(Width));
    return v;
}

uint32_t detail::ReadLEAny(TPacketBuf& Buf, int Width) {
    if (Width <= 0 || Buf.Len > ReadLimit) return 0;
    const uint8_t* p = Buf.Data + Buf.Len;
    uint32_t v = 0;
    for (int k = 0; k < Width && k < 4; ++k) v |= uint32_t{p[k]} << (8 * k);
    Advance(Buf, static_cast<size_t>(Width));
    return v;
}

std::string ReadText(TPacketBuf& Buf, uint16_t Count) {
    if (Count == 0 || Buf.Len >= PacketDataSize) return {};
    // The byte that carries Len past ReadLimit is the last one taken.
    size_t n = Buf.Len > ReadLimit ? 1 : ReadLimit + 1 - Buf.Len;
    if (n > Count) n = Count;
    std::string s(reinterpret_cast<const char*>(Buf.Data + Buf.Len), n);
    Buf.Len = static_cast<uint16_t>(Buf.Len + n);
    return s;
}

std::string ReadByteText(TPacketBuf& Buf) {
    return ReadText(Buf, static_cast<uint16_t>(ReadBE(Buf, 1)));
}

std::string ReadWordText(TPacketBuf& Buf) {
    return ReadText(Buf, static_cast<uint16_t>(ReadBE(Buf, 2)));
}

std::string ReadDWordText(TPacketBuf& Buf) {
    return ReadText(Buf, static_cast<uint16_t>(ReadLE(Buf, 4)));
}

std::string ReadZText(TPacketBuf& Buf) {
    uint32_t n = ReadLE(Buf, 2);
    if (n == 0) return {};
    std::string s = ReadText(Buf, static_cast<uint16_t>(n - 1));
    Advance(Buf, 1); // the terminating zero, taken on trust
    return s;
}

std::string ReadTLVText(TPacketBuf& Buf, uint16_t& Type) {
    Type = static_cast<uint16_t>(ReadBE(Buf, 2));
    return ReadText(Buf, static_cast<uint16_t>(ReadBE(Buf, 2)));
}

uint32_t ReadTLVNum(TPacketBuf& Buf, uint16_t& Type) {
    Type = static_cast<uint16_t>(ReadBE(Buf, 2));
    uint32_t len = ReadBE(Buf, 2);
    return ReadBE(Buf, static_cast<int>(len % 256));
}

void ReadSNACHeader(TPacketBuf& Buf, TSNACHead& Head) {
    size_t start = Buf.Len;
    Head.Family = static_cast<uint16_t>(ReadBE(Buf, 2));
    Head.SubType = static_cast<uint16_t>(ReadBE(Buf, 2));
    Head.Flags = static_cast<uint16_t>(ReadBE(Buf, 2));
    Head.ReqID = ReadBE(Buf, 4);
    // The header is always stepped over whole, even where the reads came up
    // short near the end of the readable range.
    Buf.Len = static_cast<uint16_t>(start);
    Advance(Buf, SNACHeadSize);
}

} // namespace zorvel
