// SPDX-License-Identifier: MIT
/// @file
/// The random numbers behind sequence numbers, cookies and keys.
///
/// By default every number comes from the kernel (getrandom), so that no
/// number tells anything about the next: a cookie that a peer or another
/// account could predict would let it in. RandSeed switches to a small
/// deterministic generator, for tests that want the same numbers each run
/// (and for the manual clock's runs); Randomize switches back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvel/platform/Export.h"

namespace zorvel {

/// Back to the kernel's numbers, after a RandSeed.
ZORVEL_API void Randomize();
/// A number from 0 up to, but not including, range (0 when range is 0).
ZORVEL_API uint32_t Random(uint32_t range);
/// A full 32-bit random value.
ZORVEL_API uint32_t Random32();
/// Fills Len bytes at Out: cookies and login keys.
ZORVEL_API void RandomBytes(void* Out, size_t Len);
/// Fixes the seed of the deterministic generator and uses it from now on.
ZORVEL_API void RandSeed(uint64_t seed);
/// Whether the numbers come from the deterministic generator.
ZORVEL_API bool RandomIsSeeded();

} // namespace zorvel
