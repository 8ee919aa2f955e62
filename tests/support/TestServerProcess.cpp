// SPDX-License-Identifier: MIT
#include "TestServerProcess.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "TestSupport.h"

namespace zorvel::test {

// Runs the test server as a child process and follows its output. Start writes the account file,
// launches the server and blocks until its listening line tells the ports. That wait goes through
// WaitLineFrom, which tries the stored lines from the cursor on and reads more when they run out;
// a line that one wait has passed over is not offered to the next with the same cursor.
bool WaitLineFrom(TChildProcess& proc, size_t& cursor,
                  const std::function<bool(const std::string&)>& take, int budgetMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    for (;;) {
        for (; cursor < proc.Lines().size(); ++cursor) {
            if (take(proc.Lines()[cursor])) {
                // The return skips the loop's own increment; without this the next wait would take
                // the same line again.
                ++cursor;
                return true;
            }
        }
        // A failed read alone does not end the wait: the budget must be spent, or the output ended
        // with no stored line left to try.
        std::string line;
        // ReadLine keeps the line in Lines(), where the loop above finds it.
        if (!proc.ReadLine(line, std::max(MsLeft(deadline), 1)) && MsLeft(deadline) == 0)
            return false;
        if (proc.AtEnd() && cursor >= proc.Lines().size()) return false;
    }
}

bool TTestServerProcess::Start(const std::string& accounts, const std::vector<std::string>& extra) {
    char dir[] = "/tmp/zorvel-testserver-XXXXXX";
    if (!::mkdtemp(dir)) return false;
    FDir = dir;
    std::string path = FDir + "/accounts.txt";
    std::ofstream(path) << accounts;
    std::vector<std::string> argv = {BuiltProgram("tools/testserver/zorvel-testserver"),
                                     "--login-port",
                                     "0",
                                     "--main-port",
                                     "0",
                                     "--accounts",
                                     path};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!FProc.Start(argv, Options)) return false;
    auto listening = WaitLogAs<nlohmann::json>(
        [](const nlohmann::json& j) { return j.value("event", "") == "listening"; }, 10000);
    if (!listening) return false;
    // A port missing from the line reads as 0 and makes Start fail.
    FLoginPort = listening->value("login", uint16_t(0));
    FMainPort = listening->value("main", uint16_t(0));
    return FLoginPort != 0 && FMainPort != 0;
}

TTestServerProcess::~TTestServerProcess() {
    // The process is stopped before its account file and folder are removed.
    FProc.Kill();
    FProc.Wait();
    if (!FDir.empty()) {
        std::remove((FDir + "/accounts.txt").c_str());
        ::rmdir(FDir.c_str());
    }
}

} // namespace zorvel::test
