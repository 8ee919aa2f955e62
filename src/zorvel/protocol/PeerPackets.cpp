// SPDX-License-Identifier: MIT
#include "zorvel/protocol/PeerPackets.h"

#include <cstring>

#include "zorvel/platform/Random.h"

namespace zorvel {

namespace {

uint8_t T(size_t k) {
    return static_cast<uint8_t>(PeerCheckText[k]);
}

uint32_t LoadWord(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreHalf(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void StoreWord(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The part that is scrambled: everything after the command byte from
// version 7 on.
void ScrambledPart(uint8_t*& Data, size_t& Len, uint8_t Version) {
    if (Version > 6) {
        ++Data;
        --Len;
    }
}

// The bound is a count of words compared with a byte offset: only about a
// quarter of the part is masked. Peers expect exactly that.
void Mask(uint8_t* P, size_t N, uint32_t W, size_t First) {
    const uint32_t key = static_cast<uint32_t>(N) * PeerKeyMultiplier + W;
    for (size_t i = First; i < (N + 3) / 4; i += 4)
        StoreWord(P + i, LoadWord(P + i) ^ (T(i % 256) + key));
}

// The check offset and table index stand in the packet for any reader (the
// check word carries them): they need no kernel numbers. A generator of the
// thread's own, seeded from the kernel once, spares a stream of texts a
// system call every sixteen packets. Seeded runs draw as they always did.
uint32_t Draw16() {
    if (RandomIsSeeded()) return Random(65535);
    thread_local uint64_t state = [] {
        uint64_t seed;
        RandomBytes(&seed, sizeof seed);
        return seed;
    }();
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<uint32_t>(((z >> 32) * 65535) >> 32);
}

uint32_t SecondKey(const uint8_t* P) {
    return uint32_t{P[4]} << 24 | uint32_t{P[6]} << 16 | uint32_t{P[4]} << 8 | uint32_t{P[6]};
}

} // namespace

void ScramblePeer(uint8_t* Data, size_t Len, uint8_t Version) {
    if (Len == 0) return;
    uint8_t* P = Data;
    size_t N = Len;
    ScrambledPart(P, N, Version);
    if (N <= CheckOffsetMin) return;

    const uint32_t r1 = Draw16();
    const size_t range =
        N < CheckOffsetLimit ? N - CheckOffsetMin : CheckOffsetLimit - CheckOffsetMin;
    const uint32_t M = CheckOffsetMin + static_cast<uint32_t>(r1 % range);
    const uint32_t B1 = P[M] ^ CheckByteMask;
    const uint32_t X = Draw16() % CheckTableBound;
    const uint32_t B2 = T(X) ^ CheckByteMask;
    const uint32_t W = (M << 24 | B1 << 16 | X << 8 | B2) ^ SecondKey(P);
    Mask(P, N, W, 0);
    StoreWord(P, W);
}

bool UnscramblePeer(uint8_t* Data, size_t Len, uint8_t Version) {
    if (Len == 0) return false;
    uint8_t* P = Data;
    size_t N = Len;
    ScrambledPart(P, N, Version);
    // No check offset can lie below N: the packet can only fail, and its
    // check word and key bytes may not even be there to read.
    if (N <= CheckOffsetMin) return false;

    const uint32_t W = LoadWord(P);
    Mask(P, N, W, 4);
    const uint32_t C = W ^ SecondKey(P);
    const uint32_t M = C >> 24;
    const uint8_t B1 = static_cast<uint8_t>(C >> 16);
    const uint32_t X = (C >> 8) & 0xFF;
    const uint8_t B2 = static_cast<uint8_t>(C);
    if (M < CheckOffsetMin || M >= N) return false;
    if (B1 != (P[M] ^ CheckByteMask)) return false;
    return X >= CheckTableBound || B2 == (T(X) ^ CheckByteMask);
}

void BuildPeerInit(TPacketBuf& Buf, uint32_t Cookie, uint32_t DestUIN, uint32_t OwnUIN,
                   uint16_t Port, uint32_t ExternalIP, uint32_t InternalIP, TProxyType ProxyType) {
    ClearBuf(Buf);
    AppendBE(Buf, PeerCmdInit, 1);
    AppendLE(Buf, PeerVersion, 2);
    AppendLE(Buf, 43, 2); // bytes that follow
    AppendLE(Buf, DestUIN, 4);
    AppendLE(Buf, 0, 2);
    AppendLE(Buf, Port, 4);
    AppendLE(Buf, OwnUIN, 4);
    AppendBytes(Buf, &ExternalIP, 4); // network order already
    AppendBytes(Buf, &InternalIP, 4);
    AppendBE(Buf, ProxyType == P_NONE ? 4 : 2, 1);
    AppendLE(Buf, Port, 4);
    AppendBE(Buf, Cookie, 4);
    AppendLE(Buf, 0x50, 4);
    AppendLE(Buf, 3, 4);
    AppendLE(Buf, 0, 4);
}

void BuildPeerAck(TPacketBuf& Buf) {
    ClearBuf(Buf);
    AppendLE(Buf, PeerCmdAck, 4);
}

void BuildPeerConfirm(TPacketBuf& Buf, bool Incoming) {
    ClearBuf(Buf);
    AppendBE(Buf, PeerCmdConfirm, 1);
    AppendLE(Buf, 10, 4);
    AppendLE(Buf, 1, 4);
    AppendLE(Buf, Incoming ? 1 : 0, 4);
    AppendLE(Buf, 0, 4);
    AppendLE(Buf, 0, 4);
    AppendLE(Buf, Incoming ? 0x00040001 : 0, 4);
    AppendLE(Buf, 0, 4);
    AppendLE(Buf, Incoming ? 0 : 0x00040001, 4);
}

// Every message of a peer connection begins with a head, and most are
// answered by an acknowledgement: both are written whole, not field by field.
void BuildPeerMsgHead(TPacketBuf& Buf, uint16_t SubCommand, uint16_t MsgType, uint16_t Seq) {
    ClearBuf(Buf);
    uint8_t* p = Buf.Data;
    std::memset(p, 0, PeerMsgHeadSize);
    p[0] = PeerCmdMsg; // then the check word's room
    StoreHalf(p + 5, SubCommand);
    StoreHalf(p + 7, 14);
    StoreHalf(p + 9, Seq);
    StoreHalf(p + 23, MsgType); // after twelve zeros; the status stays 0
    Buf.Len = PeerMsgHeadSize;
}

void BuildPeerMsgAck(TPacketBuf& Buf, uint16_t Seq) {
    BuildPeerMsgHead(Buf, PeerSubAck, 1, Seq);
    // 0, an empty text (its terminating zero), 0, then FF FF FF 00.
    static constexpr uint8_t Tail[] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(Buf.Data + Buf.Len, Tail, sizeof Tail);
    Buf.Len = static_cast<uint16_t>(Buf.Len + sizeof Tail);
    ScramblePeer(Buf.Data, Buf.Len, PeerVersion);
}

void BuildPeerAutoReply(TPacketBuf& Buf, const std::string& Text, uint16_t MsgType, uint16_t Seq) {
    BuildPeerMsgHead(Buf, PeerSubAck, MsgType, Seq);
    AppendLE(Buf, 0, 2);
    AppendZText(Buf, Text);
    if (!Buf.Overflow) ScramblePeer(Buf.Data, Buf.Len, PeerVersion);
}

void BuildFTInitReply(TPacketBuf& Buf, uint32_t Speed, const std::string& Nick) {
    ClearBuf(Buf);
    AppendBE(Buf, PeerCmdAck, 1);
    AppendLE(Buf, Speed, 4);
    AppendZText(Buf, Nick);
}

} // namespace zorvel
