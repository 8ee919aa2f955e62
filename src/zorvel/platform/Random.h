// The clock-seeded random generator behind sequence numbers and cookies.
#pragma once

#include <cstdint>

#include "zorvel/platform/Export.h"

namespace zorvel {

// Seeds the generator from the clock.
ZORVEL_API void Randomize();
// A number from 0 up to, but not including, range (0 when range is 0).
ZORVEL_API uint32_t Random(uint32_t range);
// A full 32-bit random value.
ZORVEL_API uint32_t Random32();
// Fixes the seed, so that tests see the same numbers every run.
ZORVEL_API void RandSeed(uint64_t seed);

} // namespace zorvel
