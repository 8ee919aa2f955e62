// SPDX-License-Identifier: MIT
#include "zorvel/platform/Random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zorvel {

namespace {

std::atomic<bool> GSeeded{false};

// splitmix64: small, fast, and every seed (0 included) gives a full-period
// stream. Only for seeded runs: its state shows through every output.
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

void KernelBytes(uint8_t* out, size_t len) {
    while (len > 0) {
        ssize_t n = getrandom(out, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No kernel randomness (a kernel before 3.17, a seccomp filter):
            // a predictable cookie is worse than no program.
            std::abort();
        }
        out += n;
        len -= static_cast<size_t>(n);
    }
}

} // namespace

void Randomize() {
    GSeeded = false;
}

uint32_t Random(uint32_t range) {
    // Multiply-shift maps the 32 random bits onto [0, range) without
    // division; its bias (below 2^-32 per value for our ranges) is harmless.
    return static_cast<uint32_t>((static_cast<uint64_t>(Random32()) * range) >> 32);
}

// Numbers drawn one at a time (a message cookie, a peer packet's check
// value) come from a small pool of the kernel's bytes, refilled in one call
// when it runs dry: a system call per number would cost a peer packet 40
// times its scrambling. The pool is the thread's own and each byte is used
// once; who can read it can read the rest of this process anyway.
namespace {

struct TPool {
    uint8_t Bytes[256];
    size_t Used = sizeof Bytes;
    ~TPool() { explicit_bzero(Bytes, sizeof Bytes); }
};

uint32_t PooledWord() {
    thread_local TPool pool;
    if (pool.Used + 4 > sizeof pool.Bytes) {
        KernelBytes(pool.Bytes, sizeof pool.Bytes);
        pool.Used = 0;
    }
    uint32_t v;
    std::memcpy(&v, pool.Bytes + pool.Used, sizeof v);
    pool.Used += sizeof v;
    return v;
}

} // namespace

uint32_t Random32() {
    if (GSeeded) return static_cast<uint32_t>(Next() >> 32);
    return PooledWord();
}

void RandomBytes(void* Out, size_t Len) {
    auto* out = static_cast<uint8_t*>(Out);
    if (!GSeeded) {
        KernelBytes(out, Len);
        return;
    }
    for (size_t i = 0; i < Len; i += 4) {
        const uint32_t v = Random32();
        std::memcpy(out + i, &v, Len - i < 4 ? Len - i : 4);
    }
}

void RandSeed(uint64_t seed) {
    State() = seed;
    GSeeded = true;
}

bool RandomIsSeeded() {
    return GSeeded;
}

} // namespace zorvel
