// SPDX-License-Identifier: MIT
/// @file
/// The send queue of a client socket: a first-in, first-out list of chunks
/// holding the bytes that the operating system has not accepted yet.
#pragma once

#include <cstdint>
#include <memory>

#include "zorvel/platform/Classes.h"
#include "zorvel/platform/Export.h"

namespace zorvel {

/// One queued block. Blocks are never merged or split, so a chunk leaves the
/// queue exactly as it was appended.
struct ZORVEL_API TNetChunk {
    static constexpr uint16_t MaxLen = 8192; ///< the most bytes one chunk holds

    TNetChunk() = default; ///< An empty chunk.
    /// A login request passes through here: no chunk leaves its bytes
    /// behind in freed memory.
    ~TNetChunk();
    TNetChunk(const TNetChunk&) = delete;
    TNetChunk& operator=(const TNetChunk&) = delete;

    std::unique_ptr<uint8_t[]> Data; ///< Len bytes
    uint16_t Len = 0;  ///< the chunk's bytes, at most MaxLen
    uint16_t Sent = 0; ///< bytes of Data already accepted by the socket
    std::unique_ptr<TNetChunk> Next; ///< the chunk queued after this one
};

/// The send queue: chunks in the order appended. It never touches a socket.
class ZORVEL_API TNetBuffer : public TObject {
public:
    TNetBuffer() = default; ///< An empty queue.
    ~TNetBuffer() override { Clear(); } ///< Frees (and wipes) every chunk.
    TNetBuffer(const TNetBuffer&) = delete;
    TNetBuffer& operator=(const TNetBuffer&) = delete;

    /// Queues a copy of the first min(Count, 8192) bytes of Src as a chunk of
    /// its own. An empty block adds nothing: a chunk with no bytes at the head
    /// would stall everything queued behind it.
    void Append(const void* Src, uint32_t Count);
    /// Copies the unsent bytes of the first chunk to Dest (room for 8192) and
    /// returns their number; 0 when the queue is empty.
    uint32_t Peek(void* Dest) const;
    /// Marks Count more bytes of the first chunk as sent; true when that chunk
    /// is used up or the queue is empty.
    bool Advance(uint32_t Count);
    /// Frees the first chunk, if any.
    void DropFirst();
    /// Frees all chunks.
    void Clear();

    /// Whether no chunk is queued.
    bool Empty() const { return !FFirst; }
    /// Bytes queued and not yet accepted by the socket.
    size_t Bytes() const { return FBytes; }
    /// The chunk at the head, or null.
    const TNetChunk* First() const { return FFirst.get(); }
    /// The number of chunks queued (walks the queue).
    size_t ChunkCount() const;

private:
    std::unique_ptr<TNetChunk> FFirst;
    TNetChunk* FLast = nullptr; ///< tail, so appending does not walk the list
    size_t FBytes = 0;
};

} // namespace zorvel
