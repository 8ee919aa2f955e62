#include "TestSupport.h"

#include <chrono>

namespace zorvel::test {

bool RunUntil(TEventLoop& loop, const std::function<bool()>& done, int budgetMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        loop.RunOnce(20);
    }
    return true;
}

void Drain(TEventLoop& loop) {
    for (int i = 0; i < 1000 && loop.RunOnce(0); ++i) {
    }
}

} // namespace zorvel::test
