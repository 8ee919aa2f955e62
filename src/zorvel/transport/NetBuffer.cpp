// SPDX-License-Identifier: MIT
#include "zorvel/transport/NetBuffer.h"

#include <algorithm>
#include <cstring>

namespace zorvel {

// Keeps unsent bytes in a linked list where each chunk owns the next, with a raw pointer to the
// tail. A sender copies out the head with Peek, reports accepted bytes through Advance, and calls
// DropFirst once Advance returns true. Both steps lower the byte total.
TNetChunk::~TNetChunk() {
    // A plain memset just before the free could be optimised away.
    if (Data) explicit_bzero(Data.get(), Len);
}

void TNetBuffer::Append(const void* Src, uint32_t Count) {
    Count = std::min<uint32_t>(Count, TNetChunk::MaxLen);
    if (Count == 0) return;
    auto chunk = std::make_unique<TNetChunk>();
    chunk->Data = std::make_unique_for_overwrite<uint8_t[]>(Count);
    std::memcpy(chunk->Data.get(), Src, Count);
    chunk->Len = static_cast<uint16_t>(Count);
    FBytes += Count;
    // Taken before the move below leaves chunk null.
    TNetChunk* tail = chunk.get();
    if (FLast)
        FLast->Next = std::move(chunk);
    else
        FFirst = std::move(chunk);
    FLast = tail;
}

uint32_t TNetBuffer::Peek(void* Dest) const {
    if (!FFirst || FFirst->Sent >= FFirst->Len) return 0;
    uint32_t n = FFirst->Len - FFirst->Sent;
    std::memcpy(Dest, FFirst->Data.get() + FFirst->Sent, n);
    return n;
}

bool TNetBuffer::Advance(uint32_t Count) {
    if (!FFirst) return true;
    uint32_t left = FFirst->Len - FFirst->Sent;
    const uint32_t take = std::min(Count, left);
    FFirst->Sent = static_cast<uint16_t>(FFirst->Sent + take);
    FBytes -= take;
    return FFirst->Sent >= FFirst->Len;
}

void TNetBuffer::DropFirst() {
    if (!FFirst) return;
    // With 30 of 100 bytes sent, 70 come off here; after a full Advance, 0.
    FBytes -= FFirst->Len - FFirst->Sent;
    FFirst = std::move(FFirst->Next);
    // Append tests FLast, which would otherwise point to the freed chunk.
    if (!FFirst) FLast = nullptr;
}

void TNetBuffer::Clear() {
    // One chunk at a time: letting the unique_ptr chain unwind itself would
    // recurse once per chunk.
    while (FFirst) FFirst = std::move(FFirst->Next);
    FLast = nullptr;
    FBytes = 0;
}

size_t TNetBuffer::ChunkCount() const {
    size_t n = 0;
    for (const TNetChunk* c = FFirst.get(); c; c = c->Next.get()) ++n;
    return n;
}

} // namespace zorvel
