// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include <chrono>

namespace zorvel::test {

// Turns an event loop for tests until a condition holds or time runs out, testing the condition
// before the clock.
bool RunUntil(TEventLoop& loop, const std::function<bool()>& done, int budgetMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        loop.RunOnce(20);
    }
    return true;
}

void Drain(TEventLoop& loop) {
    // The limit ends this even if RunOnce keeps returning true.
    for (int i = 0; i < 1000 && loop.RunOnce(0); ++i) {
    }
}

int MsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A passed deadline gives 0, not a negative wait.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace zorvel::test
