#include "CliProcess.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "TestSupport.h"

namespace zorvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Looks through the lines of proc from *cursor on, reading more until one is
// accepted or the budget runs out; the cursor moves past the accepted line.
std::optional<TJsonLine> WaitJson(TChildProcess& proc, size_t& cursor,
                                  const std::function<bool(const TJsonLine&)>& pred, int budgetMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    for (;;) {
        const auto& lines = proc.Lines();
        for (; cursor < lines.size(); ++cursor) {
            auto j = TJsonLine::parse(lines[cursor], nullptr, false);
            if (!j.is_discarded() && pred(j)) {
                ++cursor;
                return j;
            }
        }
        std::string line;
        if (!proc.ReadLine(line, std::max(MsLeft(deadline), 1)) && MsLeft(deadline) == 0)
            return std::nullopt;
        if (proc.AtEnd() && cursor >= proc.Lines().size()) return std::nullopt;
    }
}

} // namespace

std::optional<TJsonLine> ParseEventLine(const std::string& line) {
    auto j = TJsonLine::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.empty() || j.begin().key() != "event" ||
        !j.begin()->is_string())
        return std::nullopt;
    return j;
}

std::string StderrLines(TChildProcess& proc, int lines, int budgetMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    for (;;) {
        std::string err = proc.Stderr();
        if (std::count(err.begin(), err.end(), '\n') >= lines || MsLeft(deadline) == 0) return err;
        ::usleep(2000);
    }
}

bool TTestServer::Start(const std::string& accountsText, const std::vector<std::string>& extra) {
    char dir[] = "/tmp/zorvel-cli-test-XXXXXX";
    if (!::mkdtemp(dir)) return false;
    FDir = dir;
    std::string path = FDir + "/accounts.txt";
    std::ofstream(path) << accountsText;
    std::vector<std::string> argv = {BuiltProgram("tools/testserver/zorvel-testserver"),
                                     "--login-port",
                                     "0",
                                     "--main-port",
                                     "0",
                                     "--accounts",
                                     path};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!FProc.Start(argv)) return false;
    auto listening =
        WaitLog([](const TJsonLine& j) { return j.value("event", "") == "listening"; });
    if (!listening) return false;
    FLoginPort = listening->value("login", uint16_t(0));
    return FLoginPort != 0;
}

TTestServer::~TTestServer() {
    FProc.Kill();
    FProc.Wait();
    if (!FDir.empty()) {
        std::remove((FDir + "/accounts.txt").c_str());
        ::rmdir(FDir.c_str());
    }
}

std::optional<TJsonLine> TTestServer::WaitLog(const std::function<bool(const TJsonLine&)>& pred,
                                              int budgetMs) {
    return WaitJson(FProc, FCursor, pred, budgetMs);
}

bool TCli::Start(const TSetup& s) {
    std::vector<std::string> argv = {
        BuiltProgram("cli/zorvel-cli"), "--server", "127.0.0.1",          "--port",
        std::to_string(s.Port),         "--uin",    std::to_string(s.UIN)};
    argv.insert(argv.end(), s.Args.begin(), s.Args.end());
    TChildOptions options;
    options.CaptureStderr = true;
    options.Env = s.Env;
    if (s.PasswordOnStdin)
        options.Unset.push_back("ZORVEL_PASSWORD");
    else
        options.Env.push_back("ZORVEL_PASSWORD=" + s.Password);
    if (!FProc.Start(argv, options)) return false;
    return !s.PasswordOnStdin || FProc.WriteLine(s.Password);
}

std::optional<TJsonLine> TCli::WaitEvent(const std::string& name,
                                         const std::function<bool(const TJsonLine&)>& pred,
                                         int budgetMs) {
    return WaitJson(
        FProc, FCursor,
        [&](const TJsonLine& j) { return j.value("event", "") == name && (!pred || pred(j)); },
        budgetMs);
}

int TCli::Count(const std::string& name) const {
    int n = 0;
    for (const auto& line : FProc.Lines()) {
        auto j = ParseEventLine(line);
        if (j && (*j)["event"] == name) ++n;
    }
    return n;
}

int TCli::Quit() {
    FProc.WriteLine("quit");
    int code = FProc.Wait();
    AllOutput();
    return code;
}

std::string TCli::AllOutput() {
    std::string line;
    while (FProc.ReadLine(line, FProc.Running() ? 0 : 2000)) {
    }
    std::string all;
    for (const auto& l : FProc.Lines()) all += l + "\n";
    return all;
}

} // namespace zorvel::test
