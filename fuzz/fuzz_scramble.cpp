// SPDX-License-Identifier: MIT
// The peer scrambling: unscrambling arbitrary bytes stays inside them, and
// whatever is scrambled unscrambles with a valid check word and every byte
// back but the check word's.
//
// Input: one byte of settings (the seed of the random draws), then a body.
#include <cstdint>
#include <cstring>
#include <vector>

#include "zorvel/platform/Random.h"
#include "zorvel/protocol/PeerPackets.h"

using namespace zorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    RandSeed(Data[0]);
    ++Data;
    --Size;
    if (Size > PeerMaxBody) Size = PeerMaxBody;

    std::vector<uint8_t> hostile(Data, Data + Size);
    UnscramblePeer(hostile.data(), hostile.size(), PeerVersion);

    std::vector<uint8_t> body(Data, Data + Size);
    ScramblePeer(body.data(), body.size(), PeerVersion);
    if (Size <= 1u + CheckOffsetMin) {
        // Too short to carry a check offset: left as it is.
        if (Size && std::memcmp(body.data(), Data, Size) != 0) __builtin_trap();
        return 0;
    }
    if (body[0] != Data[0]) __builtin_trap();
    if (!UnscramblePeer(body.data(), body.size(), PeerVersion)) __builtin_trap();
    if (std::memcmp(body.data() + 5, Data + 5, Size - 5) != 0) __builtin_trap();
    return 0;
}
