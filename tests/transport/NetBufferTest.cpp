// SPDX-License-Identifier: MIT
#include "zorvel/transport/NetBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvel {
namespace {

std::string Bytes(size_t n, char first) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
    return s;
}

std::string PeekAll(const TNetBuffer& q) {
    std::vector<char> area(TNetChunk::MaxLen);
    return std::string(area.data(), q.Peek(area.data()));
}

TEST(NetBuffer, ChunksLeaveFirstInFirstOutAndAPartlySentChunkResumes) {
    TNetBuffer q;
    std::string a = Bytes(10, 'a'), b = Bytes(20, 'b'), c = Bytes(30, 'c');
    q.Append(a.data(), 10);
    q.Append(b.data(), 20);
    q.Append(c.data(), 30);
    EXPECT_EQ(q.ChunkCount(), 3u);

    EXPECT_EQ(PeekAll(q), a);
    EXPECT_FALSE(q.Advance(4));
    EXPECT_EQ(PeekAll(q), a.substr(4));
    EXPECT_TRUE(q.Advance(6));
    q.DropFirst();
    EXPECT_EQ(PeekAll(q), b);
    EXPECT_TRUE(q.Advance(20));
    q.DropFirst();
    EXPECT_EQ(PeekAll(q), c);
    // Appending behind a partly sent head leaves the head where it was.
    EXPECT_FALSE(q.Advance(29));
    q.Append(a.data(), 10);
    EXPECT_EQ(PeekAll(q), c.substr(29));
    EXPECT_TRUE(q.Advance(1));
    q.DropFirst();
    EXPECT_EQ(PeekAll(q), a);
}

TEST(NetBuffer, EmptyQueue) {
    TNetBuffer q;
    char area[16];
    EXPECT_EQ(q.Peek(area), 0u);
    EXPECT_TRUE(q.Advance(5));
    q.DropFirst(); // harmless
    EXPECT_TRUE(q.Empty());

    // Dropping the last chunk must leave a queue that appends correctly again.
    q.Append("xy", 2);
    q.DropFirst();
    q.Append("z", 1);
    EXPECT_EQ(PeekAll(q), "z");
    EXPECT_EQ(q.ChunkCount(), 1u);
}

TEST(NetBuffer, EmptyBlockAddsNoChunkThatCouldStallTheQueue) {
    TNetBuffer q;
    q.Append("", 0);
    q.Append("abc", 3);
    EXPECT_EQ(q.ChunkCount(), 1u);
    EXPECT_EQ(PeekAll(q), "abc");
}

TEST(NetBuffer, LongBlockKeepsItsFirst8192Bytes) {
    TNetBuffer q;
    std::string big = Bytes(9000, 'A');
    q.Append(big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_EQ(PeekAll(q), big.substr(0, 8192));
    // Advancing past the end never lets Sent run beyond Len.
    EXPECT_TRUE(q.Advance(100000));
    EXPECT_EQ(q.First()->Sent, q.First()->Len);
}

TEST(NetBuffer, ClearFreesAManyChunkQueue) {
    TNetBuffer q;
    for (int i = 0; i < 200000; ++i) q.Append("x", 1);
    q.Clear();
    EXPECT_TRUE(q.Empty());
    q.Append("after", 5);
    EXPECT_EQ(PeekAll(q), "after");
    for (int i = 0; i < 200000; ++i) q.Append("x", 1);
    // ...and so does destruction, without recursing once per chunk.
}

} // namespace
} // namespace zorvel
