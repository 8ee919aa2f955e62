// SPDX-License-Identifier: MIT
// The test server and console clients as child processes, for tests that
// drive zorvel-cli from the outside exactly as a script would.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "TestServerProcess.h"

namespace zorvel::test {

using TJsonLine = nlohmann::ordered_json;

// zorvel-testserver on two ephemeral ports of 127.0.0.1, its log read as
// ordered JSON like the console client's output.
class TTestServer : public TTestServerProcess {
public:
    // Waits for a log line that pred accepts (after the ones seen before).
    std::optional<TJsonLine> WaitLog(const std::function<bool(const TJsonLine&)>& pred,
                                     int budgetMs = 10000) {
        return WaitLogAs(pred, budgetMs);
    }
    // Sends a control command on the server's standard input.
    bool Control(const std::string& line) { return Proc().WriteLine(line); }
};

// One zorvel-cli. Every line it prints is kept; WaitEvent looks at the lines
// after the last one it returned, so a test reads the events in order.
class TCli {
public:
    struct TSetup {
        uint16_t Port = 0;
        uint32_t UIN = 0;
        std::string Password;
        bool PasswordOnStdin = false; // instead of ZORVEL_PASSWORD
        std::vector<std::string> Args;
        std::vector<std::string> Env;
    };

    bool Start(const TSetup& setup);

    // The next event named name (and accepted by pred), waiting for it.
    std::optional<TJsonLine> WaitEvent(const std::string& name,
                                       const std::function<bool(const TJsonLine&)>& pred = {},
                                       int budgetMs = 10000);
    // Events named name among all lines read so far.
    int Count(const std::string& name) const;
    bool Command(const std::string& line) { return FProc.WriteLine(line); }
    // Sends quit and waits for the exit code.
    int Quit();
    // Every line of standard output so far (read until the end when the process ended).
    std::string AllOutput();
    TChildProcess& Proc() { return FProc; }

private:
    TChildProcess FProc;
    size_t FCursor = 0;
};

// The next {"reply":…} line of cli after cursor, into reply; false when none came in time.
inline bool WaitReply(TCli& cli, size_t& cursor, std::string& reply, int budgetMs = 10000) {
    return WaitLineFrom(
        cli.Proc(), cursor,
        [&](const std::string& l) {
            if (l.rfind("{\"reply\"", 0) != 0) return false;
            reply = l;
            return true;
        },
        budgetMs);
}

// Parses one output line: an object whose first key is "event", or nullopt.
std::optional<TJsonLine> ParseEventLine(const std::string& line);

} // namespace zorvel::test
