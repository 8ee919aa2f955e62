// SPDX-License-Identifier: MIT
// zorvel-testserver as a child process on two ephemeral ports of 127.0.0.1,
// with its account file and its log of JSON lines, for end-to-end tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"

namespace zorvel::test {

// Hands proc's lines from cursor on to take, reading more as they arrive,
// until take accepts one (true) or the output ends or the budget runs out
// (false). The cursor moves past every line looked at.
bool WaitLineFrom(TChildProcess& proc, size_t& cursor,
                  const std::function<bool(const std::string&)>& take, int budgetMs);

// The same for lines that parse as TJson (nlohmann::json or ordered_json)
// and that pred accepts.
template <class TJson>
std::optional<TJson> WaitJsonFrom(TChildProcess& proc, size_t& cursor,
                                  const std::function<bool(const TJson&)>& pred, int budgetMs) {
    std::optional<TJson> found;
    WaitLineFrom(
        proc, cursor,
        [&](const std::string& line) {
            TJson j = TJson::parse(line, nullptr, false);
            if (j.is_discarded() || !pred(j)) return false;
            found = std::move(j);
            return true;
        },
        budgetMs);
    return found;
}

class TTestServerProcess {
public:
    TTestServerProcess() = default;
    ~TTestServerProcess();
    TTestServerProcess(const TTestServerProcess&) = delete;
    TTestServerProcess& operator=(const TTestServerProcess&) = delete;

    // Starts the server with these accounts (an account file's text, written
    // to a temporary file) and extra options; waits for its listening line.
    // False when it does not start or ends before listening.
    bool Start(const std::string& accounts, const std::vector<std::string>& extra = {});
    uint16_t LoginPort() const { return FLoginPort; }
    uint16_t MainPort() const { return FMainPort; }
    TChildProcess& Proc() { return FProc; }
    // How the process is started (standard error captured or not).
    TChildOptions Options;

    // The next log line, after those already taken, that pred accepts.
    template <class TJson>
    std::optional<TJson> WaitLogAs(const std::function<bool(const TJson&)>& pred, int budgetMs) {
        return WaitJsonFrom(FProc, FCursor, pred, budgetMs);
    }

private:
    TChildProcess FProc;
    std::string FDir;
    uint16_t FLoginPort = 0;
    uint16_t FMainPort = 0;
    size_t FCursor = 0;
};

} // namespace zorvel::test
