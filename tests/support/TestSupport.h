// SPDX-License-Identifier: MIT
// Helpers shared by the test programs.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "zorvel/platform/EventLoop.h"

namespace zorvel::test {

// Runs loop until done() holds. The budget is a safety net against a hung
// test, never a measure of time: anything timed runs on a manual clock.
bool RunUntil(TEventLoop& loop, const std::function<bool()>& done, int budgetMs = 10000);

// Runs loop until nothing more is ready right now.
void Drain(TEventLoop& loop);

// What is left of a hang guard's budget: milliseconds until deadline, 0 once
// it has passed.
int MsLeft(std::chrono::steady_clock::time_point deadline);

// Hex text ("2A 02 01") to bytes and back, for byte-exact fixtures.
std::string Hex(const std::string& hex);
std::string ToHex(const void* data, size_t len);
inline std::string ToHex(const std::string& s) {
    return ToHex(s.data(), s.size());
}

} // namespace zorvel::test
