// SPDX-License-Identifier: MIT
#include "zorvel/platform/detail/WakeFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace zorvel::detail {

// Wraps a Linux eventfd: Wake adds one to its counter, making it readable, and Clear reads it back
// to zero, neither blocking because the descriptor is non-blocking.
TWakeFd::TWakeFd() : FFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TWakeFd::~TWakeFd() {
    if (FFd >= 0) close(FFd);
}

void TWakeFd::Wake() const {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(FFd, &one, sizeof one);
}

void TWakeFd::Clear() const {
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(FFd, &count, sizeof count);
}

} // namespace zorvel::detail
