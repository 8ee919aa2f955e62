#include "zorvel/platform/Random.h"

#include <chrono>

namespace zorvel {

namespace {

// splitmix64: small, fast, and every seed (0 included) gives a full-period stream.
uint64_t& State() {
    static uint64_t state = 0x9E3779B97F4A7C15ull;
    return state;
}

uint64_t Next() {
    uint64_t z = (State() += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

void Randomize() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    RandSeed(
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

uint32_t Random(uint32_t range) {
    // Multiply-shift maps the 32 random bits onto [0, range) without division.
    return static_cast<uint32_t>((static_cast<uint64_t>(Random32()) * range) >> 32);
}

uint32_t Random32() {
    return static_cast<uint32_t>(Next() >> 32);
}

void RandSeed(uint64_t seed) {
    State() = seed;
}

} // namespace zorvel
